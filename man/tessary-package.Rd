\name{tessary-package}
\alias{tessary-package}
\alias{tessary}
\docType{package}
\title{Fast named interaction features}
\description{
Classifies the columns of a numeric design matrix (\code{\link{column_classes}})
and expands it into all second-order (\code{\link{expand_order2}}) or
third-order (\code{\link{expand_order3}}) products of its columns, leaving
out the powers of binary columns, with every new column named in
model-formula notation.
}
\examples{
x <- as.matrix(mtcars[, c("mpg", "vs", "am")])
cbind(x, expand_order2(x))[1:3, ]
}
