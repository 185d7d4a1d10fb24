# A lasso over main effects and screened interactions whose cross-validation
# repeats the whole selection in every fold: a main-effects fit on the
# fold's training rows, centred screening of its residuals on those rows,
# then the lasso path on the main effects and the fold's kept terms, scored
# on the fold's held-out rows over one common lambda sequence.

cv_interactions <- function(x, y, keep = 100L, order = 2L, ...,
                            family = c("gaussian", "binomial"), nfolds = 10L,
                            foldid = NULL, alpha = 1, threads = default_threads()) {
  need("glmnet", "cv_interactions()")
  if (inherits(x, "formula")) {
    if (missing(y)) abort("a formula needs its data: cv_interactions(y ~ ., data)")
    xy <- formula_columns(x, y)
    x <- xy$x
    y <- xy$y
  }
  family <- match.arg(family)
  threads <- as_threads(threads)
  # factor and text columns coded once, with the levels of all the rows;
  # every fold's design keeps them, so predict() takes the same data frames
  x <- as_design(x, factors = NULL)
  n <- nrow(x)
  if (ncol(x) < 2L)
    abort("'x' has %d column%s: the main-effects lasso needs at least two", ncol(x),
          if (ncol(x) == 1L) "" else "s")
  check_input_names(colnames(x))
  bad <- if (is_sparse(x)) which(!is.finite(x@x)) else which(!is.finite(x))
  if (length(bad)) {
    col <- if (is_sparse(x)) findInterval(bad[1] - 1, x@p, rightmost.closed = FALSE)
           else (bad[1] - 1) %/% n + 1
    abort("'x' holds NA, NaN or infinite values (first in column '%s'): remove or impute them before fitting",
          colnames(x)[col])
  }
  keep <- as_keep(keep)
  order <- as_order(order)
  y <- cv_response(y, n, family)
  if (!is.numeric(alpha) || length(alpha) != 1L || is.na(alpha) || alpha < 0 || alpha > 1)
    abort("'alpha' must be one number in [0, 1]")
  foldid <- as_foldid(foldid, nfolds, n)
  nfolds <- max(foldid)
  if (family == "binomial") check_classes(y, foldid)
  screen_args <- list(...)
  bad <- setdiff(names(screen_args), c("interaction_only", "columns", "with", "drop_constant"))
  if (length(bad) || (length(screen_args) && is.null(names(screen_args))))
    abort("'...' takes the screening options interaction_only, columns, with and drop_constant; not %s",
          some(if (length(bad)) bad else "unnamed arguments"))

  select <- function(rows) select_terms(x, y, rows, keep, order, family, alpha,
                                        screen_args, threads)
  design <- select(seq_len(n))
  m <- predict(design, x, threads = threads)
  fit <- glmnet::glmnet(m, y, family = family, alpha = alpha)
  lambda <- fit$lambda
  err <- matrix(NA_real_, nfolds, length(lambda))
  size <- numeric(nfolds)
  kept <- vector("list", nfolds)
  for (f in seq_len(nfolds)) {
    test <- which(foldid == f)
    train <- which(foldid != f)
    d <- select(train)
    kept[[f]] <- interaction_terms(d)
    # a column binary on a fold's training rows may take a third value on
    # its held-out rows: the fit chose those rows itself, so it says nothing
    mf <- withCallingHandlers(predict(d, x, threads = threads),
                              tessary_warning_new_values = function(w) invokeRestart("muffleWarning"))
    g <- glmnet::glmnet(mf[train, , drop = FALSE], y[train], family = family,
                        alpha = alpha, lambda = lambda)
    pred <- stats::predict(g, mf[test, , drop = FALSE], s = lambda, type = "response")
    err[f, ] <- fold_error(pred, y[test], family)
    size[f] <- length(test)
  }
  cvm <- colSums(err * size) / sum(size)
  cvsd <- sqrt(colSums(sweep(err, 2, cvm)^2 * size) / sum(size) / (nfolds - 1))
  best <- which(cvm == min(cvm))[1]
  within <- which(cvm <= cvm[best] + cvsd[best])
  inter <- order_of(design) >= 2L
  nzero <- colSums(as.matrix(fit$beta[inter, , drop = FALSE] != 0))
  structure(list(design = design, fit = fit, lambda = lambda, cvm = cvm, cvsd = cvsd,
                 cvup = cvm + cvsd, cvlo = cvm - cvsd, nzero = nzero,
                 lambda.min = lambda[best], lambda.1se = lambda[min(within)],
                 folds = kept, foldid = foldid, family = family,
                 name = if (family == "gaussian") "Mean-squared error" else "Binomial deviance"),
            class = "tessary_cv")
}

