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
                            nfolds = 10L, foldid = NULL, alpha = 1, weights = NULL,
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
  family <- one_of(family, "family")
  hier <- one_of(hierarchy, "hierarchy")
  type.measure <- cv_measure(one_of(type.measure, "type.measure"), family)
  # over blocks, a worker runs the threads it was given, else its own
  # share of cores (block_threads())
  threads_given <- !missing(threads)
  threads <- as_threads(threads)
  as_flag(relax, "relax")
  as_flag(standardize, "standardize")
  as_flag(center, "center")
  if (!is.numeric(se) || length(se) != 1L || is.na(se) || se < 0 || !is.finite(se))
    abort("'se' must be one number, 0 or more: how many standard errors the chosen model may lose")
  keep <- as_keep(keep)
  order <- as_order(order)
  if (!is.numeric(alpha) || length(alpha) != 1L || is.na(alpha) || alpha < 0 || alpha > 1)
    abort("'alpha' must be one number in [0, 1]")
  if (!is.numeric(nlambda) || length(nlambda) != 1L || is.na(nlambda) || nlambda < 2 ||
      nlambda != round(nlambda))
    abort("'nlambda' must be a whole number of lambdas, 2 or more")
  screen_args <- list(...)
  bad <- setdiff(names(screen_args), c("interaction_only", "columns", "with", "drop_constant",
                                       "strong_keep"))
  if (length(bad) || (length(screen_args) && is.null(names(screen_args))))
    abort("'...' takes the screening options interaction_only, columns, with, drop_constant and strong_keep; not %s",
          some(if (length(bad)) bad else "unnamed arguments"))
  strong_keep <- if (is.null(screen_args$strong_keep)) 1000 else as_keep(screen_args$strong_keep)
  screen_args$strong_keep <- NULL
  if (!is.numeric(thresh) || length(thresh) != 1L || is.na(thresh) || !(thresh > 0) ||
      !is.finite(thresh))
    abort("'thresh' must be one positive number: the lasso's convergence tolerance")
  if (!is.numeric(maxit) || length(maxit) != 1L || is.na(maxit) || maxit < 1 ||
      maxit != round(maxit) || maxit > .Machine$integer.max)
    abort("'maxit' must be a whole number of passes, 1 or more")
  fam <- list(family = family, alpha = alpha, standardize = standardize, nlambda = nlambda,
              thresh = as.double(thresh), maxit = as.integer(maxit))
  a <- list(keep = keep, order = order, fam = fam, hier = hier, strong_keep = strong_keep,
            screen_args = screen_args, threads = threads, relax = relax,
            type.measure = type.measure, worker_threads = if (threads_given) threads)
  if (blocks) {
    if (!is.null(exclude))
      abort("'exclude' leaves out columns of rows in memory: give the blocks without them")
    return(cv_blocks(x, response, a, weights, offset, penalty.factor, foldid, nfolds, center,
                     se, progress))
  }

  # factor and text columns coded once, with the levels of all the rows;
  # every fold's design keeps them, so predict() takes the same data frames
  x <- as_design(drop_columns(x, exclude), factors = NULL)
  n <- nrow(x)
  if (ncol(x) < 2L)
    abort("'x' has %d column%s: the main-effects lasso needs at least two", ncol(x),
          if (ncol(x) == 1L) "" else "s")
  check_input_names(colnames(x))
  bad <- if (is_sparse(x)) which(!is.finite(x@x)) else which(!is.finite(x))
  if (length(bad)) {
    col <- if (is_sparse(x)) findInterval(bad - 1, x@p, rightmost.closed = FALSE)
           else (bad - 1) %/% n + 1
    # a factor's dummies are NA where it is: named as the factor's column
    src <- colnames(x)
    g <- attr(x, "groups")
    if (!is.null(g)) src[g > 0L] <- names(attr(x, "factors"))[g[g > 0L]]
    bad <- unique(src[unique(col)])
    abort("'x' holds NA, NaN or infinite values in %s %s: remove or impute them before fitting",
          if (length(bad) > 1L) "columns" else "column", some(bad))
  }
  y <- cv_response(y, n, family)
  weights <- cv_weights(weights, n)
  offset <- cv_offset(offset, n)
  pf <- cv_penalty(penalty.factor, colnames(x))
  foldid <- as_foldid(foldid, nfolds, n)
  nfolds <- max(foldid)
  if (family == "binomial") check_classes(y, foldid)

  # centred on the (weighted) means of all rows: the centres use no
  # response, so the folds may share them
  ctr <- if (center && !is_sparse(x)) {
    v <- colSums(x * weights) / sum(weights)
    stats::setNames(v, colnames(x))
  }
  xc <- if (is.null(ctr)) x else copy_coding(x - rep(ctr, each = n), x)
  a[c("x", "xc", "y", "weights", "offset", "pf", "ctr", "foldid")] <-
    list(x, xc, y, weights, offset, pf, ctr, foldid)
  sel <- select_terms(a, seq_len(n))
  design <- sel$design
  m <- predict(design, x, threads = threads)
  fit <- fit_lasso(m, y, weights, offset, sel$penalty, fam)
  a$gamma <- if (relax) c(0, 0.25, 0.5, 0.75, 1) else 1
  a$main_lambda <- sel$main_lambda
  a$main_converged <- sel$converged
  # a fold's selection does not depend on lambda, and a longer window goes
  # on from where the last one ended: each fold's result is its start
  # each fold of each window signalled through progressr (a window the
  # search does not reach leaves its steps out)
  windows <- length(window_ends(length(fit$lambda), nlambda)) + 1L
  bar <- block_progress(nfolds * windows, progress)
  ran <- 0L
  w <- fold_windows(fit, nlambda, function(lambda, done) {
    a$lambda <- lambda
    a$resume <- done
    ran <<- ran + 1L
    map_folds(a, nfolds, bar)
  })
  if (!is.null(bar) && ran < windows) bar("the rest of the path is not needed", amount = nfolds * (windows - ran))
  refit <- if (relax) relax_path(m, y, weights, offset, family, w$fit)
  a$lambda <- w$fit$lambda
  out <- cv_result(design, w$fit, refit, sel$penalty, w$folds, a, se)
  if (!is.null(ff)) {
    # new rows go through the formula, as predict() of an lm() takes them
    out$terms <- ff$terms
    out$formula_offset <- ff$formula_offset
  }
  out
}

