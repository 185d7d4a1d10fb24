# A lasso over main effects and interactions whose cross-validation
# repeats the whole selection in every fold. A selection on some rows: the
# main-effects lasso (its lambda by an inner cross-validation), then the
# candidate interactions, ranked by exact screening of that fit's
# residuals: all products of the main effects it keeps, as many as
# `strong_keep` allows (strong hierarchy), and the best `keep` products of
# any columns (`hierarchy = "none"`) or of the kept with any
# (`hierarchy = "weak"`). Each kind of candidate is penalised by how many
# terms of its kind there are to choose from, so that the best of many
# noise products does not enter ahead of a weaker main effect. The inputs
# are centred, so the fit does not depend on where their zero lies, and the
# lasso is relaxed: each lambda's terms are refitted, and the blend of the
# refit and the lasso, like lambda, is chosen by the held-out error.

cv_interactions <- function(x, y, keep = 100L, order = 2L, ...,
                            family = c("gaussian", "binomial", "poisson"),
                            hierarchy = c("none", "weak", "strong"), relax = TRUE,
                            nfolds = 10L, foldid = NULL, repeats = 1L, alpha = 1, weights = NULL,
                            offset = NULL, penalty.factor = NULL,
                            type.measure = c("default", "mse", "deviance", "mae", "class"),
                            standardize = TRUE, center = TRUE, se = 0.5, nlambda = 100L,
                            thresh = 1e-7, maxit = 100000L,
                            threads = default_threads(), response = NULL, progress = TRUE,
                            exclude = NULL, data = NULL, subset = NULL, na.action = NULL) {
  need("glmnet", "cv_interactions()")
  blocks <- is_block_list(x)
  if (blocks && !missing(y)) abort("for a list of blocks, name the response column with 'response', not 'y'")
  ff <- NULL
  if (inherits(x, "formula")) {
    if (!is.null(response)) abort("give the response in the formula or as 'response', not both")
    if (!missing(y) && !is.data.frame(y) && !is.list(y))
      abort("a formula's data go in 'data': cv_interactions(y ~ ., data = df)")
    ff <- formula_frame(match.call(), parent.frame())
    x <- ff$x
    y <- ff$y
    weights <- ff$weights
    offset <- ff$offset
    if (!is.null(foldid)) foldid <- ff$foldid
  } else if (!missing(data) || !missing(subset) || !missing(na.action)) {
    abort("'data', 'subset' and 'na.action' go with a formula, cv_interactions(y ~ ., data = df); with 'x' and 'y' give the rows themselves")
  } else if (!blocks && !is.null(response)) {
    if (!missing(y)) abort("give the response as 'y' or as the column 'response', not both")
    xy <- split_response(x, response)
    x <- xy$x
    y <- xy$y
  }
  # over blocks, a worker runs the threads it was given, else its own
  # share of cores (block_threads())
  family <- one_of(family, "family")
  type.measure <- cv_measure(one_of(type.measure, "type.measure"), family)
  a <- cv_settings(family, one_of(hierarchy, "hierarchy"), type.measure, threads,
                   !missing(threads), relax, standardize, center, se, keep, order, alpha,
                   nlambda, list(...), thresh, maxit)
  threads <- a$threads
  if (blocks) {
    if (!is.null(exclude))
      abort("'exclude' leaves out columns of rows in memory: give the blocks without them")
    if (!identical(repeats, 1L) && !identical(repeats, 1))
      abort("over row blocks, the fit makes one draw of folds: 'repeats' must be 1", .kind = "blocks")
    return(cv_blocks(x, response, a, weights, offset, penalty.factor, foldid, nfolds, center,
                     se, progress))
  }

  with_formula(cv_rows(x, y, a, weights, offset, penalty.factor, foldid, nfolds, repeats,
                       !missing(repeats), center, se, progress, exclude), ff)
}