# A formula's response and predictor columns, as a data frame of the
# predictors as they stand (factors stay factors, so that the design codes
# them and predict() takes new data frames): `y ~ .` for every other
# column, or `y ~ a + b + f`. Products, powers and functions of columns in
# the formula are refused: the interactions are what the fit finds.
formula_columns <- function(f, data) {
  if (!is.data.frame(data)) abort("'data' must be a data frame for a formula")
  if (length(f) != 3L) abort("the formula needs a response: y ~ ., or y ~ a + b")
  tt <- stats::terms(f, data = data)
  labels <- attr(tt, "term.labels")
  bad <- labels[!labels %in% names(data)]
  if (length(bad))
    abort("the formula's right side must name columns of 'data' (the fit finds their interactions); not %s",
          some(bad))
  if (!attr(tt, "intercept")) abort("the fit has an intercept: leave '- 1' and '+ 0' out of the formula")
  resp <- all.vars(f[[2]])
  if (length(resp) != 1L || !identical(deparse(f[[2]]), resp) || !resp %in% names(data))
    abort("the formula's left side must name one column of 'data'")
  list(x = data[setdiff(labels, resp)], y = data[[resp]])
}

# One selection on the given rows: main effects, their residuals, the
# interactions screened on them.
select_terms <- function(x, y, rows, keep, order, family, alpha, screen_args, threads) {
  xr <- x[rows, , drop = FALSE]
  for (a in c("factors", "groups", "coding")) attr(xr, a) <- attr(x, a)
  yr <- y[rows]
  # its lambda from 5 folds of every fifth row, so that a given foldid
  # makes the whole procedure reproducible
  main <- glmnet::cv.glmnet(xr, yr, family = family, alpha = alpha,
                            foldid = rep_len(seq_len(5L), length(rows)))
  eta <- as.vector(stats::predict(main, xr, s = "lambda.min"))
  r <- if (family == "gaussian") yr - eta else {
    mu <- stats::plogis(eta)
    (yr - mu) / pmax(mu * (1 - mu), 1e-6)  # working residuals
  }
  # residuals of a perfect fit leave nothing to screen for
  flat <- all(r == r[1])
  args <- c(list(xr, if (flat) seq_along(r) else r, keep = if (flat) 0 else keep,
                 order = order, center = TRUE, threads = threads), screen_args)
  do.call(screen_interactions, args)
}

interaction_terms <- function(d) names(d)[order_of(d) >= 2L]

order_of <- function(d) term_orders(.subset2(d, "terms"))

cv_response <- function(y, n, family) {
  if (family == "binomial") {
    if (is.factor(y)) {
      if (nlevels(droplevels(y)) != 2L)
        abort("'y' is a factor of %d levels; family = \"binomial\" needs two", nlevels(droplevels(y)))
      y <- as.double(droplevels(y) == levels(droplevels(y))[2])
    } else if (is.logical(y) || is.numeric(y)) {
      y <- as.double(y)
      if (!all(y %in% c(0, 1)))
        abort("'y' must hold 0 and 1 (or be a two-level factor) for family = \"binomial\"")
    } else {
      abort("'y' must be a 0/1 vector or a two-level factor for family = \"binomial\"")
    }
    if (length(y) != n) abort("'y' has %d values but 'x' has %d rows", length(y), n)
    if (length(unique(y)) < 2L) abort("'y' holds one class only")
    return(y)
  }
  as_response(y, n)
}

