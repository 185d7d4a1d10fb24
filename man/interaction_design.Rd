\name{interaction_design}
\alias{interaction_design}
\alias{tessary_design}
\alias{predict.tessary_design}
\alias{as.data.frame.tessary_design}
\alias{[.tessary_design}
\alias{length.tessary_design}
\alias{names.tessary_design}
\alias{print.tessary_design}
\alias{summary.tessary_design}
\alias{formula.tessary_design}
\alias{c.tessary_design}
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
                   columns = NULL, with = NULL, drop_constant = FALSE,
                   response = NULL, threads = default_threads(), progress = TRUE,
                   exclude = NULL)

\method{predict}{tessary_design}(object, newdata, novel = c("error", "zero"),
        threads = default_threads(), ...)
\method{as.data.frame}{tessary_design}(x, row.names = NULL, optional = FALSE, ...)
\method{[}{tessary_design}(x, i)
\method{length}{tessary_design}(x)
\method{names}{tessary_design}(x)
\method{print}{tessary_design}(x, ...)
\method{summary}{tessary_design}(object, ...)
\method{formula}{tessary_design}(x, ...)
\method{c}{tessary_design}(...)
}
\arguments{
  \item{x}{the training rows: a numeric matrix, a data frame (of numeric,
    logical, factor and character columns), a dense \code{Matrix} or a
    \code{dgCMatrix}, with unique,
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
  \item{response}{the name of a response column of \code{x} (or of each
    block) that is no input of the design.}
  \item{object}{a design.}
  \item{newdata}{the rows to expand: any input \code{x} takes. The
    design's inputs are found by name (a factor's dummies by the factor's
    column) and every other column is ignored, whatever its type, its name
    or its position; the order of the columns does not matter. Unnamed data
    with exactly the design's column count is matched by position.}
  \item{novel}{a level of a factor column that the design did not learn:
    an error naming the column and the level (\code{"error"}), or 0 in all
    its dummies, as the reference level, with one warning (\code{"zero"}).}
  \item{threads}{number of threads, as for \code{\link{expand_order2}}:
    for the scan of \code{drop_constant} here, for the expansion in
    \code{predict()}.}
  \item{exclude}{names or positions of columns of \code{x} to leave out
    before anything is coded (\pkg{glmnet}'s \code{exclude}, for the
    columns of the data), such as an identifier: a text column of more
    distinct values than half the rows (and more than 20) is refused as
    one, naming it. For rows in memory.}
  \item{progress}{for a list of blocks: if \code{TRUE}, each block done in
    each pass is signalled through \pkg{progressr} (when it is installed),
    under any plan; what shows is up to the user's handlers, as
    \pkg{progressr} has it: \code{progressr::handlers(global = TRUE)} once,
    or \code{progressr::with_progress()} around the call; in a script or a
    scheduler's job also \code{options(progressr.enable = TRUE)}, without
    which \pkg{progressr} shows nothing outside an interactive session. \code{FALSE} signals nothing.}
  \item{i}{term names (a term's factors in any order: \code{"tax:age"}
    finds \code{"age:tax"}), indices (negative ones leave terms out, zeros
    are ignored, as for vectors) or a logical vector with one entry per
    term.}
  \item{row.names, optional, ...}{as for \code{as.data.frame()}; unused.
    For \code{c()}, designs of the same inputs.}
}
\details{
Terms come in the order of \code{\link{expand_interactions}}: main effects,
then the pairs in the order of \code{\link{expand_order2}}, then the triples
in the order of \code{\link{expand_order3}}, less what \code{columns},
\code{with} and \code{drop_constant} leave out. Binary columns (two values
in \code{x}) are never squared or cubed, also on new data. The design
keeps the two values of each binary column: a binary column that shows any
other value in \code{newdata} (a 0/1 column arriving as 1/2, say) gives
one warning naming it; \code{NA} and \code{NaN} in new rows are missing
values, not a recoding.

Factor and character columns are coded as \code{model.matrix()} codes them
with treatment contrasts: the first level (of \code{levels()}, or of the
sorted distinct values of a character column) is the reference, and each
other level \code{b} of column \code{f} is a dummy \code{fb}, in the
factor's place among the inputs; products read \code{fb:x}. Ordered
factors are coded the same way (not with polynomial contrasts). A dummy
whose name another column already has (a numeric \code{colorred} beside the
factor \code{color} with level \code{"red"}, or \code{V12} of factor
\code{V1} beside a column \code{V12}) is named with the first free suffix
\code{.1}, \code{.2}, ... in column order, and a message says so once; the
data's own columns keep their names, and neither is ever taken for the
other. The
design stores the levels it learnt and codes new rows with them, whatever
levels their columns have; \code{NA} in a factor gives \code{NA} in its
dummies. Dummies are binary: never squared, and two dummies of one factor
are never multiplied (their product is 0 on every row, and
\code{model.matrix()} makes none). \code{columns} and \code{with} take a
factor's name for all its dummies. Logical columns are 0/1 numbers. An
ordered factor is one input, the number of its level (1 for the lowest),
in designs, screening, fits, steps and blocks alike, a score's trend
where \code{k - 1} treatment dummies would make products of single levels;
new rows are read by their labels, and a label the design did not learn
is an error naming it (blocks must share one set of levels). A
text column of very many levels (an id) would make as many dummies and the
square of that many products: it is refused before anything is built when
the design would hold more than \code{getOption("tessary.max_terms")}
(50 million by default) second-order terms, naming the column and its
levels; numeric columns alone are never refused. For
order 2 the columns equal \code{model.matrix(~ .^2, x)} column for column
(less its intercept, with this design's squares besides).

Every element equals the same column of the full expansion bit for bit:
order 2 is \code{x[, i] * x[, j]}, the one IEEE product
\code{model.matrix()} gives; order 3 is \code{(x[, i] * x[, j]) * x[, k]},
one multiply per element, which is within one unit in the last place of
R's \code{x^3} or \code{x * (y * y)} and can differ from them in the last
bit. Only the input columns the terms use must be present in
\code{newdata}; a named numeric vector, such as \code{x[7, ]}, is one row.

\code{summary()} gives the inputs by class, the factors and their
reference levels, the terms by order, the options and, for a screened
design, the kept terms' scores. \code{formula()} gives a one-sided formula
whose \code{model.matrix()} holds the design's columns by name (values
identical for order 2, within one unit in the last place for order 3;
non-syntactic names in backticks, which \code{model.matrix()} keeps in its
column names); a design of numeric inputs gets no intercept, while one with
factors keeps it, so that \code{model.matrix()} codes a factor against its
first level. Where \code{model.matrix()} would make other columns than the
design, \code{formula()} is an error saying why: a term with a factor whose
term without the factor is not in the design (\code{model.matrix()} then
codes every level; \code{hierarchy()} adds the missing terms), a term that
holds only some of a factor's dummies, an ordered factor
(\code{model.matrix()} codes it by polynomial contrasts; give
\code{as.integer()} of it in the data), a logical column (coded as a factor, \code{lgTRUE}) and renamed
dummies. \code{c()} joins designs of the same inputs: the union of their
terms, in design order.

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
fewer factors), and \code{parents}, the names of each term's parents (see
\code{\link{hierarchy}}).
}
\seealso{\code{\link{expand_interactions}}, \code{\link{hierarchy}},
\code{\link{screen_interactions}} for a design of the terms most correlated
with a response}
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
# a factor column
cars <- transform(mtcars[, c("mpg", "wt")], cyl = factor(mtcars$cyl))
dc <- interaction_design(cars)
names(dc)
summary(dc)
formula(dc)
}
