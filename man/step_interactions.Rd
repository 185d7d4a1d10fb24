\name{step_interactions}
\alias{step_interactions}
\alias{step_screen_interactions}
\alias{interaction_order}
\alias{interactions_kept}
\alias{prep.step_interactions}
\alias{bake.step_interactions}
\alias{print.step_interactions}
\alias{tidy.step_interactions}
\alias{required_pkgs.step_interactions}
\alias{tunable.step_interactions}
\alias{prep.step_screen_interactions}
\alias{bake.step_screen_interactions}
\alias{print.step_screen_interactions}
\alias{tidy.step_screen_interactions}
\alias{required_pkgs.step_screen_interactions}
\alias{tunable.step_screen_interactions}
\title{Recipe steps for interaction designs and screened interactions}
\description{
Steps for \pkg{recipes}: \code{step_interactions()} learns a design (see
\code{\link{interaction_design}}) from the selected columns of the
training data and adds its interaction columns; \code{step_screen_interactions()}
is a supervised step that screens every candidate on the training data
(\code{\link{screen_interactions}}) and adds only the \code{keep} best.
}
\usage{
step_interactions(recipe, ..., role = "predictor", trained = FALSE,
                  order = 2L, interaction_only = FALSE, with = NULL,
                  drop_constant = TRUE, sep = "_x_",
                  keep_original_cols = TRUE, novel = c("error", "zero"),
                  design = NULL, columns = NULL,
                  skip = FALSE, id = rand_id("interactions"))

step_screen_interactions(recipe, ..., outcome, keep = 100L, order = 2L,
                         center = TRUE, role = "predictor", trained = FALSE,
                         interaction_only = FALSE, with = NULL,
                         drop_constant = TRUE, sep = "_x_",
                         keep_original_cols = TRUE, novel = c("error", "zero"),
                         design = NULL, columns = NULL, skip = FALSE,
                         id = rand_id("screen_interactions"))

interaction_order(range = c(2L, 3L), trans = NULL)
interactions_kept(range = c(10L, 1000L), trans = NULL)
}
\arguments{
  \item{recipe}{a recipe.}
  \item{...}{selectors of the columns whose interactions to make (numeric,
    logical, factor or character columns).}
  \item{role}{the role of the new columns.}
  \item{trained, design, columns}{set by \code{prep()}: the design learnt
    and the columns it was learnt from.}
  \item{order, interaction_only, with, drop_constant}{as for
    \code{\link{interaction_design}}; \code{drop_constant} is on by
    default here, so that a column that is constant in the training data
    adds no products.}
  \item{sep}{the separator of the new columns' names: \code{a_x_b},
    \code{a_x_a} for a square, \code{a_x_a_x_b}; \code{NULL} gives the
    formula names (\code{a:b}, \code{I(a^2)}, \code{I(a^2):b}).}
  \item{keep_original_cols}{whether the selected columns stay; the main
    effects are these columns themselves.}
  \item{novel}{what \code{bake()} does with a level of a factor or text
    column that the step did not learn at \code{prep()}: \code{"error"}
    (an error naming it), or \code{"zero"}, which codes it as the reference
    level (every dummy 0), with a warning, as \code{predict(design, x,
    novel = "zero")} does.}
  \item{skip, id}{as for every step.}
  \item{outcome}{the column to screen by: a name, a string or a selector,
    as in \pkg{recipes}' supervised steps, or \code{vars(y)}, as recipes'
    extension packages write it. A two-level factor is taken as 0/1.}
  \item{keep, center}{as for \code{\link{screen_interactions}}.}
  \item{range, trans}{for the \pkg{dials} parameters: the range of the
    order, and of the number of interactions kept.}
}
\details{
\code{bake()} builds the design's terms with \code{predict()}, so that new
data gets exactly the columns learnt, factor levels included, and binds
them after the data's columns. A selected factor or text column is
replaced by its dummies (whatever \code{keep_original_cols} says), named
as \code{step_dummy()} names them (\code{chas_yes}; \code{crim_x_chas_yes}
in the products), so that the steps emit numeric columns only; with
\code{sep = NULL} dummies and products take the formula names
(\code{chasyes}, \code{crim:chasyes}); a selected logical column is kept
as the 0/1 numbers its products use. The new columns: each new column is a view of one matrix
that holds them all, so that thousands of columns cost one allocation; it
reads, copies and saves as an ordinary double vector. \code{tidy()} gives
the term table (\code{terms}, the new columns' names; \code{order}; the
factors' names \code{i_name}, \code{j_name}, \code{k_name}; \code{score}
for the screening step), or before \code{prep()} the selectors with
\code{NA}. \code{tunable()} names \code{order} (and \code{keep} for the
screening step), with the \pkg{dials} parameters \code{interaction_order()}
and \code{interactions_kept()}; both arguments take \code{tune()}, which
\code{tune::tune_grid()} fills with values before \code{prep()}.
\code{required_pkgs()} is \code{"tessary"}.

\code{prep()} refuses training data without rows (a design learns its
columns' classes from rows) and new columns' names that meet (with
\code{sep = "_x_"}, columns \code{a_x} and \code{b} and columns \code{a}
and \code{x_b} both give \code{a_x_x_b}).
}
\value{
The recipe with the step added; for \code{interaction_order()} and
\code{interactions_kept()}, a \pkg{dials} quantitative parameter.
}
\seealso{\code{\link{interaction_design}}, \code{\link{screen_interactions}}}
\examples{
if (requireNamespace("recipes", quietly = TRUE)) {
  library(recipes)
  b <- MASS::Boston
  rec <- recipe(medv ~ ., data = b) |>
    step_interactions(all_numeric_predictors()) |>
    prep(b[1:400, ])
  dim(bake(rec, b[401:506, ]))
  head(tidy(rec, 1))
  scr <- recipe(medv ~ ., data = b) |>
    step_screen_interactions(all_predictors(), outcome = medv, keep = 10) |>
    prep(b)
  tidy(scr, 1)
}
}