# Every fold's training rows, and the five folds of their main-effects fit,
# need two rows of each class for glmnet: three in each fold's training
# rows leave at least two in every inner fit's.
check_classes <- function(y, foldid) {
  counts <- table(factor(y, levels = 0:1), foldid)
  train <- rowSums(counts) - counts
  if (min(train) < 3L)
    abort("'y' holds %d zeros and %d ones: with %d folds, some fold's training rows hold fewer than 3 of a class, too few for the binomial fits",
          as.integer(sum(y == 0)), as.integer(sum(y == 1)), ncol(counts))
}

as_foldid <- function(foldid, nfolds, n) {
  if (is.null(foldid)) {
    if (!is.numeric(nfolds) || length(nfolds) != 1L || is.na(nfolds) || nfolds < 3 ||
        nfolds != round(nfolds) || nfolds > n)
      abort("'nfolds' must be a whole number from 3 to the number of rows (%d)", n)
    return(sample(rep_len(seq_len(nfolds), n)))
  }
  if (!is.numeric(foldid) || length(foldid) != n || anyNA(foldid) || any(foldid != round(foldid)))
    abort("'foldid' must give each of the %d rows a fold number", n)
  f <- match(foldid, sort(unique(foldid)))
  if (max(f) < 3L) abort("'foldid' must name at least 3 folds")
  f
}

# Per lambda: the mean squared error or the binomial deviance on the
# held-out rows.
fold_error <- function(pred, y, family) {
  if (family == "gaussian") return(colMeans((pred - y)^2))
  p <- pmin(pmax(pred, 1e-5), 1 - 1e-5)
  colMeans(-2 * (y * log(p) + (1 - y) * log(1 - p)))
}

cv_lambda <- function(object, s) {
  if (is.character(s)) {
    s <- match.arg(s, c("lambda.1se", "lambda.min"))
    return(object[[s]])
  }
  if (!is.numeric(s) || !length(s) || anyNA(s) || any(s < 0))
    abort("'s' must be \"lambda.1se\", \"lambda.min\" or values of lambda")
  s
}

predict.tessary_cv <- function(object, newx, s = "lambda.1se", type = c("link", "response"),
                               threads = default_threads(), newdata, ...) {
  # newx as glmnet's predict() calls it; newdata as a design's predict()
  if (missing(newx) && !missing(newdata)) newx <- newdata
  if (missing(newx)) abort("'newx' is needed")
  type <- match.arg(type)
  m <- predict(object$design, newx, threads = threads)
  stats::predict(object$fit, m, s = cv_lambda(object, s), type = type)
}

coef.tessary_cv <- function(object, s = "lambda.1se", ...)
  stats::coef(object$fit, s = cv_lambda(object, s))

print.tessary_cv <- function(x, ...) {
  d <- x$design
  cat(sprintf("<tessary_cv> %s lasso over %d main effects and %d screened interactions, %d folds\n",
              x$family, sum(order_of(d) == 1L), sum(order_of(d) >= 2L), length(x$folds)))
  at <- match(c(x$lambda.min, x$lambda.1se), x$lambda)
  b <- x$fit$beta
  main <- order_of(d) == 1L
  tab <- data.frame(lambda = signif(x$lambda[at], 4), measure = signif(x$cvm[at], 4),
                    se = signif(x$cvsd[at], 4),
                    main = colSums(as.matrix(b[main, at, drop = FALSE] != 0)),
                    interactions = x$nzero[at], row.names = c("min", "1se"))
  names(tab)[2] <- x$name
  print(tab)
  invisible(x)
}

