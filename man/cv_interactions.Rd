\name{cv_interactions}
\alias{cv_interactions}
\alias{predict.tessary_cv}
\alias{coef.tessary_cv}
\alias{summary.tessary_cv}
\alias{print.summary.tessary_cv}
\alias{print.tessary_cv}
\alias{plot.tessary_cv}
\alias{autoplot.tessary_cv}
\alias{tidy.tessary_cv}
\alias{formula.tessary_cv}
\alias{glance.tessary_cv}
\title{A cross-validated interaction model: main effects and the products
  that the hierarchy and exact screening offer, relaxed lasso}
\description{
Fits a lasso (\pkg{glmnet}) on the main effects of \code{x} and candidate
interactions: every product of the main effects that a main-effects lasso
keeps (strong hierarchy), and the best \code{keep} products that exact
screening finds in that lasso's residuals (interactions whose parents are
weak or absent). Each kind of candidate is penalised by how many terms of
its kind there are to choose from; the inputs are centred, so the model
does not depend on where their zero lies; the lasso is relaxed (each
lambda's terms refitted without penalty, blended with the lasso by
\code{gamma}). Lambda and \code{gamma} are chosen by a cross-validation that
repeats the whole selection inside each fold, so that the error curve is
honest about it.
}
\usage{
cv_interactions(x, y, keep = 100L, order = 2L, ...,
                family = c("gaussian", "binomial", "poisson"),
                hierarchy = c("none", "weak", "strong"), relax = TRUE,
                nfolds = 10L, foldid = NULL, repeats = 1L, alpha = 1, weights = NULL,
                offset = NULL, penalty.factor = NULL,
                type.measure = c("default", "mse", "deviance", "mae", "class"),
                standardize = TRUE, center = TRUE, se = 0.5, nlambda = 100L,
                thresh = 1e-7, maxit = 100000L,
                threads = default_threads(), response = NULL, progress = TRUE,
                exclude = NULL, data = NULL, subset = NULL, na.action = NULL)

\method{predict}{tessary_cv}(object, newx, s = NULL,
        type = c("link", "response"), threads = default_threads(), newdata,
        gamma = NULL, newoffset = NULL, ...)
\method{coef}{tessary_cv}(object, s = NULL, gamma = NULL, ...)
\method{summary}{tessary_cv}(object, s = NULL, gamma = NULL, ...)
\method{formula}{tessary_cv}(x, s = NULL, gamma = NULL, ...)
\method{plot}{tessary_cv}(x, sign.lambda = 1, ...)
\method{autoplot}{tessary_cv}(object, sign.lambda = 1, ...)
}
\arguments{
  \item{x}{the rows: a numeric matrix, a data frame (factor and text
    columns are coded once, as \code{\link{interaction_design}} codes them,
    with the levels of all the rows, and every fold's design keeps them, so
    that \code{predict()} takes the same data frames; a factor's dummies
    are one unit of the hierarchy) or a \code{dgCMatrix} (screened without
    densifying, and not centred), with unique column names and finite
    values (\code{NA} is an error naming its column), at least two columns.
    A column binary on a fold's training rows that takes another value on
    its held-out rows raises no warning: the fit chose those rows itself.
    Or a formula, read as \code{lm()} reads one:
    \code{cv_interactions(y ~ ., data = df)}, \code{log(y) ~ . - id},
    \code{factor(y) ~ .}, \code{y ~ log(a) + b + f + offset(log(t))},
    its variables evaluated by \code{model.frame()} in \code{data} (else
    in the formula's environment), with \code{subset}, \code{weights},
    \code{offset}, \code{foldid} and \code{na.action} taken as
    \code{lm()} takes them; the inputs are the right side's variables
    (products are refused: the interactions are what the fit finds), and
    \code{predict()} evaluates them in new rows. The data frame in the
    place of \code{y}, \code{cv_interactions(y ~ ., df)}, still works. Or a list of row blocks, as
    \code{\link{screen_interactions}} takes them (matrices, data frames or
    functions that return one), with the response as the column
    \code{response}: see \sQuote{Row blocks}. In \code{plot()},
    \code{tidy()} and \code{glance()}, the fit.}
  \item{y}{the response: numeric for \code{"gaussian"}; 0/1, logical or a
    two-level factor (the second level is 1) for \code{"binomial"}; counts
    for \code{"poisson"}.}
  \item{keep}{interactions kept by each residual screening
    (\code{hierarchy = "none"} or \code{"weak"}).}
  \item{order}{2 or 3, the highest order of the candidates.}
  \item{...}{screening options: \code{interaction_only}, \code{columns},
    \code{with} and \code{drop_constant}, as for
    \code{\link{screen_interactions}}; \code{strong_keep} (1,000): at
    most this many products of the kept main effects, the best by
    screening when there are more; and \code{min_support} (10): a binary
    input (a factor's dummy, say) whose rarer value holds fewer of a
    fold's rows than this takes part in no candidate product, which would
    rest on those few rows (0 admits every input).}
  \item{family}{\code{"gaussian"}, \code{"binomial"} or \code{"poisson"}.}
  \item{hierarchy}{which products are screened in the residuals besides
    those of the kept main effects: \code{"none"} (the default) any
    product, so that interactions of columns without main effects are
    found; \code{"weak"} only products with at least one kept main effect;
    \code{"strong"} none (only products of kept main effects are
    candidates, as under the marginality principle). \code{"strong"} or
    \code{"weak"} help when the hierarchy is known to hold and the columns
    are many: fewer candidates, fewer false ones.}
  \item{relax}{refit each lambda's terms and choose the blend \code{gamma}
    of the refit (0) and the lasso (1) by cross-validation, from 0, 0.25,
    0.5, 0.75 and 1; \code{FALSE} for the lasso alone.}
  \item{nfolds}{number of folds, when \code{foldid} is not given.}
  \item{foldid}{optional fold numbers, one per row; with them the result
    is reproducible. For row blocks also the name of a column of the blocks
    that holds each row's fold number (left out of the inputs), or
    \code{"block"}: block \code{k} in fold \code{(k - 1) \%\% nfolds + 1}.
    In memory also a matrix of a column of fold numbers per draw of folds
    (see \code{repeats}).}
  \item{repeats}{how many draws of folds the cross-validation averages
    over: each draw's folds repeat the whole selection, the folds' errors
    are averaged over the draws (their standard errors too), and the inner
    folds that choose the main-effects lambda on all rows are those of
    every draw. More draws make the model depend less on the draw, at
    \code{repeats} times the folds' cost. The fit's \code{foldid} is then
    a matrix of a column per draw. In memory only.}
  \item{alpha}{the elastic-net mixing parameter of \pkg{glmnet}; 1 is the
    lasso.}
  \item{weights}{optional non-negative weights of the rows, as for
    \pkg{glmnet}; screening, centring, the fits and the held-out errors
    weigh the rows by them (a row of weight 2 counts as two rows of
    weight 1). Only their ratios matter: weights times any positive number
    give the same fit, and equal weights the fit without weights. For row
    blocks the name of the blocks' column that holds them (left out of
    the inputs).}
  \item{offset}{an optional known part of the linear predictor, one per
    row; \code{predict()} then needs \code{newoffset}. For row blocks
    the name of the blocks' column that holds it (left out of the inputs),
    and \code{predict()} of blocks takes \code{newoffset} as the name of
    their column.}
  \item{penalty.factor}{optional penalty factors of the main effects, one
    per column of \code{x} (a factor's dummies each) or named by column;
    0 keeps a main effect in every model. Interactions are penalised by
    their kind.}
  \item{type.measure}{the held-out error: \code{"default"} (mean squared
    error for \code{"gaussian"}, deviance otherwise), \code{"mse"},
    \code{"deviance"}, \code{"mae"} or \code{"class"} (misclassification,
    \code{"binomial"}).}
  \item{standardize}{standardise the columns inside \pkg{glmnet} (the
    coefficients are given on the columns' own scale).}
  \item{center}{centre the inputs on their (weighted) means before they are
    multiplied; the centres are kept in the design, whose
    \code{predict()} centres new rows itself.}
  \item{se}{the margin of the rules \code{s = "lambda.se"} and
    \code{s = "lambda.sparse"}, in standard errors of the least
    cross-validated error. \code{lambda.se} is the largest lambda with a
    blend within that margin (0 is \code{lambda.min}, 1
    \code{lambda.1se}): in the benchmark, \code{se = 0.5} kept fewer false
    interactions where the columns are correlated (a false-discovery rate
    of 0.06 to 0.12 against 0.11 to 0.17), and predicted real data 2 to 9
    \% worse. \code{lambda.sparse} is, of the blends within the margin,
    the one whose lambda holds the fewest interactions, and of those the
    one of least error: it drops interactions without shrinking the main
    effects for their sake.}
  \item{nlambda}{the number of lambdas of the path, as for \pkg{glmnet}.}
  \item{thresh, maxit}{the lasso's convergence tolerance and its most
    passes over the columns along a path, as for \pkg{glmnet}: a descent
    settles when no coefficient's change moves the loss by \code{thresh}
    of the null deviance. A path that runs out of passes ends at the last
    lambda it fitted, its last model standing for the rest, with one
    warning of class \code{tessary_warning_convergence} for the fit
    saying which paths stopped.}
  \item{threads}{threads for screening and building the columns, and for
    the loops over the rows of a binomial or Poisson path (from 8,192 rows;
    the same fit to the bit for any count). Over row
    blocks, the threads of each worker: when not given, a worker takes the
    cores its plan gives it (\code{future::availableCores()}: one on a
    multisession worker, a job's CPUs on a scheduler), not the count of the
    caller's machine.}
  \item{response}{the name of the response column: of each block for a
    list of blocks (required there), or of the data frame \code{x} in
    place of \code{y}.}
  \item{exclude}{names or positions of columns of \code{x} to leave out
    before anything is coded (\pkg{glmnet}'s \code{exclude}, for the
    columns of the data), such as an identifier: a text column of more
    distinct values than half the rows (and more than 20) is refused as
    one, naming it. For rows in memory.}
  \item{data, subset, na.action}{for a formula, as \code{lm()} takes them:
    the data frame its variables are read from, the rows to fit, and what
    to do with rows that have missing values (\code{na.omit} unless told
    otherwise, with a message of how many rows were left out;
    \code{na.fail} to refuse them).}
  \item{progress}{signal each fold of the fit (for row blocks, each block
    of each pass) through \pkg{progressr}; what shows is up to the user's
    handlers: \code{progressr::handlers(global = TRUE)}, and in a script
    also \code{options(progressr.enable = TRUE)}.}
  \item{object}{a \code{tessary_cv} fit.}
  \item{newx, newdata}{new rows, matched to the design's inputs by name
    (or a list of row blocks, predicted block by block on the workers and
    stacked):
    \code{newx} as \pkg{glmnet}'s \code{predict()} names them, or
    \code{newdata} as a design's \code{predict()} does. Raw rows: the
    design centres them.}
  \item{s}{\code{NULL} (the default) for the fit's own choice,
    \code{"lambda.paired"} (the model of \code{"lambda.min"} for
    \code{family = "gaussian"}, of \code{"lambda.sparse"} for
    \code{"binomial"} and \code{"poisson"}, or none of their
    interactions where the folds do not back them), or \code{"lambda.main"}
    where the main-effects lasso's cross-validated error is lower (see
    Details); or \code{"lambda.min"}, \code{"lambda.se"},
    \code{"lambda.1se"}, \code{"lambda.sparse"}, \code{"lambda.paired"},
    \code{"lambda.main"} (the main-effects lasso, not relaxed: \code{gamma}
    must then be 1 or \code{NULL}), or values of lambda of the path.}
  \item{gamma}{the blend of refit and lasso; by default the rule's own for
    a rule's \code{s}, and 1 (the lasso) for values of lambda.}
  \item{newoffset}{the new rows' offset, for a fit with one.}
  \item{type}{\code{"link"} or \code{"response"} (probabilities for
    \code{"binomial"}, means for \code{"poisson"}).}
  \item{sign.lambda}{plot against \code{log(lambda)} (1) or its negative
    (-1).}
}
\details{
One selection, on a set of rows, runs these steps:
\enumerate{
  \item the inputs centred (on the means of all rows: the centres use no
    response, so every fold shares them);
  \item a lasso on the main effects alone, its lambda chosen as
    \code{cv.glmnet()} chooses \code{lambda.min}, on five folds made of
    the fit's own folds; inside a fold, the same lambda on the fold's rows;
  \item the candidates: the products of the main effects that lasso keeps
    (a factor counts as kept when any of its dummies is), and the
    \code{keep} products that \code{\link{screen_interactions}} ranks best
    against its residuals (\code{y} less the fit; for a GLM the Pearson
    residuals), which the weights weigh;
  \item the lasso path on the main effects and the candidates, each
    interaction penalised by its kind: all, some or none of its inputs kept
    in step 2. The factor is \code{log(M) / log(p)} for \code{M}
    possible terms of that kind and \code{p} main effects: the largest of
    \code{M} noise columns correlates with noise as \code{sqrt(2 log(M) /
    n)}, and the screened ones were chosen as the largest on the same rows,
    which inflates them once more. A product of two kept main effects is
    cheap, the best of thousands of unrelated products is dear, so that it
    does not enter ahead of a weaker main effect for having been chosen
    from many. No interaction's factor is below 1.25: where few of many
    inputs are kept, their products had been cheaper than a main effect,
    and where the columns correlate the products of two true main effects
    entered as terms of their own;
  \item with \code{relax}, each lambda's terms refitted by least squares
    (or the GLM), up to a third as many terms as rows (a tenth for a GLM).
}
The final model is one selection on all rows, whose lambda sequence is
the common one: \pkg{glmnet}'s own choice of sequence, and its end, for
that path, and \code{fit} is a \pkg{glmnet} fit. Every path (the final
one, the folds', and those of the main effects and the inner folds of
step 2) solves \pkg{glmnet}'s problem, to \pkg{glmnet}'s tolerance, by
the package's own coordinate descent, whose set-up costs far less than a
call of \code{glmnet()} where the rows are few; the columns of a sparse
\code{x}, where they would take more than 1e7 elements dense, go to
\code{glmnet()} itself. For the cross-validation, each fold runs the whole
selection on its training rows only and scores the path at the common
lambdas, for each \code{gamma}, on its held-out rows. For dense inputs
of equal weights at \code{order = 2} with one draw of folds, and no
\pkg{future} plan of parallel workers (on which each fold makes its
whole selection), the
selections' screenings (on all rows and in every fold) are made in one
pass over the rows sorted by fold, each fold's sums the totals less its
held-out rows': the scores are those of each screening on its own rows,
to rounding, at about half the arithmetic, which is most of a fit's time
when there are many columns (\code{options(tessary.fold_screening =
FALSE)} makes each screen on its own). \code{cvm} is their
mean over the folds weighted by the folds' weights, \code{cvsd} its
standard error; \code{lambda.min} and \code{gamma.min} give the least
\code{cvm}; \code{lambda.1se} and \code{lambda.se} the largest lambda with
a \code{gamma} within one (or \code{se}) standard error of it, and the best
\code{gamma} there; \code{lambda.sparse} and \code{gamma.sparse}, of the
pairs within \code{se} standard errors, one whose lambda holds the fewest
interactions, and of those the one of least \code{cvm}.
\code{lambda.paired} and \code{gamma.paired} are the family's rule
(\code{lambda.min} for a Gaussian response, \code{lambda.sparse}
otherwise) unless a model of no interaction comes within
\code{se.paired} standard errors of its error, measured fold by fold:
each fold's error less that of the rule's model in the same fold, the
mean of these differences weighted as \code{cvm} is, and its standard
error (1 for a Gaussian response, 1.5 for a binary one, 0 for counts).
Then it is the least \code{cvm} of those models. The folds share much of
their error whatever the model (some folds' rows are harder to predict),
so the spread of \code{cvm} that \code{se} measures by is mostly that,
while the paired differences tell products that lower every fold's error
from products that lowered a few folds' error by chance. The products
are kept or left out as a whole. Beside the path,
each fold scores the main-effects lasso of its selection (on its
training rows, at the lambda the inner folds chose on all rows):
\code{lambda.main} is that lambda, and where the folds' error of the
main-effects lasso is lower than that of \code{lambda.paired}'s model
(for a binary response: not lower by more than half a standard error of
the folds' paired differences), the main-effects lasso on all rows is the
fit's model (\code{choice = "lambda.main"}). Products enter the path where a lasso of main effects
alone would still take main effects in; where the data hold many weak
main effects and no product, the path's least error then lies at too
few main effects. On the sampled settings of \code{bench/README.md} this
took the share of draws at most 1\% behind \pkg{glmnet}'s main-effects
lasso from 0.90 to 0.93, and on 297 settings drawn afresh, not used
for the choice, from 0.90 to 0.92, the errors otherwise much as before.
The folds score the first \code{0.4 * nlambda} lambdas,
then the first \code{0.7 * nlambda}, then all of the path (a window
that would cover more than 80\% of the path is left out), and stop once the least \code{cvm}
lies at least 10 lambdas before the end of what they scored: the last
lambdas, whose models hold the most terms, take the longest to fit and
are seldom chosen. The fit's path is cut where they stopped. The errors
there are those of the whole path, which is fitted from its first lambda
on; a lower error further on, past ten lambdas none of which came below
the least, is not looked for (in the benchmark, one fit of 280 stopped
before the whole path's least error, at a smaller model that predicted
better). The folds run on the \pkg{future} workers of the
user's \code{future::plan()} when \pkg{future} is installed, with the same
result under any plan and any thread count.

The defaults were chosen by the benchmark of \code{bench/models.R} against
the methods statisticians use for interaction models (see the vignette):
with the relaxed fit, \code{lambda.min} predicted best on real data and
as well as the sparser rules on simulated data, where \code{lambda.se}
(\code{se = 0.5}) kept fewer false interactions and \code{lambda.1se}
lost signal. A binary or count response is the exception, and its
model is \code{lambda.sparse}: its held-out deviance is flat over many models,
and where it is least, the lasso's many small coefficients let in false
interactions that even the path's best model on new rows holds (in the
benchmark's binomial simulation, 0.27 of the interactions of the model
of least test error, against at most 0.09 in the Gaussian settings, as
\code{bench/path_best.R} measures). There \code{lambda.sparse} kept 0.18
false interactions in place of 0.29, for an error 0.004 higher, and on
Pima predicted as \code{lambda.min} did (a model of main effects, which
\code{lambda.se} shrinks); on the real data of Gaussian responses it lost
up to 9 \%. In the benchmark's count simulation (as the strong one,
Poisson counts of mean about 2.7), \code{lambda.min} kept 0.23 false
interactions over 40 replicates and \code{lambda.sparse} 0.17, for an
error 0.008 higher (relative to the oracle) and a true-positive rate
0.06 lower.

The rule of interactions the folds back (\code{lambda.paired}) was
chosen on pure noise and on the sampled settings of
\code{bench/README.md} (\code{bench/paired.R}). On 100 draws of pure
noise per family it keeps no interaction in 96 \% of the Gaussian draws
(the least error: 80 \%, the default before it 84 \%) and 97 \% of the
binary ones (90 \% before); on the sampled settings the share at most
1 \% behind \pkg{glmnet}'s main-effects lasso rose from 0.93 to 0.95 for
the same geometric mean of the error, and on settings drawn afresh the
error was 1.0006 of the one before. It costs where a real product is
backed by only some folds: on the binomial simulation of
\code{bench/models.R} the interactions' true-positive rate fell from
0.65 to 0.59.

Screening first and cross-validating afterwards on the same rows would let
the selection see every held-out row; the error curve would then be
optimistic and the penalty too small (Hastie, Tibshirani and Friedman,
2009, section 7.10.2). Screening the residuals of the main effects rather
than \code{y} follows the reluctant approach of Yu, Bien and Tibshirani
(2019); the products of kept main effects follow the marginality
principle of the regularisation paths of Hao, Feng and Zhang (2018); the
relaxed lasso is Meinshausen's (2007), as \pkg{glmnet}'s \code{relax}.
}
\section{Row blocks}{
For data that does not fit in memory, \code{x} may be a list of row blocks
with the response as a column: the same selection and fit as on the rows
stacked (the same terms; predictions equal to rounding, within
\code{1e-8}), with or without \code{weights} and \code{offset} (each
named as a column of the blocks). For \code{family = "gaussian"}, with the
squared error as the held-out error, the fit never holds the rows: a
least-squares path, its relaxed refits and the held-out squared error
depend on their rows only through their count, means and cross-products
(weighted, for weighted rows; an offset leaves the response less the
offset):
each fold's training rows, its held-out rows and all rows are carried by
those moments, merged over the blocks, and fitted by \pkg{glmnet} as in
memory. The folds are drawn as in memory (so \code{set.seed()} gives the
folds of the stacked rows), given as \code{foldid} for the stacked rows
or as a column of the blocks (\code{foldid = "fold"}), or made of whole
blocks (\code{foldid = "block"}).

A binomial or Poisson path reweights its rows at every Newton step of
every lambda, in every fold and inner fold: thousands of steps, each of
which would be a pass over the blocks. For these families the blocks are
read twice: once for the column summaries (classes, levels), once to
gather the rows' inputs, coded by those summaries as numbers (a column per
input or factor level), with the response and any weights and offset; the
gathered rows are then fitted as in memory (every \code{type.measure}
allowed), on the folds drawn as above. The fit is that of the rows
stacked, to rounding. This process then holds the coded rows (8 bytes per
input per row, sparse for sparse blocks) and what the in-memory fit makes
of them, but never the blocks themselves, their text or columns the fit
does not read.

For the Gaussian family each block is read four times, on the \pkg{future} workers of the user's
plan: for the column summaries (classes, levels, centres), for each
fold's main-effect moments, for the screening of every fold's candidates
against its residuals at once, and for the moments of each fold's design.
Weighted rows take one pass more, before the second, for the inputs'
weighted means, on which they are centred as in memory.
The fit records the count as \code{reads}, one number per block. A worker
holds one block at a time and builds what a pass needs of it a run of
rows at a time (\code{options(tessary.moment_chunk)} values, every copy
it makes of a run counted; by default a sixteenth of the block's values,
within 2^18 to 2^20): the centred inputs, and the columns
of every fold's design at once, built as one design of their terms. Per
fold it accumulates the cross-products of those columns in place, in the
one copy it hands back: for \code{q} distinct terms over all folds'
designs, about \code{nfolds * q^2 * 4} bytes, whatever the number and
size of the blocks. \code{predict()} takes a list of blocks too.
}
\value{
\code{cv_interactions()} gives an object of class \code{"tessary_cv"}: a
list with \code{design} (the main effects and the final candidates, a
design for \code{predict()} that holds the centres), \code{fit} (the
\code{glmnet} fit on its columns), \code{refit} (the refitted
coefficients at each lambda), \code{lambda}, \code{gamma}, \code{cvm},
\code{cvsd}, \code{cvup}, \code{cvlo} (at \code{gamma.min}),
\code{relaxed} (\code{cvm} and \code{cvsd} for every lambda and
\code{gamma}), \code{nzero} (interactions in the model at each lambda),
\code{lambda.min}, \code{lambda.se}, \code{lambda.1se},
\code{lambda.sparse}, \code{lambda.paired} with their \code{gamma.*},
\code{se.paired} (its margin), \code{lambda.main} and
\code{gamma.main} (1), \code{main} (the main-effects lasso: \code{fit},
its path of one lambda over the design's terms, and its folds' \code{cvm}
and \code{cvsd}), \code{choice} (the rule
\code{predict()} uses unless told otherwise), \code{se}, \code{penalty} (each term's penalty factor),
\code{center}, \code{folds} (each fold's candidate interactions),
\code{foldid}, \code{family}, \code{hierarchy} and \code{type.measure};
a fit over row blocks also \code{reads}, how many times each block was
read.

\code{predict()} gives the blend's prediction on
\code{predict(object$design, newx)}; \code{coef()} the blend's
coefficients, named by term (names \code{hierarchy()} takes, the intercept
included), on the centred inputs. Both take the fit's own rule,
\code{choice}, when \code{s} is not given (where \code{coef()} of a
\code{cv.glmnet} fit takes \code{"lambda.1se"}), and name each column of
their result by its rule (\code{"lambda.min"}) or, for values of lambda,
as glmnet does (\code{"s=0.1"}, or the names of \code{s}); \code{plot()} the error curve at
\code{gamma.min} with its standard errors, the number of interactions in
the model along the top, the fit's own choice bold and blue and the other
rules' lambdas dotted (on the plot's edge when one is the path's last),
with a legend naming the rules of each line (rules that choose one lambda
share it); \code{autoplot()} (\pkg{ggplot2}) draws the same as a ggplot. The path ends where a model would hold more terms than a third of
the rows, or where the folds stopped scoring it. With \pkg{generics} (or broom) loaded, \code{tidy(fit)} gives one
row per coefficient of the model, a tibble as all of \pkg{broom}'s are
(the intercept and the non-zero terms, as \pkg{broom}'s \code{tidy()} of a
glmnet fit; \code{return_zeros = TRUE}
for every term of the design): \code{term}, \code{estimate}, \code{order},
\code{folds} (the share of the folds whose selection made the term a
candidate; 1 for main effects) and \code{parents}; \code{glance(fit)} one
row of the fit's figures (family, rows, folds, \code{se}, the candidate
count, and each rule's lambda, gamma, measure, main effects and
interactions). \code{formula(fit, s)} gives the formula of the model's terms and their
parents on the raw inputs, as \code{formula()} of a design writes it: a
product of centred inputs is the raw product plus its parents, so
\code{model.matrix(formula(fit), data)} spans the same model (to refit it
with \code{lm()} or \code{glm()}, say).
\code{summary(fit, s)} lists the model's non-zero terms
with their coefficients, the share of folds that had them and, for an
interaction, whether all, some or none of its parents are in the model
(\code{"strong"}, \code{"weak"}, \code{"none"}).
}
\references{
Hastie, T., Tibshirani, R. and Friedman, J. (2009). \emph{The Elements of
Statistical Learning}, 2nd ed. Springer.

Yu, G., Bien, J. and Tibshirani, R. (2019). Reluctant interaction
modeling. \emph{arXiv:1907.08414}.

Hao, N., Feng, Y. and Zhang, H. H. (2018). Model selection for
high-dimensional quadratic regression via regularization. \emph{Journal
of the American Statistical Association} 113(522), 615--625.

Meinshausen, N. (2007). Relaxed lasso. \emph{Computational Statistics and
Data Analysis} 52(1), 374--393.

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
  summary(cv)
  b <- coef(cv)
  rownames(b)[b[, 1] != 0]
  head(predict(cv, x))   # raw rows: the design centres them
}
}
