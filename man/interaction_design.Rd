\name{interaction_design}
\alias{interaction_design}
\alias{tessary_design}
\alias{predict.tessary_design}
\alias{as.data.frame.tessary_design}
\alias{[.tessary_design}
\alias{length.tessary_design}
\alias{names.tessary_design}
\alias{print.tessary_design}
\title{Interaction designs learnt on training rows, applied to new rows}
\description{
A design says which columns an expansion makes: the input column names
and classes learnt from \code{x}, the options, and the term table. It holds
no data. \code{predict()} builds its columns on any new rows, so a model
fitted on the expansion of the training rows can be applied to new data,
and \code{d[kept]} builds only the terms a fitted lasso kept.
}
\usage{
interaction_design(x, order = 2L, main = TRUE, interaction_only = FALSE,
                   columns = NULL, with = NULL, drop_constant = FALSE)

\method{predict}{tessary_design}(object, newdata, threads = default_threads(), ...)
\method{as.data.frame}{tessary_design}(x, row.names = NULL, optional = FALSE, ...)
\method{[}{tessary_design}(x, i)
\method{length}{tessary_design}(x)
\method{names}{tessary_design}(x)
\method{print}{tessary_design}(x, ...)
}
\arguments{
  \item{x}{the training rows: a numeric matrix, a data frame of numeric
    columns, a dense \code{Matrix} or a \code{dgCMatrix}, with unique,
    non-empty column names (unnamed columns are \code{V1}, \dots,
    \code{Vp}); or a column summary of them (\code{\link{column_summary}}),
    or a list of row blocks, summarised on the workers of the current
    \code{future::plan()} (see \code{\link{column_summary}}). For the
    methods, a design.}
  \item{order}{2 or 3: the highest order of the products.}
  \item{main}{whether the input columns come first, as main effects.}
  \item{interaction_only}{if \code{TRUE}, no squares and no cubes.}
  \item{columns}{names or positive indices of the input columns that take
    part in products; \code{NULL} for all. Every input column is still a
    main effect when \code{main}.}
  \item{with}{names or indices of input columns; when given, only products
    that hold at least one of them are kept (treatment by covariates).}
  \item{drop_constant}{if \code{TRUE}, leave out every product of order 2
    or 3 that involves a constant input column, and every product whose
    column is constant on the rows of \code{x} (the all-zero products of
    the dummies of one factor, for instance), decided in one pass over the
    rows without building the expansion. Main effects stay. Not available
    for a summary or a list of blocks.}
  \item{object}{a design.}
  \item{newdata}{the rows to expand: any input \code{x} takes. Columns are
    matched by name (extra columns are ignored, their order does not
    matter); unnamed data with exactly the design's column count is matched
    by position.}
  \item{threads}{number of threads, as for \code{\link{expand_order2}}.}
  \item{i}{term names, positive indices or a logical vector with one entry
    per term.}
  \item{row.names, optional, ...}{as for \code{as.data.frame()}; unused.}
}
\details{
Terms come in the order of \code{\link{expand_interactions}}: main effects,
then the pairs in the order of \code{\link{expand_order2}}, then the triples
in the order of \code{\link{expand_order3}}, less what \code{columns},
\code{with} and \code{drop_constant} leave out. Binary columns (two values
in \code{x}) are never squared or cubed, also on new data: a binary column
that shows a third value in \code{newdata} gives a warning naming it.

Every element equals the same column of the full expansion bit for bit:
order 2 is \code{x[, i] * x[, j]} and order 3 \code{(x[, i] * x[, j]) *
x[, k]}. Only the input columns the terms use must be present in
\code{newdata}.

A design is a plain list with class \code{"tessary_design"} and survives
\code{saveRDS()}. Input names must be unique and neither empty nor
\code{NA}, since new data is matched by them.
}
\value{
\code{interaction_design()} and \code{[} give a design. \code{predict()}
gives the design matrix of \code{newdata}: a double matrix (a
\code{dgCMatrix} for sparse input) with one column per term, named
\code{names(d)}, the row names of \code{newdata}, and an integer attribute
\code{"order"}. \code{length()} is the number of columns, \code{names()}
their names. \code{as.data.frame()} gives the term table: one row per term
with \code{term}, \code{order}, the 1-based input columns \code{i},
\code{j}, \code{k} of its factors in non-decreasing order and their names
\code{i_name}, \code{j_name}, \code{k_name} (\code{NA} where a term has
fewer factors). The parents of every term, for a hierarchical penalty, are
read from it.
}
\seealso{\code{\link{expand_interactions}}, \code{\link{screen_interactions}} for a design of the terms most correlated with a response}
\examples{
train <- MASS::Boston[1:400, -14]
d <- interaction_design(train)
d
x <- predict(d, train)
new <- predict(d, MASS::Boston[401:405, -14])   # the same 103 columns
identical(colnames(new), names(d))
head(as.data.frame(d[c("rm", "I(rm^2)", "rm:lstat")]))
# treatment by covariates
dt <- interaction_design(mtcars[, c("am", "mpg", "wt", "hp")], with = "am")
names(dt)
}
