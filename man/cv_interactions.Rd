\name{cv_interactions}
\alias{cv_interactions}
\alias{predict.tessary_cv}
\alias{coef.tessary_cv}
\alias{summary.tessary_cv}
\alias{print.summary.tessary_cv}
\alias{print.tessary_cv}
\alias{plot.tessary_cv}
\title{A cross-validated lasso over main effects and screened interactions}
\description{
Fits a lasso (\pkg{glmnet}) on the main effects of \code{x} and the
\code{keep} interactions that centred screening finds on the residuals of
a main-effects fit, and chooses its penalty by a cross-validation that
repeats the whole selection inside each fold, so that the error curve is
honest about the selection.
}
\usage{
cv_interactions(x, y, keep = 100L, order = 2L, ...,
                family = c("gaussian", "binomial"), nfolds = 10L,
                foldid = NULL, alpha = 1, threads = default_threads())

\method{predict}{tessary_cv}(object, newx, s = "lambda.1se",
        type = c("link", "response"), threads = default_threads(), newdata, ...)
\method{coef}{tessary_cv}(object, s = "lambda.1se", ...)
\method{summary}{tessary_cv}(object, s = "lambda.1se", ...)
\method{plot}{tessary_cv}(x, sign.lambda = 1, ...)
}
\arguments{

  \item{x}{the rows: a numeric matrix, a data frame (factor and text
    columns are coded once, as \code{\link{interaction_design}} codes them,
    with the levels of all the rows, and every fold's design keeps them, so
    that \code{predict()} takes the same data frames) or a \code{dgCMatrix}
    (screened without densifying), with unique column names and finite
    values (\code{NA} is an error naming its column), at least two columns.
    A column binary on a fold's training rows that takes another value on
    its held-out rows raises no warning: the fit chose those rows itself.
    Or a formula, \code{cv_interactions(y ~ ., data)} or \code{y ~ a + b +
    f}, with the data frame as \code{y}: the response and those columns of
    it, fitted as the data frame \code{data[c("a", "b", "f")]} would be
    (products and functions of columns are refused: the interactions are
    what the fit finds). In \code{plot()}, the fit.}
  \item{y}{the response: numeric for \code{family = "gaussian"}; 0/1,
    logical or a two-level factor (the second level is 1) for
    \code{"binomial"}.}
  \item{keep}{interactions kept by each screening.}
  \item{order}{2 or 3, the highest order of the candidates.}
  \item{...}{screening options: \code{interaction_only}, \code{columns},
    \code{with} and \code{drop_constant}, as for
    \code{\link{screen_interactions}}.}
  \item{family}{\code{"gaussian"} or \code{"binomial"}.}
  \item{nfolds}{number of folds, when \code{foldid} is not given.}
  \item{foldid}{optional fold numbers, one per row; with them the result
    is reproducible.}
  \item{alpha}{the elastic-net mixing parameter of \pkg{glmnet}; 1 is the
    lasso.}
  \item{threads}{threads for screening and building the columns.}
  \item{object}{a \code{tessary_cv} fit.}
  \item{newx, newdata}{new rows, matched to the design's inputs by name:
    \code{newx} as \pkg{glmnet}'s \code{predict()} names them, or
    \code{newdata} as a design's \code{predict()} does.}
  \item{s}{\code{"lambda.1se"}, \code{"lambda.min"} or values of lambda.}
  \item{type}{\code{"link"} or \code{"response"} (probabilities for
    \code{"binomial"}).}
  \item{sign.lambda}{plot against \code{log(lambda)} (1) or its negative
    (-1).}
}
\details{
One selection, on a set of rows, runs three steps:
\enumerate{
  \item a lasso on the main effects alone, its penalty chosen by
    \code{cv.glmnet()} (\code{lambda.min}) on five folds of every fifth row;
  \item the residuals of that fit (\code{y} less the fitted values; for
    \code{"binomial"}, the working residuals \code{(y - p) / (p (1 - p))})
    screened with \code{\link{screen_interactions}(center = TRUE)}, which
    keeps the \code{keep} interactions whose centred products correlate
    best with what the main effects leave unexplained;
  \item the lasso path of \pkg{glmnet} on the main effects and the kept
    interactions, built as \code{model.matrix()} columns.
}
The final model is one selection on all rows, whose lambda sequence is
the common one. For the cross-validation, each fold runs the whole
selection on its training rows only (its own main-effects fit, its own
screening) and scores the path at the common lambdas on its held-out rows:
the mean squared error, or the binomial deviance. \code{cvm} is their
mean over the folds weighted by fold size, \code{cvsd} its standard
error, \code{lambda.min} the lambda of the least \code{cvm} and
\code{lambda.1se} the largest lambda within one standard error of it, as
\code{cv.glmnet()} defines them.

Screening first and cross-validating afterwards on the same rows would let
the selection see every held-out row; the error curve would then be
optimistic and the penalty too small (Hastie, Tibshirani and Friedman,
2009, section 7.10.2). Screening the residuals of the main effects rather
than \code{y} follows the reluctant approach of Yu, Bien and Tibshirani
(2019): an interaction is looked for only in what the main effects do not
explain. Centring the products keeps the screening from ranking proxies of
strong main effects first.
}
\value{
\code{cv_interactions()} gives an object of class \code{"tessary_cv"}: a
list with \code{design} (the main effects and the final kept terms, a
design for \code{predict()}), \code{fit} (the \code{glmnet} fit on its
columns), \code{lambda}, \code{cvm}, \code{cvsd}, \code{cvup},
\code{cvlo}, \code{nzero} (interactions in the model at each lambda),
\code{lambda.min}, \code{lambda.1se}, \code{folds} (each fold's kept
terms), \code{foldid} and \code{family}.

\code{predict()} gives \pkg{glmnet}'s prediction on
\code{predict(object$design, newx)}; \code{coef()} the coefficients, named
by term (names \code{hierarchy()} takes, the intercept included);
\code{plot()} the error curve with its standard errors and the number of
interactions in the model along the top. With \pkg{generics} (or broom)
loaded, \code{tidy(fit, s = "lambda.1se")} gives one row per coefficient:
\code{term}, \code{estimate}, \code{order}, \code{folds} (the share of the
folds whose screening kept the term; 1 for main effects) and
\code{parents}; \code{glance(fit)} one row of the fit's figures (family,
rows, folds, both lambdas with their cross-validated measure and the main
effects and interactions in the model at each, and the candidate count).
\code{summary(fit, s)} lists the model's non-zero terms with their
coefficients, the share of folds that kept them and, for an interaction,
whether all, some or none of its parents are in the model
(\code{"strong"}, \code{"weak"}, \code{"none"}).
}
\references{
Hastie, T., Tibshirani, R. and Friedman, J. (2009). \emph{The Elements of
Statistical Learning}, 2nd ed. Springer.

Yu, G., Bien, J. and Tibshirani, R. (2019). Reluctant interaction
modeling. \emph{arXiv:1907.08414}.

Friedman, J., Hastie, T. and Tibshirani, R. (2010). Regularization paths
for generalized linear models via coordinate descent. \emph{Journal of
Statistical Software} 33(1).
}
\seealso{\code{\link{screen_interactions}}}
\examples{
if (requireNamespace("glmnet", quietly = TRUE)) {
  set.seed(1)
  x <- matrix(runif(300 * 15, 2, 3), 300, dimnames = list(NULL, paste0("x", 1:15)))
  xc <- sweep(x, 2, colMeans(x))
  y <- x[, 1] + 6 * xc[, 2] * xc[, 3] + rnorm(300, sd = 0.3)
  cv <- cv_interactions(x, y, keep = 20, nfolds = 5)
  cv
  b <- coef(cv, s = "lambda.min")
  rownames(b)[b[, 1] != 0]
  head(predict(cv, x))
}
}