# The fit of rows in memory, from the call's settings `a`: x as the call
# gave it (a matrix, data frame or dgCMatrix; or the coded inputs a fit
# over blocks gathered from them, cv_blocks()), its response, weights,
# offset and folds as the user gives them.
cv_rows <- function(x, y, a, weights, offset, penalty.factor, foldid, nfolds, repeats,
                    repeats_given, center, se, progress, exclude = NULL) {
  family <- a$fam$family
  threads <- a$threads
  relax <- a$relax
  nlambda <- a$fam$nlambda
  # factor and text columns coded once, with the levels of all the rows;
  # every fold's design keeps them, so predict() takes the same data frames
  x <- as_design(drop_columns(x, exclude), factors = NULL)
  n <- nrow(x)
  if (ncol(x) < 2L)
    abort("'x' has %d column%s: the main-effects lasso needs at least two", ncol(x),
          if (ncol(x) == 1L) "" else "s")
  check_input_names(colnames(x))
  bad <- nonfinite_inputs(x)
  if (length(bad))
    abort("'x' holds NA, NaN or infinite values in %s %s: remove or impute them before fitting",
          if (length(bad) > 1L) "columns" else "column", some(bad))
  y <- cv_response(y, n, family)
  weighted <- !is.null(weights)
  weights <- cv_weights(weights, n)
  offset <- cv_offset(offset, n)
  pf <- cv_penalty(penalty.factor, colnames(x))
  # one column of folds per draw
  foldid <- as_foldids(foldid, nfolds, n, repeats, repeats_given)
  nfolds <- max(foldid)
  if (family == "binomial") for (r in seq_len(ncol(foldid))) check_classes(y, foldid[, r])
  if (ncol(foldid) == 1L && moments_apply(x, a)) {
    foldid <- foldid[, 1L]
    return(cv_moments(x, y, a, if (weighted) weights, offset, penalty.factor, foldid, center,
                      se, progress))
  }

  # centred on the (weighted) means of all rows: the centres use no
  # response, so the folds may share them
  ctr <- if (center && !is_sparse(x)) {
    v <- colSums(x * weights) / sum(weights)
    stats::setNames(v, colnames(x))
  }
  xc <- if (is.null(ctr)) x else copy_coding(x - rep(ctr, each = n), x)
  a[c("x", "xc", "y", "weights", "offset", "pf", "ctr", "foldid")] <-
    list(x, xc, y, weights, offset, pf, ctr, foldid)
  a$rare <- rare_inputs(x, a$min_support)
  sels <- select_all(a, progress)
  sel <- sels$all
  a$selections <- sels$folds
  design <- sel$design
  m <- predict(design, x, threads = threads)
  fit <- fit_lasso(m, y, weights, offset, sel$penalty, a$fam)
  a$gamma <- if (relax) c(0, 0.25, 0.5, 0.75, 1) else 1
  a$main_lambda <- sel$main_lambda
  a$main_converged <- sel$converged
  # a fold's selection does not depend on lambda, and a longer window goes
  # on from where the last one ended: each fold's result is its start. Each
  # fold of each draw of each window is signalled through progressr; the
  # steps of the windows the search does not reach are signalled at its end
  windows <- length(window_ends(length(fit$lambda), nlambda)) + 1L
  nfolds <- nfolds * ncol(foldid)
  bar <- block_progress(nfolds * windows, progress)
  ran <- 0L
  w <- fold_windows(fit, nlambda, function(lambda, done) {
    a$lambda <- lambda
    a$resume <- done
    ran <<- ran + 1L
    map_folds(a, nfolds, bar)
  })
  if (!is.null(bar) && ran < windows)
    bar("the rest of the path is not needed", amount = nfolds * (windows - ran))
  refit <- if (relax) relax_path(m, y, weights, offset, family, w$fit, threads = threads)
  a$lambda <- w$fit$lambda
  main <- list(b = sel$main, lambda = sel$main_lambda[length(sel$main_lambda)],
               inputs = colnames(x))
  cv_result(design, w$fit, refit, sel$penalty, w$folds, a, se, main)
}

# A fit of a formula's frame `ff` reads new rows through the formula, as
# predict() of an lm() takes them.
with_formula <- function(out, ff) {
  if (is.null(ff)) return(out)
  out$terms <- ff$terms
  out$formula_offset <- ff$formula_offset
  out
}

