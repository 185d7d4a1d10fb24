\name{expand_order2}
\alias{expand_order2}
\title{Second-order interaction expansion}
\description{
Builds every product of two columns of a design matrix, squares included,
except the squares of binary columns, and names each new column in
model-formula notation.
}
\usage{
expand_order2(x, classes = column_classes(x), threads = default_threads())
}
\arguments{
  \item{x}{a numeric matrix (double, integer or logical), a data frame of
    such columns, or a \code{dgCMatrix} (which gives a \code{dgCMatrix}).
    Columns without names are named \code{V1}, \dots, \code{Vp}.}
  \item{classes}{integer column class codes of \code{x}, one per column, as
    \code{\link{column_classes}} gives them. Only code \code{2} (binary) is
    looked at: a binary column is never squared.}
  \item{threads}{number of threads that fill the product columns. The
    default is the option \code{tessary.threads}, else half the available
    cores, never more than \env{OMP_THREAD_LIMIT} or \env{OMP_NUM_THREADS}
    allow, and at most 2 under \command{R CMD check}. The result is the
    same, bit for bit, for every thread count.}
}
\details{
The columns are the pairs \eqn{i \le j}{i <= j} of columns of \code{x} in
lexicographic order, the pair \eqn{(i, i)} left out when column \eqn{i} is
binary. The product of two columns \code{a} and \code{b} is named
\code{a:b}, the square of \code{a} \code{I(a^2)}. Column names are used as
they are: they are neither quoted nor checked.

Each element is the plain double product of its two factors, so an
\code{NA} or \code{NaN} in \code{x} gives a missing value in every product
that uses it. Row names of \code{x} are carried over, as \code{model.matrix()} keeps them.

A long expansion can be interrupted (Ctrl-C); it stops within a fraction
of a second and leaves nothing behind.

With \eqn{p_2}{p2} binary and \eqn{p_3}{p3} other columns the result has
\eqn{p(p+1)/2 - p_2}{p(p+1)/2 - p2} columns, \eqn{p = p_2 + p_3}{p = p2 + p3}.
}
\value{
A double matrix with the rows of \code{x}, one column per term, and
\code{dimnames} \code{list(NULL, terms)}.
}
\seealso{\code{\link{expand_order3}}, \code{\link{column_classes}}}
\examples{
x <- as.matrix(mtcars[, c("mpg", "wt", "vs", "am")])
x2 <- expand_order2(x)
colnames(x2)
dim(x2)
}