# The folds' errors over the first lambdas of the path, and over more of it
# only where the least error lies near the end of what was run: the tail of
# a path, whose models hold the most terms, costs the most to fit (at 100
# lambdas on 354 rows, the last 30 took three times as long as the first
# 70) and is seldom where the least error lies. `run(lambda, done)` gives
# the folds' results at those lambdas, `done` those of the last window.
# The errors at the lambdas of a window are those of the whole path (a
# path at given lambdas is fitted from the first on), so the choice is the
# whole path's unless the error, after `path_margin` lambdas above its
# least, comes lower still further on. The folds' results, and `fit` cut
# to the lambdas they scored.
fold_windows <- function(fit, nlambda, run) {
  lambda <- fit$lambda
  L <- length(lambda)
  ends <- window_ends(L, nlambda)
  done <- NULL
  for (K in c(ends, L)) {
    done <- run(lambda[seq_len(K)], done)
    if (K == L) break
    cvm <- fold_summary(done)$cvm
    if (which(cvm == min(cvm), arr.ind = TRUE)[1, 1] <= K - path_margin) break
  }
  list(fit = head_path(fit, K), folds = done)
}

# The windows' ends as shares of the path's lambdas, and how far inside a
# window its least error must lie.
path_windows <- c(0.4, 0.7)
path_margin <- 10L

# The ends of the windows before the whole path of L lambdas: a window
# that leaves too little of the path out saves less than a second one
# would cost, and one no longer than the margin cannot stop.
window_ends <- function(L, nlambda) {
  ends <- ceiling(path_windows * nlambda)
  ends[ends <= 0.8 * L & ends > path_margin]
}

# The first K lambdas of a glmnet path.
head_path <- function(fit, K) {
  if (K >= length(fit$lambda)) return(fit)
  k <- seq_len(K)
  fit$a0 <- fit$a0[k]
  fit$beta <- fit$beta[, k, drop = FALSE]
  fit$df <- fit$df[k]
  fit$lambda <- fit$lambda[k]
  fit$dev.ratio <- fit$dev.ratio[k]
  fit$dim <- dim(fit$beta)
  fit
}

# The folds' error per lambda and gamma, weighted by the held-out rows,
# and its standard error.
fold_summary <- function(folds) {
  nfolds <- length(folds)
  d <- dim(folds[[1]]$err)
  err <- matrix(unlist(lapply(folds, `[[`, "err")), ncol = nfolds)
  size <- vapply(folds, `[[`, 0, "size")
  share <- size / sum(size)
  # a fold whose held-out rows all weigh 0 counts for nothing, as in
  # cv.glmnet(), where its error is NaN and left out
  err[, size == 0] <- 0
  cvm <- drop(err %*% share)
  cvsd <- sqrt(drop((err - cvm)^2 %*% share) / (nfolds - 1))
  list(cvm = matrix(cvm, d[1], d[2]), cvsd = matrix(cvsd, d[1], d[2]))
}

