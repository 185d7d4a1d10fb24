# The folds of a fit: each fold's whole selection and path on its training
# rows, run on the workers of the user's plan, its held-out rows' errors
# at each lambda and blend, and the windows of the path they score.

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

# The folds' error per lambda and gamma, weighted by the held-out rows,
# and its standard error; of several draws of folds, the mean of each
# draw's (the draws' folds share their rows: pooled as one set of folds,
# their standard error would be too small).
fold_summary <- function(folds) {
  draw <- vapply(folds, function(f) f$draw %||% 1L, 1L)
  parts <- lapply(split(folds, draw), draw_summary)
  list(cvm = Reduce(`+`, lapply(parts, `[[`, "cvm")) / length(parts),
       cvsd = Reduce(`+`, lapply(parts, `[[`, "cvsd")) / length(parts))
}

draw_summary <- function(folds) {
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

# Every fold's selection and path (of every draw of folds: `nfolds` counts
# them all), on the future workers of the user's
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

# One fold `t` (of the folds of every draw, draw by draw): the whole
# selection on its training rows (or, going on from a shorter window of
# the path, `a$resume`, the one it made there and the matrices of its rows
# where they are small), its path at the fit's lambdas, and the held-out
# rows' error at each lambda and gamma.
fold_path <- function(t, k, a) {
  # on a worker of a plan, the threads the call named, else the worker's
  # share of cores (block_threads()), for its screening and its paths
  if (!is.null(a$.caller) && Sys.getpid() != a$.caller) {
    a$threads <- block_threads(list(threads = a$worker_threads, .caller = a$.caller))
    a$fam$threads <- a$threads
  }
  foldid <- as.matrix(a$foldid)
  K <- max(foldid)
  draw <- as.integer((t - 1L) %/% K + 1L)
  f <- (t - 1L) %% K + 1L
  test <- which(foldid[, draw] == f)
  train <- which(foldid[, draw] != f)
  last <- a$resume[[t]]
  s <- last$selection %||% a$selections[[t]] %||% select_terms(a, train, a$main_lambda)
  # a column binary on a fold's training rows may take a third value on
  # its held-out rows: the fit chose those rows itself, so it says nothing
  columns <- function(rows)
    withCallingHandlers(predict(s$design, copy_coding(a$x[rows, , drop = FALSE], a$x),
                                threads = a$threads),
                        tessary_warning_new_values = function(w) invokeRestart("muffleWarning"))
  m <- last[["m"]] %||% {
    # one design's columns of all the fold's rows, split: its rows' columns
    # are their own, whatever rows come with them
    both <- columns(c(train, test))
    k <- seq_along(train)
    list(train = both[k, , drop = FALSE], test = both[-k, , drop = FALSE])
  }
  out <- path_errors(m$train, a$y[train], a$weights[train], a$offset[train],
                     m$test, a$y[test], a$weights[test], a$offset[test],
                     s$penalty, s$design, a, resume = last)
  out$main_err <- last$main_err %||%
    main_error(s$main, a$xc[test, , drop = FALSE], a$y[test], a$weights[test], a$offset[test], a)
  out$selection <- s
  out$draw <- draw
  out$converged <- out$converged && s$converged
  if (as.double(nrow(a$x)) * length(s$design) <= keep_matrices) out$m <- m
  out
}

# The most elements of a fold's matrices kept for its next window.
keep_matrices <- 2^20

# A fold's path at the fit's lambdas on its training rows, and the held-out
# rows' error at each lambda and gamma. `nobs` is the training rows' count
# (rows given by their moments are fewer); not given, the refits count the
# rows of positive weight. Going on from a shorter window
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
      rows <- if (missing(nobs)) sum(wtr > 0) else nobs
      rg <- if (a$relax) relax_path(mtr, ytr, wtr, otr, family, g, rows, a$fam$threads %||% 1L)
      at <- pmin(seq_along(new), L)
      # the blend's linear predictor is the blend of the lasso's and the refit's
      lasso <- relax_link(g, NULL, mte, at, 1, ote)
      refit <- if (!is.null(rg)) relax_link(g, rg, mte, at, 0, ote)
      # every blend's predictions side by side, scored at once
      eta <- do.call(cbind, lapply(a$gamma, function(gm) blend(gm, lasso, refit)))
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

# Per lambda: the held-out rows' weighted mean loss.
fold_error <- function(pred, y, w, family, measure) {
  loss <- switch(measure,
                 mse = (pred - y)^2,
                 mae = abs(pred - y),
                 class = (pred > 0.5) != (y > 0.5),
                 deviance = switch(family,
                   gaussian = (pred - y)^2,
                   binomial = {
                     p <- pmin(pmax(pred, prob_min()), 1 - prob_min())
                     -2 * (y * log(p) + (1 - y) * log(1 - p))
                   },
                   poisson = {
                     mu <- pmax(pred, count_min())
                     2 * (ifelse(y > 0, y * log(y), 0) - y * log(mu) - (y - mu))
                   }))
  # rows that all weigh 0 have no error (the caller weighs it by 0)
  if (!(sum(w) > 0)) return(numeric(NCOL(loss)))
  colSums(loss * w) / sum(w)
}
