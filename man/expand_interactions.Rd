\name{expand_interactions}
\alias{expand_interactions}
\title{The whole interaction design in one call}
\description{
Builds a design of main effects and their second-order (and, for
\code{order = 3}, third-order) products, named in model-formula notation,
ready for lasso-type fitters such as \pkg{glmnet}.
}
\usage{
expand_interactions(x, order = 2L, main = TRUE, interaction_only = FALSE,
                    columns = NULL, with = NULL, drop_constant = FALSE,
                    threads = default_threads())
}
\arguments{
  \item{x}{a numeric matrix (double, integer or logical), a data frame of
    numeric, integer or logical columns, or a sparse \code{dgCMatrix}.
    Columns without names are named \code{V1}, \dots, \code{Vp}.}
  \item{order}{2 or 3: the highest order of the products.}
  \item{main}{whether the columns of \code{x} come first.}
  \item{interaction_only}{if \code{TRUE}, products of distinct columns only:
    no squares and no cubes.}
  \item{columns, with}{products among the named columns only, and only
    those that involve a column of \code{with}, as for
    \code{\link{interaction_design}}: \code{expand_interactions(x, ...)} is
    \code{predict(interaction_design(x, ...), x)} for every option.}
  \item{drop_constant}{if \code{TRUE}, leave out every product that is
    constant on the rows of \code{x}, such as the all-zero products of
    exclusive dummies and the products of an intercept column (see
    \code{\link{interaction_design}}).}
  \item{threads}{number of threads, as for \code{\link{expand_order2}}.}
}
\details{
The columns are those of \code{x} (when \code{main}), then the terms of
\code{\link{expand_order2}}, then those of \code{\link{expand_order3}}, each
in their order, so that \code{colnames()} read like a model matrix:
\code{a:b}, \code{I(a^2)}, \code{a:b:c}, \code{I(a^2):b}, \code{I(a^3)}.
Binary columns (see \code{\link{column_classes}}) are never squared or cubed.
With \code{interaction_only = TRUE} every column is treated as binary, so
only products of distinct columns remain.

A dense input gives one dense matrix, allocated once. A \code{dgCMatrix}
gives a \code{dgCMatrix}, expanded without densifying: it equals the dense
expansion of \code{as.matrix(x)} exactly, an implicit zero counting as a
value of its column and a stored \code{Inf} or \code{NaN} times an implicit
zero giving \code{NaN}, as the dense product does.

\code{NA} and \code{NaN} flow through the products as they are; remove or
impute them before fitting. Row names are carried over, as
\code{model.matrix()} does (a data frame's automatic row names stay out).

\code{expand_interactions(x, ...)} is
\code{predict(interaction_design(x, ...), x)}: to build the same columns on
new rows, keep the design (see \code{\link{interaction_design}}). Input
names holding \code{:} or used twice make some term names ambiguous, which
is warned about once. Factors and
character columns are refused: dummy-code them first, for instance with
\code{model.matrix()}.
}
\value{
A double matrix (or \code{dgCMatrix}) with the rows of \code{x} and an
integer attribute \code{"order"} giving each column's order (1, 2 or 3),
for order-wise penalties (\code{penalty.factor} in \pkg{glmnet}). It only
groups the columns by order; for a hierarchical penalty, which needs each
term's parents, use the term table: \code{as.data.frame()} of the design
gives the input columns behind every term. Subsetting rows with
\code{[} drops the attribute: keep it with
\code{structure(d[rows, ], order = attr(d, "order"))}, or build the rows
again with \code{predict()} of the design.
}
\seealso{\code{\link{expand_order2}}, \code{\link{expand_order3}},
  \code{\link{column_classes}}}
\examples{
d <- expand_interactions(mtcars[, c("mpg", "wt", "vs", "am")])
colnames(d)
table(attr(d, "order"))
fit <- lm(mtcars$qsec ~ d)
# interactions only, third order
colnames(expand_interactions(mtcars[, 1:4], order = 3, interaction_only = TRUE))
# a sparse design stays sparse
if (requireNamespace("Matrix", quietly = TRUE)) {
  s <- Matrix::rsparsematrix(100, 4, 0.2)
  expand_interactions(s)
}
}
