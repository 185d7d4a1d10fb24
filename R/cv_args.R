# The checks of cv_interactions()'s arguments, each naming the user's call:
# the response by family, the folds, the measure, weights, offset and
# penalty factors.

# match.arg(), its error naming the user's call.
one_of <- function(arg, name) {
  choices <- eval(formals(sys.function(sys.parent()))[[name]])
  if (identical(arg, choices)) return(arg[1])
  if (!is.character(arg) || length(arg) != 1L || !arg %in% choices)
    abort("'%s' must be one of %s", name, paste0('"', choices, '"', collapse = ", "))
  arg
}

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

# The folds of `repeats` draws, a column each: the given foldid (a vector,
# one draw, or a matrix of a column per draw), else drawn one after
# another. Every draw has the same number of folds.
as_foldids <- function(foldid, nfolds, n, repeats, given_repeats) {
  if (!is.numeric(repeats) || length(repeats) != 1L || is.na(repeats) || repeats < 1 ||
      repeats != round(repeats) || repeats > 100)
    abort("'repeats' must be a whole number from 1 to 100")
  if (is.matrix(foldid) && given_repeats && repeats != ncol(foldid))
    abort("'foldid' has %d columns, one per draw, and 'repeats' is %d", ncol(foldid), repeats)
  if (!is.null(foldid) && !is.matrix(foldid) && repeats > 1)
    abort("a 'foldid' vector is one draw of folds: give a matrix of a column per draw, or 'repeats' without 'foldid'")
  draws <- if (is.null(foldid)) rep(list(NULL), repeats)
           else if (is.matrix(foldid)) lapply(seq_len(ncol(foldid)), function(r) foldid[, r])
           else list(foldid)
  f <- matrix(vapply(draws, as_foldid, integer(n), nfolds = nfolds, n = n), n)
  if (length(unique(apply(f, 2L, max))) > 1L)
    abort("each column of 'foldid' must name as many folds as the others")
  f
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

# The fit's settings, checked: the family (one of its choices) and its
# lasso's arguments (`fam`), the screening's and the selection's, as one
# list that every fold reads. `threads_given`: whether the call named its
# threads.
cv_settings <- function(family, hier, type.measure, threads, threads_given, relax,
                        standardize, center, se, keep, order, alpha, nlambda, screen_args,
                        thresh, maxit) {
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
  bad <- setdiff(names(screen_args), c("interaction_only", "columns", "with", "drop_constant",
                                       "strong_keep", "min_support"))
  if (length(bad) || (length(screen_args) && is.null(names(screen_args))))
    abort("'...' takes the screening options interaction_only, columns, with, drop_constant, strong_keep and min_support; not %s",
          some(if (length(bad)) bad else "unnamed arguments"))
  strong_keep <- if (is.null(screen_args$strong_keep)) 1000 else as_keep(screen_args$strong_keep)
  min_support <- screen_args$min_support %||% default_min_support
  if (!is.numeric(min_support) || length(min_support) != 1L || is.na(min_support) ||
      min_support < 0 || !is.finite(min_support) || min_support != round(min_support))
    abort("'min_support' must be one whole number of rows, 0 or more")
  screen_args$strong_keep <- NULL
  screen_args$min_support <- NULL
  if (!is.numeric(thresh) || length(thresh) != 1L || is.na(thresh) || !(thresh > 0) ||
      !is.finite(thresh))
    abort("'thresh' must be one positive number: the lasso's convergence tolerance")
  if (!is.numeric(maxit) || length(maxit) != 1L || is.na(maxit) || maxit < 1 ||
      maxit != round(maxit) || maxit > .Machine$integer.max)
    abort("'maxit' must be a whole number of passes, 1 or more")
  fam <- list(family = family, alpha = alpha, standardize = standardize, nlambda = nlambda,
              thresh = as.double(thresh), maxit = as.integer(maxit), threads = threads)
  list(keep = keep, order = order, fam = fam, hier = hier, strong_keep = strong_keep,
       min_support = as.double(min_support), screen_args = screen_args, threads = threads,
       relax = relax, type.measure = type.measure,
       worker_threads = if (threads_given) threads)
}