# The fit object from the final fit and the folds' held-out errors: the
# measure per lambda and gamma, and the rules' choices; beside them the
# main-effects lasso `main` (cv_main.R), the fit's model where its folds'
# error is lower than that of the rule's choice.
cv_result <- function(design, fit, refit, penalty, folds, a, se, main) {
  lambda <- a$lambda
  gamma <- a$gamma
  kept <- lapply(folds, `[[`, "kept")
  s <- fold_summary(folds)
  cvm <- s$cvm
  cvsd <- s$cvsd
  best <- which(cvm == min(cvm), arr.ind = TRUE)[1, ]
  one <- se_rule(cvm, cvsd, best, 1)
  chosen <- se_rule(cvm, cvsd, best, se)
  inter <- order_of(design) >= 2L
  nzero <- colSums(as.matrix(fit$beta[inter, , drop = FALSE] != 0))
  sparse <- sparse_rule(cvm, cvsd, best, se, nzero)
  warn_convergence(fit, folds, a)
  dr <- default_rule(a$fam$family)
  from <- if (dr$rule == "lambda.min") best else sparse
  paired <- paired_rule(folds, cvm, from, dr$paired, nzero)
  choice <- default_choice(a$fam$family)
  mr <- main_result(main, folds, design, fit, paired, dr$margin)
  if (mr$wins) choice <- "lambda.main"
  structure(list(design = design, fit = fit, lambda = lambda, cvm = cvm[, best[2]],
                 cvsd = cvsd[, best[2]], cvup = cvm[, best[2]] + cvsd[, best[2]],
                 cvlo = cvm[, best[2]] - cvsd[, best[2]], nzero = nzero,
                 lambda.min = lambda[best[1]], lambda.1se = lambda[one[1]],
                 lambda.se = lambda[chosen[1]], lambda.sparse = lambda[sparse[1]],
                 lambda.paired = lambda[paired[1]], se = se, se.paired = dr$paired,
                 gamma = gamma, gamma.min = gamma[best[2]], gamma.1se = gamma[one[2]],
                 gamma.se = gamma[chosen[2]], gamma.sparse = gamma[sparse[2]],
                 gamma.paired = gamma[paired[2]],
                 lambda.main = mr$lambda.main, gamma.main = mr$gamma.main, main = mr$main,
                 choice = choice,
                 relaxed = list(cvm = cvm, cvsd = cvsd), refit = refit, penalty = penalty,
                 folds = kept,
                 foldid = if (NCOL(a$foldid) == 1L) as.vector(a$foldid) else a$foldid,
                 family = a$fam$family, hierarchy = a$hier,
                 type.measure = a$type.measure, center = a$ctr,
                 name = measure_name(a$type.measure, a$fam$family)),
            class = "tessary_cv")
}

# One warning for every path of a fit that stopped at a lambda it could
# not fit to `thresh` within `maxit` passes: the path ends at the last
# lambda fitted, and the folds' errors hold its last model for the rest,
# as glmnet's paths end.
warn_convergence <- function(fit, folds, a) {
  fold_ok <- vapply(folds, function(f) f$converged %||% TRUE, NA)
  where <- c(if (!isTRUE(fit$converged %||% TRUE)) "the final path",
             if (!all(fold_ok)) sprintf("%d of %d folds", sum(!fold_ok), length(folds)),
             if (!isTRUE(a$main_converged %||% TRUE)) "the main-effects lasso")
  if (!length(where)) return(invisible())
  warn("the lasso did not converge in %s within maxit = %s passes to thresh = %g: %s ended at the last lambda it fitted; raise 'maxit' or 'thresh'",
       paste(where, collapse = " and "), format(a$fam$maxit %||% default_maxit, big.mark = ","),
       a$fam$thresh %||% default_thresh, if (length(where) > 1L) "each" else "it",
       .kind = "convergence")
}

# The data's columns keep their coding records (factors, dummies) through
# arithmetic.
copy_coding <- function(to, from) {
  # a matrix of numeric columns has none, and setting one copies `to`
  for (a in c("factors", "groups", "coding"))
    if (!is.null(attr(from, a)) || !is.null(attr(to, a))) attr(to, a) <- attr(from, a)
  to
}

fit_lasso <- function(m, y, weights, offset, penalty, fam, lambda = NULL, nobs = nrow(m),
                      start = NULL) {
  # the path ends where a model holds more terms than a third of the rows,
  # as the relaxed fit's refits do: such models chase the noise, and most
  # of a long path's time goes on them
  most <- floor(nobs / 3)
  if (!is.null(lambda)) return(lasso_path(m, y, weights, offset, penalty, fam, lambda, most, start))
  path <- lasso_path(m, y, weights, offset, penalty, fam, dfmax = min(most, ncol(m) + 1L),
                     nlambda = fam$nlambda, nobs = nobs)
  as_path(path, offset, nobs)
}

`%||%` <- function(a, b) if (is.null(a)) b else a
