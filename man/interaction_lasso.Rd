\name{interaction_lasso}
\alias{interaction_lasso}
\alias{update.interaction_lasso}
\alias{check_args.interaction_lasso}
\alias{interaction_lasso_fit}
\alias{interaction_lasso_predict}
\alias{interaction_lasso_prob}
\alias{interaction_hierarchy}
\alias{augment.tessary_cv}
\title{The interaction model as a parsnip model}
\description{
A \pkg{parsnip} model of \code{\link{cv_interactions}()}, for
regression and classification, engine \code{"tessary"}: it fits in a
workflow beside a recipe, is tuned by \code{tune::tune_grid()} and
predicts numbers, classes and probabilities. The fit is
\code{cv_interactions()} on the predictors as the workflow gives them
(factors and text kept: the design codes them), with its own
cross-validation over its folds.
}
\usage{
interaction_lasso(mode = "unknown", keep = NULL, hierarchy = NULL, order = NULL,
                  penalty = NULL, engine = "tessary")

\method{update}{interaction_lasso}(object, parameters = NULL, keep = NULL,
       hierarchy = NULL, order = NULL, penalty = NULL, fresh = FALSE, ...)

\method{check_args}{interaction_lasso}(object, call = rlang::caller_env())

interaction_hierarchy(values = c("none", "weak", "strong"))

\method{augment}{tessary_cv}(x, newdata, s = NULL, gamma = NULL,
        type.predict = c("link", "response"), ...)

interaction_lasso_fit(x, y, keep = 100L, hierarchy = "none", order = 2L,
                      penalty = NULL, ...)
interaction_lasso_predict(object, new_data, type = "response")
interaction_lasso_prob(object, new_data)
}
\arguments{
  \item{mode}{\code{"regression"} (a Gaussian fit) or
    \code{"classification"} (a binomial fit of an outcome of two levels, the
    second the event, as \pkg{glmnet} takes it).}
  \item{keep, hierarchy, order}{as for \code{\link{cv_interactions}()}: the
    products kept by screening (100), the hierarchy (\code{"none"}) and the
    order (2) when not given. Their \pkg{dials} parameters are
    \code{\link{interactions_kept}()}, \code{interaction_hierarchy()} and
    \code{\link{interaction_order}()}.}
  \item{penalty}{the lambda the predictions are made at (the lasso there);
    \code{NULL}, the default, for the fit's own cross-validated choice.
    Tuned, its parameter is \code{dials::penalty()}.}
  \item{engine}{\code{"tessary"}.}
  \item{object, parameters, fresh, call}{as for parsnip's \code{update()}
    and \code{check_args()} methods; \code{check_args()} refuses, before
    any fit, a \code{keep}, \code{order}, \code{hierarchy} or
    \code{penalty} that \code{cv_interactions()} would refuse.}
  \item{values}{the hierarchies a tuning grid draws from.}
  \item{x, newdata, s, gamma}{for \code{augment()}: a fit of
    \code{\link{cv_interactions}()}, the rows, and the model's lambda and
    blend as for its \code{predict()}.}
  \item{type.predict}{the scale of \code{.fitted}, as in \pkg{broom}'s
    \code{augment()} of a GLM.}
  \item{y, new_data, type, \dots}{the engine's fit and prediction functions,
    which parsnip calls: the predictors, the outcome, more arguments of
    \code{cv_interactions()}.}
}
\value{
\code{interaction_lasso()} a parsnip model (class
\code{c("interaction_lasso", "model_spec")}); \code{extract_fit_engine()}
of its fit is the \code{tessary_cv}. \code{augment()} the rows as a tibble
with the fitted values as \code{.fitted}.
}
\details{
The model registers itself with parsnip when parsnip is loaded, before or
after tessary, so that a tuning run's workers, which load the packages a
workflow needs, fit it too. The engine's predictions equal
\code{predict()} of the \code{tessary_cv} on the same rows.
}
\seealso{\code{\link{cv_interactions}}, \code{\link{step_interactions}}}
\examples{
if (requireNamespace("parsnip", quietly = TRUE)) {
  model <- parsnip::set_mode(interaction_lasso(keep = 20), "regression")
  fit <- parsnip::fit(model, mpg ~ ., data = mtcars)
  head(predict(fit, mtcars))
  parsnip::extract_fit_engine(fit)
}
}