# The fit object from the final fit and the folds' held-out errors: the
# measure per lambda and gamma, and the rules' choices.
cv_result <- function(design, fit, refit, penalty, folds, a, se) {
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
  structure(list(design = design, fit = fit, lambda = lambda, cvm = cvm[, best[2]],
                 cvsd = cvsd[, best[2]], cvup = cvm[, best[2]] + cvsd[, best[2]],
                 cvlo = cvm[, best[2]] - cvsd[, best[2]], nzero = nzero,
                 lambda.min = lambda[best[1]], lambda.1se = lambda[one[1]],
                 lambda.se = lambda[chosen[1]], lambda.sparse = lambda[sparse[1]], se = se,
                 gamma = gamma, gamma.min = gamma[best[2]], gamma.1se = gamma[one[2]],
                 gamma.se = gamma[chosen[2]], gamma.sparse = gamma[sparse[2]],
                 choice = default_choice(a$fam$family),
                 relaxed = list(cvm = cvm, cvsd = cvsd), refit = refit, penalty = penalty,
                 folds = kept, foldid = a$foldid, family = a$fam$family, hierarchy = a$hier,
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

# match.arg(), its error naming the user's call.
one_of <- function(arg, name) {
  choices <- eval(formals(sys.function(sys.parent()))[[name]])
  if (identical(arg, choices)) return(arg[1])
  if (!is.character(arg) || length(arg) != 1L || !arg %in% choices)
    abort("'%s' must be one of %s", name, paste0('"', choices, '"', collapse = ", "))
  arg
}

# The rule of `k` standard errors: the largest lambda with a blend whose
# error is within k standard errors of the least, and its best blend (k = 0
# is the minimum itself).
se_rule <- function(cvm, cvsd, best, k) {
  within <- within_se(cvm, cvsd, best, k)
  l <- min(which(apply(within, 1, any)))
  c(l, which.min(ifelse(within[l, ], cvm[l, ], Inf)))
}

# The blends whose error is within k standard errors of the least (at
# `best`).
within_se <- function(cvm, cvsd, best, k) cvm <= cvm[best[1], best[2]] + k * cvsd[best[1], best[2]]

# The rule of fewest interactions: of the blends within k standard errors
# of the least error, those whose lambda holds the fewest interactions, and
# of these the one of least error. Unlike se_rule(), it does not move to a
# larger lambda for the main effects' sake: where the interactions tie (as
# where the best model has none), the main effects are those of the least
# error.
sparse_rule <- function(cvm, cvsd, best, k, nzero) {
  within <- within_se(cvm, cvsd, best, k)
  nz <- matrix(nzero, nrow(cvm), ncol(cvm))
  cand <- which(within & nz == min(nz[within]), arr.ind = TRUE)
  cand[which.min(cvm[cand]), ]
}

# The model predict() and coef() give unless told otherwise. For a binary
# response the held-out deviance is flat over many models, and the least
# lies where even the best model of the path on new rows holds false
# interactions (bench/path_best.R: 0.27 of them, against at most 0.09 for
# the Gaussian settings, whose least error is where the path is clean):
# there, the fewest interactions within `se` standard errors. So for
# counts, whose least deviance kept 0.23 false interactions over 40
# replicates of the benchmark's count simulation (so, 0.17, for an error
# 0.008 higher and 0.06 fewer of the true ones found).
default_choice <- function(family) if (family == "gaussian") "lambda.min" else "lambda.sparse"

# Every fold's selection and path, on the future workers of the user's
# plan() when the future package is there (the same numbers under any
# plan: nothing in a fold draws random numbers, and a thread count changes
# no result). A sequential plan would run them here, one after another, as
# lapply() does, at the cost of a future's set-up: a third of a small
# fit's time.
map_folds <- function(a, nfolds, progress = NULL) {
  if (plan_set() && !sequential_plan())
    return(run_blocks(as.list(seq_len(nfolds)), fold_path, args = a, progress = progress,
                      what = "fold"))
  lapply(seq_len(nfolds), function(f) {
    out <- fold_path(f, f, a)
    if (!is.null(progress)) progress(sprintf("fold %d", f))
    out
  })
}

sequential_plan <- function() inherits(future::plan(), "sequential")

# Whether the user may have chosen a plan: one is set through the future
# package (loaded then) or its option or environment variable. Loading
# future only to learn that nobody did took longer than a small fit.
plan_set <- function()
  (isNamespaceLoaded("future") || !is.null(getOption("future.plan")) ||
     nzchar(Sys.getenv("R_FUTURE_PLAN"))) && requireNamespace("future", quietly = TRUE)

# One fold: the whole selection on its training rows (or, going on from a
# shorter window of the path, `a$resume`, the one it made there and the
# matrices of its rows where they are small), its path at the fit's
# lambdas, and the held-out rows' error at each lambda and gamma.
fold_path <- function(f, k, a) {
  test <- which(a$foldid == f)
  train <- which(a$foldid != f)
  last <- a$resume[[f]]
  s <- if (is.null(last)) select_terms(a, train, a$main_lambda) else last$selection
  # a column binary on a fold's training rows may take a third value on
  # its held-out rows: the fit chose those rows itself, so it says nothing
  columns <- function(rows)
    withCallingHandlers(predict(s$design, copy_coding(a$x[rows, , drop = FALSE], a$x),
                                threads = a$threads),
                        tessary_warning_new_values = function(w) invokeRestart("muffleWarning"))
  m <- last$m %||% {
    # one design's columns of all the fold's rows, split: its rows' columns
    # are their own, whatever rows come with them
    both <- columns(c(train, test))
    k <- seq_along(train)
    list(train = both[k, , drop = FALSE], test = both[-k, , drop = FALSE])
  }
  out <- path_errors(m$train, a$y[train], a$weights[train], a$offset[train],
                     m$test, a$y[test], a$weights[test], a$offset[test],
                     s$penalty, s$design, a, resume = last)
  out$selection <- s
  out$converged <- out$converged && s$converged
  if (as.double(nrow(a$x)) * length(s$design) <= keep_matrices) out$m <- m
  out
}

# The most elements of a fold's matrices kept for its next window.
keep_matrices <- 2^20

# A fold's path at the fit's lambdas on its training rows, and the held-out
# rows' error at each lambda and gamma. `nobs` is the training rows' count
# (rows given by their moments are fewer). Going on from a shorter window
# (`resume`, that window's result), the path starts from its last model
# and only the new lambdas are fitted.
path_errors <- function(mtr, ytr, wtr, otr, mte, yte, wte, ote, penalty, design, a,
                        nobs = nrow(mtr), resume = NULL) {
  family <- a$fam$family
  K0 <- NROW(resume$err)
  new <- seq_len(length(a$lambda) - K0) + K0
  converged <- resume$converged %||% TRUE
  if (isTRUE(resume$stopped)) {
    # a fold's path may stop early; its last model stands for the rest
    err <- resume$err[rep(K0, length(new)), , drop = FALSE]
    state <- resume$state
    stopped <- TRUE
  } else {
    g <- fit_lasso(mtr, ytr, wtr, otr, penalty, a$fam, a$lambda[new], nobs, start = resume$state)
    converged <- converged && g$converged
    L <- length(g$lambda)
    if (!L) {
      if (!K0) abort("the lasso path of a fold did not converge at its first lambda")
      err <- resume$err[rep(K0, length(new)), , drop = FALSE]
      state <- resume$state
    } else {
      rg <- if (a$relax) relax_path(mtr, ytr, wtr, otr, family, g)
      at <- pmin(seq_along(new), L)
      # the blend's linear predictor is the blend of the lasso's and the refit's
      lasso <- relax_link(g, NULL, mte, at, 1, ote)
      refit <- if (!is.null(rg)) relax_link(g, rg, mte, at, 0, ote)
      # every blend's predictions side by side, scored at once
      eta <- do.call(cbind, lapply(a$gamma, function(gm)
        if (gm == 1) lasso else gm * lasso + (1 - gm) * refit))
      err <- matrix(fold_error(link_inverse(eta, family), yte, wte, family, a$type.measure),
                    length(new))
      state <- list(beta = path_beta(g$beta, L)[, 1], a0 = as.vector(g$a0)[L])
    }
    stopped <- L < length(new)
  }
  list(err = rbind(resume$err, matrix(err, length(new))), size = sum(wte),
       kept = interaction_terms(design), state = state, stopped = stopped,
       converged = converged)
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
  as_glmnet(path, fam$family, offset, nobs)
}

# One selection on the given rows: the main-effects lasso, its residuals,
# the candidate interactions screened on them, and each term's penalty
# factor (the user's for the main effects).
select_terms <- function(a, rows, main_lambda = NULL) {
  fam <- a$fam
  hier <- a$hier
  screen_args <- a$screen_args
  xr <- copy_coding(a$xc[rows, , drop = FALSE], a$xc)
  yr <- a$y[rows]
  wr <- a$weights[rows]
  or <- a$offset[rows]
  main <- main_effects(xr, yr, wr, or, a, main_lambda, (a$foldid[rows] - 1L) %% 5L + 1L)
  b <- main$b[-1]
  eta <- main$b[1] + as.vector(xr %*% b)
  if (!is.null(or)) eta <- eta + or
  r <- switch(fam$family,
              gaussian = yr - eta,
              binomial = {
                mu <- stats::plogis(eta)
                (yr - mu) / sqrt(pmax(mu * (1 - mu), 1e-6))
              },
              poisson = {
                mu <- exp(eta)
                (yr - mu) / sqrt(pmax(mu, 1e-6))
              })
  weighted <- any(wr != 1)
  units <- input_units(xr)
  active <- which(units %in% units[b != 0])
  # residuals of a perfect fit leave nothing to screen for
  flat <- all(r == r[1])
  rr <- if (flat) seq_along(r) else r
  screen <- function(k, ...) {
    sa <- c(list(xr, rr, keep = if (flat) 0 else k, order = a$order, threads = a$threads),
            screen_args)
    extra <- list(...)
    sa[names(extra)] <- extra
    # weighted rows: the same ranking, by weighted correlation
    if (weighted) return(do.call(screen_weighted, c(sa, list(w = wr))))
    do.call(screen_interactions, c(sa, list(center = TRUE)))
  }
  # the screenings' designs are of the same inputs: their terms united
  parts <- lapply(screen_tasks(a, active, xr), function(tk)
    screen(tk$keep, columns = tk$columns, with = tk$with))
  d <- if (length(parts) == 1L) parts[[1]] else join_designs(parts)
  d <- with_coding(d, .subset2(d, "coding"), a$ctr)
  list(design = d, penalty = term_penalty(d, units, active, a$pf, a$order),
       main_lambda = main$path, converged = main$converged)
}

# The screenings of one selection, each its keep, columns and with: the
# best `keep` products of any inputs (under weak hierarchy, of a kept main
# effect with any; none without one, and none under strong hierarchy), and
# the products of the kept main effects, at most `strong_keep` of them.
screen_tasks <- function(a, active, x) {
  sa <- a$screen_args
  with <- if (a$hier == "weak") kept_within(active, sa$with, x, "with")
  tasks <- list(list(keep = if (a$hier == "strong" || (a$hier == "weak" && !length(with))) 0
                            else a$keep,
                     columns = sa$columns, with = if (length(with)) with else sa$with))
  if (length(active) && a$strong_keep > 0) {
    cols <- kept_within(active, sa$columns, x, "columns")
    if (length(cols)) tasks[[2]] <- list(keep = a$strong_keep, columns = cols, with = sa$with)
  }
  tasks
}

# The main-effects lasso on some rows: on all of them, lambda from 5 folds
# made of the fit's own folds (`inner`), so that a given foldid makes the
# whole procedure reproducible; in a fold, the same lambda on the fold's
# rows (one number chosen on all rows, as a fit's lambda sequence is; the
# terms are the fold's own), reached along the all-rows path's lambdas
# above it (`main_lambda`, ending with it). That path and the
# coefficients at its end (the intercept first).
main_effects <- function(xr, yr, wr, or, a, main_lambda, inner, nobs = nrow(xr)) {
  fam <- a$fam
  if (!is.null(main_lambda)) {
    main <- lasso_path(xr, yr, wr, or, a$pf, fam, main_lambda)
    last <- length(main$lambda)
    if (!last) abort("the main-effects lasso of a fold did not converge at its first lambda: raise 'maxit' or 'thresh'")
    return(list(path = main_lambda, b = c(as.vector(main$a0)[last], path_beta(main$beta, last)),
                converged = main$converged))
  }
  main <- lasso_path(xr, yr, wr, or, a$pf, fam, nobs = nobs)
  if (!length(main$lambda))
    abort("the main-effects lasso did not converge at its first lambda: raise 'maxit' or 'thresh'")
  inner <- inner_lambda(main$lambda, xr, yr, wr, or, a, inner)
  at <- inner$lambda
  list(path = c(main$lambda[main$lambda > at], at), b = path_at(main, at),
       converged = main$converged && inner$converged)
}

# The lambda of least error over the inner folds, as cv.glmnet() chooses
# it: each fold's path at the all-rows path's lambdas, its held-out rows'
# squared error or deviance, and the largest lambda of least weighted mean.
inner_lambda <- function(lambda, xr, yr, wr, or, a, inner) {
  family <- a$fam$family
  measure <- if (family == "gaussian") "mse" else "deviance"
  err <- 0
  converged <- TRUE
  for (k in sort(unique(inner))) {
    tr <- inner != k
    te <- !tr
    g <- lasso_path(xr[tr, , drop = FALSE], yr[tr], wr[tr], or[tr], a$pf, a$fam, lambda)
    converged <- converged && g$converged
    if (!length(g$lambda))
      abort("the main-effects lasso of an inner fold did not converge at its first lambda: raise 'maxit' or 'thresh'")
    # a fold's path may stop early; its last model stands for the rest
    at <- pmin(seq_along(lambda), length(g$lambda))
    eta <- relax_link(g, NULL, xr[te, , drop = FALSE], at, 1, or[te])
    err <- err + fold_error(link_inverse(eta, family), yr[te], wr[te], family, measure) * sum(wr[te])
  }
  list(lambda = max(lambda[err <= min(err)]), converged = converged)
}

# A glmnet path's intercept and coefficients at one lambda `s`, linear in
# lambda between its neighbours on the path, in the arithmetic of
# coef(fit, s = s, exact = FALSE) (the same numbers), from the two columns
# path_beta() reads: glmnet's own goes through sparse-matrix products that
# took a tenth of a fit's time.
path_at <- function(fit, s) {
  lambda <- fit$lambda
  k <- length(lambda)
  if (k == 1L) {
    left <- right <- 1L
    frac <- 1
  } else {
    frac <- (lambda[1] - s) / (lambda[1] - lambda[k])
    rel <- (lambda[1] - lambda) / (lambda[1] - lambda[k])
    frac <- min(max(frac, min(rel)), max(rel))
    coord <- stats::approx(rel, seq_along(rel), frac)$y
    left <- floor(coord)
    right <- ceiling(coord)
    frac <- (frac - rel[right]) / (rel[left] - rel[right])
    if (left == right || abs(rel[left] - rel[right]) < .Machine$double.eps) frac <- 1
  }
  b <- rbind(as.vector(fit$a0)[c(left, right)], path_beta(fit$beta, c(left, right)))
  as.vector(b[, 1] * frac + b[, 2] * (1 - frac))
}

# Screening of weighted rows: every candidate's column built, block by
# block of columns, and ranked by its weighted correlation with y (a row
# of weight 2 counts as two rows). The candidates are those the term rule
# gives for the options.
screen_weighted <- function(x, y, keep, order, threads, w, interaction_only = FALSE,
                            columns = NULL, with = NULL, drop_constant = FALSE) {
  all <- interaction_design(x, order = order, interaction_only = interaction_only,
                            columns = columns, with = with, drop_constant = drop_constant,
                            threads = threads)
  inter <- which(order_of(all) >= 2L)
  sw <- sum(w)
  yc <- y - sum(w * y) / sw
  sy <- sqrt(sum(w * yc^2))
  score <- numeric(length(inter))
  for (b in split(seq_along(inter), (seq_along(inter) - 1L) %/% 4096L)) {
    z <- predict(all[inter[b]], x, threads = threads)
    zc <- z - rep(colSums(z * w) / sw, each = nrow(z))
    v <- colSums(zc^2 * w)
    sc <- colSums(zc * (w * yc)) / sqrt(v) / sy
    sc[!(v > 1e-12 * colSums(z^2 * w)) | !is.finite(sc)] <- 0
    score[b] <- sc
  }
  top <- utils::head(order(-abs(score), seq_along(score)), min(keep, length(score)))
  top <- top[score[top] != 0]
  main <- which(order_of(all) == 1L)
  d <- all[c(main, inter[sort(top)])]
  d$score <- c(rep(NA_real_, length(main)), score[sort(top)])
  d$full <- FALSE
  d
}

# The hierarchy's units: a factor's dummies are one, every other input is
# its own.
input_units <- function(x) {
  g <- attr(x, "groups")
  u <- seq_len(ncol(x))
  if (!is.null(g)) u[g > 0L] <- ncol(x) + g[g > 0L]
  u
}

# The names of the kept columns that the user's selection `sel` (of the
# screening option `arg`) allows: all of them when there is none.
kept_within <- function(active, sel, x, arg) {
  if (is.null(sel)) return(colnames(x)[active])
  w <- colnames(x)[column_mask(sel, colnames(x), arg, attr(x, "factors"), attr(x, "groups"))]
  intersect(colnames(x)[active], w)
}

# Penalty factors: the user's for the main effects; for an interaction, by
# its kind (all, some or none of its inputs kept by the main-effects fit),
# log(terms of that kind) / log(main effects). The largest of M null
# columns correlates with noise as sqrt(2 log(M) / n), and the screened
# ones were chosen as the largest on these very rows, which inflates them
# once more: the square of the ratio of the noise levels (the square root
# of it let the best of 5,000 noise products into binomial fits, measured
# by bench/models.R). Never below 1.25 (interaction_floor): where few of
# many inputs are kept, their products counted fewer than the main effects
# and were cheaper than a main effect, and where columns correlate the
# products of two true main effects entered as terms of their own (at
# rho = 0.5, an interaction FDR of 0.22-0.23; at 1.25, 0.11-0.17, the
# errors relative to the oracle moved by -0.010 to +0.019 and the real data
# sets' by -1.5 to +3.1 %).
term_penalty <- function(d, units, active, pf, order) {
  t <- .subset2(d, "terms")
  ord <- term_orders(t)
  p <- length(unique(units))
  a <- length(unique(units[active]))
  choose_k <- function(m, k) if (m <= 0) 0 else choose(m + k - 1, k)
  ks <- 2:max(2L, order)
  total <- sum(vapply(ks, function(k) choose_k(p, k), 0))
  strong <- sum(vapply(ks, function(k) choose_k(a, k), 0))
  none <- sum(vapply(ks, function(k) choose_k(p - a, k), 0))
  count <- c(strong = strong, weak = total - strong - none, none = none)
  level <- pmax(interaction_floor, log(pmax(count, 2)) / log(max(p, 2)))
  inA <- units %in% units[active]
  # per term, how many of its factors are kept, of how many
  f <- cbind(t$i, t$j, t$k)
  kept <- rowSums(matrix(inA[f], nrow(f)), na.rm = TRUE)
  kind <- ifelse(kept == rowSums(!is.na(f)), 1L, ifelse(kept > 0, 2L, 3L))
  out <- ifelse(ord == 1L, pf[pmax(t$i, 1L)], level[kind])
  stats::setNames(out, names(d))
}

# The least penalty factor of an interaction: a quarter more than a main
# effect's.
interaction_floor <- 1.25

interaction_terms <- function(d) names(d)[order_of(d) >= 2L]

order_of <- function(d) term_orders(.subset2(d, "terms"))

cv_response <- function(y, n, family) {
  if (family == "poisson") {
    y <- as_response(y, n)
    if (any(y < 0)) abort("'y' must hold counts, 0 or more, for family = \"poisson\"")
    return(y)
  }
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

# Per lambda: the held-out rows' weighted mean loss.
fold_error <- function(pred, y, w, family, measure) {
  loss <- switch(measure,
                 mse = (pred - y)^2,
                 mae = abs(pred - y),
                 class = (pred > 0.5) != (y > 0.5),
                 deviance = switch(family,
                   gaussian = (pred - y)^2,
                   binomial = {
                     p <- pmin(pmax(pred, 1e-5), 1 - 1e-5)
                     -2 * (y * log(p) + (1 - y) * log(1 - p))
                   },
                   poisson = {
                     mu <- pmax(pred, 1e-10)
                     2 * (ifelse(y > 0, y * log(y), 0) - y * log(mu) - (y - mu))
                   }))
  # rows that all weigh 0 have no error (the caller weighs it by 0)
  if (!(sum(w) > 0)) return(numeric(NCOL(loss)))
  colSums(loss * w) / sum(w)
}

cv_measure <- function(m, family) {
  if (m == "default") return(if (family == "gaussian") "mse" else "deviance")
  if (m == "class" && family != "binomial")
    abort("type.measure = \"class\" is for family = \"binomial\"")
  m
}

measure_name <- function(m, family)
  switch(m, mse = "Mean-squared error", mae = "Mean absolute error",
         class = "Misclassification error",
         deviance = switch(family, gaussian = "Mean-squared error",
                           binomial = "Binomial deviance", poisson = "Poisson deviance"))

cv_weights <- function(w, n) {
  if (is.null(w)) return(rep(1, n))
  if (!is.numeric(w) || length(w) != n || anyNA(w) || any(!is.finite(w)) || any(w < 0) || !any(w > 0))
    abort("'weights' must be %d non-negative numbers, one per row, not all 0", n)
  as.double(w)
}

cv_offset <- function(o, n) {
  if (is.null(o)) return(NULL)
  if (!is.numeric(o) || length(o) != n || any(!is.finite(o)))
    abort("'offset' must be %d finite numbers, one per row", n)
  as.double(o)
}

# One factor per column of x (a factor's dummies each), by position or by
# name; 0 keeps a main effect in every model.
cv_penalty <- function(pf, inputs) {
  p <- length(inputs)
  if (is.null(pf)) return(rep(1, p))
  if (!is.numeric(pf) || anyNA(pf) || any(pf < 0) || any(!is.finite(pf)))
    abort("'penalty.factor' must hold non-negative finite numbers")
  if (!is.null(names(pf))) {
    bad <- setdiff(names(pf), inputs)
    if (length(bad)) abort("'penalty.factor' names columns 'x' lacks: %s", some(bad))
    out <- rep(1, p)
    out[match(names(pf), inputs)] <- pf
  } else {
    if (length(pf) != p)
      abort("'penalty.factor' must give each of the %d columns of 'x' a factor (or name them)", p)
    out <- as.double(pf)
  }
  # the main-effects lasso chooses its lambda among penalised columns
  if (!any(out > 0))
    abort("'penalty.factor' keeps every column of 'x' in every model: the main-effects lasso needs at least one penalised column to choose its lambda by")
  out
}

# lambda and the blend of the refit (gamma) a choice stands for: a rule's
# pair, or the given lambda values with the given gamma (the lasso itself
# when there is none).
cv_lambda <- function(object, s = NULL, gamma = NULL) {
  if (!is.null(gamma) && (!is.numeric(gamma) || length(gamma) != 1L || is.na(gamma) ||
                          gamma < 0 || gamma > 1))
    abort("'gamma' must be one number in [0, 1]: 1 for the lasso, 0 for the refit")
  s <- s %||% choice_of(object)
  if (is.character(s)) {
    if (length(s) != 1L || !s %in% rule_names)
      abort("'s' must be %s or values of lambda", rule_list())
    g <- if (is.null(gamma)) object[[sub("lambda", "gamma", s)]] else gamma
    return(list(s = object[[s]], gamma = g %||% 1))
  }
  if (!is.numeric(s) || !length(s) || anyNA(s) || any(s < 0))
    abort("'s' must be %s or values of lambda", rule_list())
  list(s = s, gamma = gamma %||% 1)
}

# The rules, by the suffix of their lambda.* and gamma.* in a fit.
rule_suffixes <- c("min", "se", "1se", "sparse")
rule_names <- paste0("lambda.", rule_suffixes)
rule_list <- function() paste0('"', rule_names, '"', collapse = ", ")

# The fit's own choice (a fit saved before there was one: lambda.min).
choice_of <- function(object) object$choice %||% "lambda.min"

`%||%` <- function(a, b) if (is.null(a)) b else a

predict.tessary_cv <- function(object, newx, s = NULL, type = c("link", "response"),
                               threads = default_threads(), newdata, gamma = NULL,
                               newoffset = NULL, ...) {
  # newx as glmnet's predict() calls it; newdata as a design's predict()
  if (missing(newx) && !missing(newdata)) newx <- newdata
  if (missing(newx)) abort("'newx' is needed")
  type <- match.arg(type)
  if (is_block_list(newx))
    return(cv_predict_blocks(object, newx, list(s = s, type = type, gamma = gamma),
                             if (!missing(threads)) as_threads(threads)))
  at <- cv_lambda(object, s, gamma)
  if (!is.null(object$terms)) {
    r <- formula_rows(object$terms, if (is.matrix(newx)) as.data.frame(newx) else newx)
    newx <- r$x
    # the formula's offset() terms, read from the new rows
    if (isTRUE(object$formula_offset))
      newoffset <- if (is.null(newoffset)) r$offset else r$offset + newoffset
  }
  offset <- isTRUE(object$fit$offset)
  if (offset && is.null(newoffset)) abort("the fit has an offset: give the new rows' as 'newoffset'")
  check_design(object$design)
  m <- design_columns(object$design, newx, "'newx'", threads = as_threads(threads))
  # no rows: no predictions (glmnet's predict() warns on them)
  if (!nrow(m)) return(matrix(numeric(), 0L, length(at$s), dimnames = list(NULL, paste0("s", seq_along(at$s)))))
  if (at$gamma == 1 || is.null(object$refit)) {
    args <- list(object$fit, m, s = at$s, type = type)
    if (offset) args$newoffset <- newoffset
    return(do.call(stats::predict, args))
  }
  eta <- relax_link(object$fit, object$refit, m, path_index(object$lambda, at$s), at$gamma,
                    if (offset) newoffset)
  colnames(eta) <- paste0("s", seq_along(at$s))
  if (type == "response") eta[] <- link_inverse(eta, object$family)
  eta
}

coef.tessary_cv <- function(object, s = NULL, gamma = NULL, ...) {
  at <- cv_lambda(object, s, gamma)
  if (at$gamma == 1 || is.null(object$refit)) return(stats::coef(object$fit, s = at$s))
  b <- relax_coef(object$fit, object$refit, path_index(object$lambda, at$s), at$gamma)
  dimnames(b) <- list(c("(Intercept)", rownames(object$fit$beta)), paste0("s", seq_along(at$s)))
  Matrix::Matrix(b, sparse = TRUE)
}

# The rules' choices: path position, gamma, its place among the gammas,
# the measure with its standard error, and the terms in the model.
rule_table <- function(x) {
  rules <- fit_rules(x)
  at <- match(unlist(x[paste0("lambda.", rules)]), x$lambda)
  g <- unlist(x[paste0("gamma.", rules)])
  k <- match(g, x$gamma)
  main <- order_of(x$design) == 1L
  data.frame(lambda = x$lambda[at], gamma = g,
             measure = x$relaxed$cvm[cbind(at, k)], se = x$relaxed$cvsd[cbind(at, k)],
             main = colSums(as.matrix(x$fit$beta[main, at, drop = FALSE] != 0)),
             interactions = unname(x$nzero[at]),
             row.names = rules)
}

# The rules a fit holds (one saved before the rule of fewest interactions
# holds three).
fit_rules <- function(x) if (is.null(x$lambda.sparse)) rule_suffixes[1:3] else rule_suffixes

# The model's terms and their parents on the raw inputs, as formula() of a
# design writes them: a product of centred inputs is one of raw inputs
# plus its parents, so the terms' closure spans the model.
formula.tessary_cv <- function(x, s = NULL, gamma = NULL, ...) {
  b <- stats::coef(x, s = s, gamma = gamma)[-1, 1]
  d <- x$design
  t <- lapply(.subset2(d, "terms"), `[`, which(b != 0))
  if (!length(t$i)) return(stats::as.formula("~ 0", env = globalenv()))
  # model.matrix() codes a factor in a term with all its dummies: a term
  # with one dummy comes with its siblings
  groups <- .subset2(d, "groups")
  t <- factor_siblings(t, groups)
  closed <- design_order(t$i, t$j, t$k)$terms
  raw <- new_design(.subset2(d, "inputs"), .subset2(d, "classes"), .subset2(d, "options"),
                    closed, full = FALSE, factors = .subset2(d, "factors"), groups = groups,
                    values = .subset2(d, "values"))
  raw <- with_coding(raw, .subset2(d, "coding"))
  stats::formula(hierarchy(raw))
}

# "1 main effect", "2 main effects".
count_of <- function(k, what) sprintf("%d %s%s", k, what, if (k == 1L) "" else "s")

print.tessary_cv <- function(x, ...) {
  d <- x$design
  cat(sprintf("<tessary_cv> %s %slasso over %s and %s (hierarchy \"%s\"), %d folds\n",
              x$family, if (length(x$gamma) > 1L) "relaxed " else "",
              count_of(sum(order_of(d) == 1L), "main effect"),
              count_of(sum(order_of(d) >= 2L), "candidate interaction"), x$hierarchy,
              length(x$folds)))
  tab <- rule_table(x)
  tab[c("lambda", "measure", "se")] <- lapply(tab[c("lambda", "measure", "se")], signif, 4)
  names(tab)[3] <- x$name
  print(tab)
  cat(sprintf("se and sparse: within %g standard errors of the least; predict() and coef() use s = \"%s\" unless told otherwise\n",
              x$se, choice_of(x)))
  invisible(x)
}

# The rules' lambdas for a plot: one line per distinct lambda, labelled by
# the rules that chose it, the fit's own choice marked.
rule_lines <- function(x) {
  rules <- fit_rules(x)
  lam <- unlist(x[paste0("lambda.", rules)], use.names = FALSE)
  at <- unique(lam)
  chosen <- x[[choice_of(x)]]
  label <- vapply(at, function(l) paste(rules[lam == l], collapse = ", "), "")
  used <- at == chosen
  label[used] <- paste0(label[used], " (predict() and coef())")
  data.frame(lambda = at, label = label, used = used, stringsAsFactors = FALSE)
}

plot.tessary_cv <- function(x, sign.lambda = 1, ...) {
  ll <- sign.lambda * log(x$lambda)
  graphics::plot(ll, x$cvm, ylim = range(x$cvup, x$cvlo),
                 xlab = if (sign.lambda > 0) "Log(lambda)" else "-Log(lambda)",
                 ylab = x$name, type = "n", ...)
  graphics::segments(ll, x$cvlo, ll, x$cvup, col = "darkgrey")
  graphics::points(ll, x$cvm, pch = 20, col = "red")
  # the rules' lambdas, the fit's own choice bold and blue, the others
  # dotted; rules that choose one lambda share its line
  r <- rule_lines(x)
  col <- ifelse(r$used, "blue", "grey30")
  lty <- ifelse(r$used, 1, 3)
  lwd <- ifelse(r$used, 2, 1)
  graphics::abline(v = sign.lambda * log(r$lambda), col = col, lty = lty, lwd = lwd)
  graphics::legend("topleft", legend = r$label, col = col, lty = lty, lwd = lwd, bty = "n",
                   cex = 0.8, inset = c(0.01, 0.01))
  graphics::axis(3, at = ll, labels = x$nzero, tick = FALSE, line = 0)
  graphics::mtext("interactions in the model", side = 3, line = 2, cex = 0.8)
  invisible(x)
}

# The same as a ggplot (ggplot2, a suggested package), for users of
# tidymodels' autoplot().
autoplot.tessary_cv <- function(object, sign.lambda = 1, ...) {
  need("ggplot2", "autoplot() of a fit")
  d <- data.frame(x = sign.lambda * log(object$lambda), cvm = object$cvm, lo = object$cvlo,
                  up = object$cvup, nzero = object$nzero)
  r <- rule_lines(object)
  r$x <- sign.lambda * log(r$lambda)
  ggplot2::ggplot(d, ggplot2::aes(.data$x, .data$cvm)) +
    ggplot2::geom_errorbar(ggplot2::aes(ymin = .data$lo, ymax = .data$up), colour = "darkgrey",
                           width = 0) +
    ggplot2::geom_point(colour = "red") +
    ggplot2::geom_vline(data = r, ggplot2::aes(xintercept = .data$x, linetype = .data$label,
                                               linewidth = .data$used)) +
    ggplot2::scale_linewidth_manual(values = c(`FALSE` = 0.4, `TRUE` = 1), guide = "none") +
    ggplot2::labs(x = if (sign.lambda > 0) "Log(lambda)" else "-Log(lambda)", y = object$name,
                  linetype = "rule") +
    ggplot2::theme(legend.position = "top")
}

# The fit's terms at one lambda in the broom convention: each term of the
# design with its coefficient, its order, its parents and the share of the
# folds whose screening kept it (main effects are in every fold).
tidy.tessary_cv <- function(x, s = NULL, gamma = NULL, ...) {
  b <- stats::coef(x, s = s, gamma = gamma)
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
  tab <- rule_table(x)
  out <- data.frame(family = x$family, nobs = length(x$foldid), nfolds = length(x$folds),
                    se = x$se, candidates = length(x$design), stringsAsFactors = FALSE)
  for (r in seq_len(nrow(tab))) {
    sfx <- rownames(tab)[r]
    v <- list(tab$lambda[r], tab$gamma[r], tab$measure[r], tab$main[r], tab$interactions[r])
    names(v) <- paste0(c("lambda.", "gamma.", "measure.", "main.", "interactions."), sfx)
    out <- cbind(out, as.data.frame(v))
  }
  if (requireNamespace("tibble", quietly = TRUE)) out <- tibble::as_tibble(out)
  out
}

# The model at one lambda: its non-zero terms with their coefficients, how
# often the folds' screening kept them and, for an interaction, how many of
# its parents are in the model too ("strong": all, "weak": some, "none").
summary.tessary_cv <- function(object, s = NULL, gamma = NULL, ...) {
  td <- tidy.tessary_cv(object, s = s, gamma = gamma)
  td <- as.data.frame(td[td$estimate != 0 & td$term != "(Intercept)", , drop = FALSE])
  inside <- vapply(td$parents, function(p) if (!length(p)) NA_real_ else mean(p %in% td$term), 0)
  td$hierarchy <- ifelse(is.na(inside), "", ifelse(inside == 1, "strong",
                                                   ifelse(inside > 0, "weak", "none")))
  td$parents <- NULL
  at <- cv_lambda(object, s, gamma)
  structure(list(terms = td, lambda = at$s, gamma = at$gamma, s = s %||% choice_of(object),
                 family = object$family,
                 measure = object$cvm[match(at$s, object$lambda)],
                 name = object$name),
            class = "summary.tessary_cv")
}

print.summary.tessary_cv <- function(x, ...) {
  t <- x$terms
  cat(sprintf("%s model at %s (lambda %.4g, gamma %.3g, %s %.4g): %s, %s\n",
              x$family, if (is.character(x$s)) x$s else "lambda", x$lambda[1], x$gamma[1], x$name,
              x$measure[1], count_of(sum(t$order == 1L), "main effect"),
              count_of(sum(t$order >= 2L), "interaction")))
  if (nrow(t)) {
    t$estimate <- signif(t$estimate, 4)
    t$folds <- round(t$folds, 2)
    print(t, row.names = FALSE)
  }
  invisible(x)
}
