\name{column_classes}
\alias{column_classes}
\title{Column classes of a design matrix}
\description{
Tells for every column of a numeric matrix whether it holds one distinct
value (constant), exactly two (binary) or more (multi-valued).
}
\usage{
column_classes(x)
}
\arguments{
  \item{x}{a numeric matrix (double, integer or logical), a data frame of
    such columns, or a \code{dgCMatrix}, whose implicit zeros count as a
    value; or a column summary (\code{\link{column_summary}}) of row
    blocks.}
}
\details{
Values are compared with the ordered IEEE comparison \code{==}: \code{0}
and \code{-0} are one value, each infinity equals itself, and every
\code{NaN} or \code{NA} counts as a distinct value of its own, so a column
\code{c(1, NA, NA)} is multi-valued. A matrix with at most one row has only
constant columns.
}
\value{
An integer vector with one code per column, named by the column names
(\code{V1}, \dots, \code{Vp} for unnamed columns): \code{1} constant,
\code{2} binary, \code{3} multi-valued.
}
\seealso{\code{\link{expand_order2}}, \code{\link{expand_order3}}}
\examples{
column_classes(as.matrix(mtcars[, c("cyl", "vs", "am", "mpg")]))
m <- cbind(a = c(1, 1, 1), b = c(0, 1, 0), c = c(0, 1, 2), d = c(3, 3, NaN))
column_classes(m)
}
