\name{term_count}
\alias{term_count}
\title{Number of columns of an expansion}
\description{
The number of columns that \code{\link{expand_order2}} or
\code{\link{expand_order3}} would give for the column classes \code{classes},
computed without expanding anything.
}
\usage{
term_count(classes, order = 2L)
}
\arguments{
  \item{classes}{integer column class codes, as \code{\link{column_classes}}
    gives them.}
  \item{order}{2 or 3.}
}
\details{
With \eqn{p_2}{p2} binary and \eqn{p_3}{p3} other columns the second-order
count is \eqn{p_2 p_3 + p_2(p_2-1)/2 + p_3(p_3+1)/2}{p2*p3 + p2*(p2-1)/2 + p3*(p3+1)/2}
and the third-order count
\eqn{\binom{p_2}{3} + \binom{p_3+2}{3} + \binom{p_2}{2} p_3 + \binom{p_3+1}{2} p_2}{choose(p2, 3) + choose(p3 + 2, 3) + choose(p2, 2)*p3 + choose(p3 + 1, 2)*p2}.
The counts are exact in 64-bit arithmetic. A count above
\eqn{2^{31}-1}{2^31 - 1}, more columns than an R matrix can hold, is an
error, as it is for the expansions.
}
\value{A double: the number of columns.}
\examples{
cls <- column_classes(as.matrix(mtcars))
term_count(cls, 2)
term_count(cls, 3)
term_count(rep(3L, 46341), 2)
}
