# The elastic-net path of a fit, by the package's coordinate descent:
# glmnet's problem, solved to glmnet's tolerance, without its set-up. A fit
# is some thirty such paths, and glmnet's own validation and sparse result
# were most of each one's time. At given lambdas (a fold's, at those of
# the fit's own path or of its main-effects path), or at `nlambda` of its
# own (lambda NULL), chosen and cut short as glmnet chooses and cuts its
# own: from the least lambda of a model of only the unpenalised columns
# down to min_ratio() of it.
# Rows in a sparse matrix are made dense where that takes at most
# `dense_most` elements, and go to glmnet where it would take more. The
# path ends after the first model of more than `dfmax` terms. It starts
# from `start`, a model's coefficients `beta` and intercept `a0` (the last
# of a shorter path at the lambdas before these), or from none. A list as
# glmnet's fit has it: a0, beta (a dense matrix), lambda, dev.ratio and
# nulldev, and `converged`, FALSE where the path stopped at a lambda it
# could not fit within `fam$maxit` passes to `fam$thresh` (glmnet's
# arguments). `nobs` counts the rows that rows given by their moments
# stand for.
lasso_path <- function(m, y, weights, offset, penalty, fam, lambda = NULL, dfmax = ncol(m) + 1L,
                       start = NULL, nlambda = 100L, nobs = nrow(m)) {
  if (is_sparse(m) && as.double(nrow(m)) * ncol(m) <= dense_most) m <- as.matrix(m)
  ratio <- min_ratio(nobs, ncol(m))
  if (is_sparse(m) || glmnet_paths()) {
    args <- list(m, y, family = fam$family, alpha = fam$alpha, weights = weights,
                 penalty.factor = penalty, standardize = fam$standardize)
    args <- c(args, if (is.null(lambda)) list(nlambda = nlambda, lambda.min.ratio = ratio)
                    else list(lambda = lambda))
    if (!is.null(offset)) args$offset <- offset
    args <- c(args, control_args(if (dfmax <= ncol(m)) dfmax, fam$thresh %||% default_thresh,
                                 fam$maxit %||% default_maxit))
    # glmnet's own warning of a lambda it could not fit becomes the fit's
    # one convergence warning (converged_paths())
    fit <- withCallingHandlers(do.call(glmnet::glmnet, args), warning = function(w)
      if (grepl("onvergence", conditionMessage(w))) invokeRestart("muffleWarning"))
    fit$converged <- !(fit$jerr < 0 && fit$jerr > -10000)
    return(fit)
  }
  if (!is.double(m)) storage.mode(m) <- "double"
  out <- native("lassoPath", m, as.double(y), as.double(weights),
                if (!is.null(offset)) as.double(offset), as.double(penalty),
                match(fam$family, c("gaussian", "binomial", "poisson")) - 1L,
                as.double(fam$alpha), isTRUE(fam$standardize),
                if (!is.null(lambda)) as.double(lambda),
                as.integer(min(dfmax, .Machine$integer.max)), fam$thresh %||% default_thresh,
                as.integer(fam$maxit %||% default_maxit),
                if (!is.null(start)) as.double(start$beta), as.double(start$a0 %||% 0),
                as.integer(nlambda), ratio, as.integer(fam$threads %||% 1L))
  dimnames(out$beta) <- list(colnames(m), NULL)
  out
}

# The one switch that sends every path to glmnet (the option
# tessary.solver = "glmnet"), so that the two solvers can be compared on
# the same fits; by default only large sparse rows go there.
glmnet_paths <- function() identical(getOption("tessary.solver"), "glmnet")

# glmnet's tolerance and most passes over the columns, the defaults of
# cv_interactions()'s `thresh` and `maxit`.
default_thresh <- 1e-7
default_maxit <- 100000L

# The smallest lambda of a path as a share of the largest, glmnet's own
# choice for `nobs` rows of `nvars` columns (given, since rows summarised
# by their moments are fewer than the rows they stand for).
min_ratio <- function(nobs, nvars) if (nobs < nvars) 1e-2 else 1e-4

dense_most <- 1e7

# glmnet's arguments for the most terms of a model (none: no limit), the
# tolerance and the most passes, by its version's names: from glmnet 5,
# in `control` (the arguments of old give a warning there).
control_args <- function(most, thresh, maxit) {
  a <- list(dfmax = most, thresh = thresh, maxit = maxit)
  a <- a[!vapply(a, is.null, NA)]
  if ("control" %in% names(formals(glmnet::glmnet))) list(control = a) else a
}
