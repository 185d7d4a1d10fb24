\name{expand_order3}
\alias{expand_order3}
\title{Third-order interaction expansion}
\description{
Builds every product of three columns of a design matrix, repeats allowed,
except the products in which a binary column occurs more than once, and
names each new column in model-formula notation.
}
\usage{
expand_order3(x, classes = column_classes(x),
              x2 = expand_order2(x, classes, threads),
              threads = default_threads())
}
\arguments{
  \item{x}{a numeric matrix (double, integer or logical), a data frame of
    such columns, or a \code{dgCMatrix} (which gives a \code{dgCMatrix}).
    Columns without names are named \code{V1}, \dots, \code{Vp}.}
  \item{classes}{integer column class codes of \code{x}, as
    \code{\link{column_classes}} gives them.}
  \item{x2}{the second-order expansion of \code{x} with the same
    \code{classes}, as \code{\link{expand_order2}} returns it. Each
    third-order column is one of its columns times a column of \code{x}, so
    passing an \code{x2} already at hand saves its computation.}
  \item{threads}{number of threads, as for \code{\link{expand_order2}}.}
}
\details{
The columns are the triples \eqn{i \le j \le k}{i <= j <= k} of columns of
\code{x} in lexicographic order, leaving out those in which a binary column
occurs twice. They are named \code{a:b:c}, \code{I(a^2):b},
\code{a:I(b^2)} and \code{I(a^3)}. The element of the triple
\eqn{(i, j, k)} is the \code{x2} column of the pair \eqn{(i, j)} times
column \eqn{k} of \code{x}; \code{NA} and \code{NaN} flow through the
products unchanged.
}
\value{
A double matrix with the rows of \code{x}, one column per term, and
\code{dimnames} \code{list(NULL, terms)}.
}
\seealso{\code{\link{expand_order2}}, \code{\link{column_classes}}}
\examples{
x <- as.matrix(mtcars[, c("mpg", "wt", "vs", "am")])
cls <- column_classes(x)
x2 <- expand_order2(x, cls)
x3 <- expand_order3(x, cls, x2)
colnames(x3)
}