plot.tessary_cv <- function(x, sign.lambda = 1, ...) {
  ll <- sign.lambda * log(x$lambda)
  graphics::plot(ll, x$cvm, ylim = range(x$cvup, x$cvlo),
                 xlab = if (sign.lambda > 0) "Log(lambda)" else "-Log(lambda)",
                 ylab = x$name, type = "n", ...)
  graphics::segments(ll, x$cvlo, ll, x$cvup, col = "darkgrey")
  graphics::points(ll, x$cvm, pch = 20, col = "red")
  graphics::abline(v = sign.lambda * log(c(x$lambda.min, x$lambda.1se)), lty = 3)
  graphics::axis(3, at = ll, labels = x$nzero, tick = FALSE, line = 0)
  graphics::mtext("interactions in the model", side = 3, line = 2, cex = 0.8)
  invisible(x)
}

# The fit's terms at one lambda in the broom convention: each term of the
# design with its coefficient, its order, its parents and the share of the
# folds whose screening kept it (main effects are in every fold).
tidy.tessary_cv <- function(x, s = "lambda.1se", ...) {
  b <- stats::coef(x, s = s)
  t <- as.data.frame(x$design)
  folds <- table(factor(unlist(x$folds), levels = t$term))
  out <- data.frame(term = c("(Intercept)", t$term), estimate = as.vector(b[, 1]),
                    order = c(0L, t$order),
                    folds = c(1, ifelse(t$order == 1L, 1, as.vector(folds) / length(x$folds))),
                    stringsAsFactors = FALSE)
  out$parents <- c(list(character()), t$parents)
  if (requireNamespace("tibble", quietly = TRUE)) out <- tibble::as_tibble(out)
  out
}

# One row of the fit's figures, in the broom convention.
glance.tessary_cv <- function(x, ...) {
  at <- match(c(x$lambda.min, x$lambda.1se), x$lambda)
  main <- order_of(x$design) == 1L
  nz <- function(k) sum(x$fit$beta[main, k] != 0)
  out <- data.frame(family = x$family, nobs = length(x$foldid), nfolds = length(x$folds),
                    lambda.min = x$lambda.min, lambda.1se = x$lambda.1se,
                    measure.min = x$cvm[at[1]], measure.1se = x$cvm[at[2]],
                    main.min = nz(at[1]), main.1se = nz(at[2]),
                    interactions.min = x$nzero[[at[1]]], interactions.1se = x$nzero[[at[2]]],
                    candidates = length(x$design), stringsAsFactors = FALSE)
  if (requireNamespace("tibble", quietly = TRUE)) out <- tibble::as_tibble(out)
  out
}

# The model at one lambda: its non-zero terms with their coefficients, how
# often the folds' screening kept them and, for an interaction, how many of
# its parents are in the model too ("strong": all, "weak": some, "none").
summary.tessary_cv <- function(object, s = "lambda.1se", ...) {
  td <- tidy.tessary_cv(object, s = s)
  td <- as.data.frame(td[td$estimate != 0 & td$term != "(Intercept)", , drop = FALSE])
  inside <- vapply(td$parents, function(p) if (!length(p)) NA_real_ else mean(p %in% td$term), 0)
  td$hierarchy <- ifelse(is.na(inside), "", ifelse(inside == 1, "strong",
                                                   ifelse(inside > 0, "weak", "none")))
  td$parents <- NULL
  structure(list(terms = td, lambda = cv_lambda(object, s), s = s, family = object$family,
                 measure = object$cvm[match(cv_lambda(object, s), object$lambda)],
                 name = object$name),
            class = "summary.tessary_cv")
}

print.summary.tessary_cv <- function(x, ...) {
  t <- x$terms
  cat(sprintf("%s model at %s (lambda %.4g, %s %.4g): %d main effects, %d interactions\n",
              x$family, if (is.character(x$s)) x$s else "lambda", x$lambda[1], x$name,
              x$measure[1], sum(t$order == 1L), sum(t$order >= 2L)))
  if (nrow(t)) {
    t$estimate <- signif(t$estimate, 4)
    t$folds <- round(t$folds, 2)
    print(t, row.names = FALSE)
  }
  invisible(x)
}
