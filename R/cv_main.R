# The main-effects lasso beside the path: the lasso on the main effects
# alone, at the lambda its inner folds chose (the lasso whose terms the
# candidates are screened against), scored on the same held-out rows as
# the path. Where its error is below that of the model the fit's rule
# chose, it is the fit's model, "lambda.main". Candidate products enter the
# path where a main-effects lasso would still be taking main effects in,
# and where the data support many weak main effects and no product, the
# least error along the path then lies at too few of them: on the sampled
# settings of bench/README.md, tessary's model had been more than 1 %
# behind the main-effects lasso in a tenth of the draws, most of them
# without an interaction in its model.

# The held-out error of the main-effects lasso `b` (intercept first, then
# the inputs' coefficients) on rows `x` of the centred inputs.
main_error <- function(b, x, y, w, offset, a) {
  eta <- b[1] + as.matrix(x %*% b[-1])
  if (!is.null(offset)) eta <- eta + offset
  fold_error(link_inverse(eta, a$fam$family), y, w, a$fam$family, a$type.measure)
}

# The folds' error of the main-effects lasso and its standard error, as
# fold_summary() gives the path's (the mean over draws of folds).
main_summary <- function(folds)
  fold_summary(lapply(folds, function(f)
    list(err = matrix(f$main_err, 1L, 1L), size = f$size, draw = f$draw)))

# The main-effects lasso on all rows as a path of one lambda over the
# design's terms (its products at 0), so that predict() and coef() read it
# as they read the path. `main`: its coefficients `b`, its `lambda` and the
# `inputs` the coefficients are of.
main_path <- function(design, main, fit) {
  terms <- names(design)
  at <- match(main$inputs, terms)
  b <- main$b[-1]
  if (any(is.na(at) & b != 0))
    abort("the main-effects lasso holds inputs the design lacks: %s",
          some(main$inputs[is.na(at) & b != 0]), .kind = "design")
  beta <- matrix(0, length(terms), 1L, dimnames = list(terms, NULL))
  beta[at[!is.na(at)], 1L] <- b[!is.na(at)]
  path <- as_path(list(lambda = main$lambda, a0 = main$b[1], beta = beta, dev.ratio = NA_real_,
                       nulldev = fit$nulldev, converged = TRUE), NULL, fit$nobs)
  path$offset <- fit$offset
  path
}

# The fit's figures of the main-effects lasso: its lambda, the folds'
# error and standard error, its path, and whether it is the fit's model:
# the path's model at `at` does not lower the folds' error below its own by
# more than `margin` standard errors of their paired difference (at 0,
# where its error is below that model's).
main_result <- function(main, folds, design, fit, at, margin) {
  s <- main_summary(folds)
  d <- paired_excess(folds, at, function(f) matrix(f$main_err, 1L, 1L))
  list(lambda.main = main$lambda, gamma.main = 1,
       main = list(fit = main_path(design, main, fit), cvm = s$cvm[1, 1], cvsd = s$cvsd[1, 1]),
       wins = d$cvm[1, 1] < margin * d$cvsd[1, 1])
}
