# The relaxed lasso: at each lambda of a path, the unpenalised fit (least
# squares, or the GLM by iteratively reweighted least squares) on the terms
# the lasso holds there, blended with the lasso by gamma:
#   coef = gamma * lasso + (1 - gamma) * refit.
# The refits (solver_relax.cpp) share one weighted Gram matrix of the columns the
# path ever holds, so a Gaussian path costs about one crossproduct. A model
# of more than a third as many terms as rows is not refitted (its refit
# would chase the noise), nor for a GLM one of more than a tenth (a binary
# or count row tells less than a Gaussian one); there the refit is the
# lasso itself. The rows are counted as `nobs`: those of positive weight,
# whatever the weights' scale (weights of mean 1/n had left no model
# refitted and weights of 1,000 every one), or those that rows given by
# their moments stand for. A GLM's refits take the inner products of
# their columns on `threads` threads, the same numbers as on one.

relax_path <- function(m, y, w, offset, family, fit, nobs = sum(w > 0), threads = 1L) {
  lasso <- path_beta(fit$beta)
  cap <- max(1, floor(nobs / if (family == "gaussian") 3 else 10))
  # the refits read only the columns the path ever holds: a dense matrix
  # goes as it is, of a sparse one those columns made dense
  sparse <- is_sparse(m)
  U <- if (sparse) which(rowSums(lasso != 0) > 0)
  X <- if (sparse) as.matrix(m[, U, drop = FALSE]) else m
  if (!is.double(X)) storage.mode(X) <- "double"
  r <- native("relaxPath", X, as.double(y), as.double(w), if (!is.null(offset)) as.double(offset),
              match(family, c("gaussian", "binomial", "poisson")) - 1L,
              if (sparse) lasso[U, , drop = FALSE] else lasso, as.double(fit$a0),
              as.integer(min(cap, .Machine$integer.max)), as.integer(threads))
  beta <- lasso
  if (sparse) beta[U, ] <- r$beta else beta[] <- r$beta
  list(beta = beta, a0 = r$a0, lambda = fit$lambda)
}

# The linear predictor of the blend at path positions `at`.
relax_link <- function(fit, refit, m, at, gamma, offset = NULL) {
  if (is.null(refit) || gamma == 1) {
    a <- as.vector(fit$a0)[at]
    b <- path_beta(fit$beta, at)
  } else if (gamma == 0) {
    a <- refit$a0[at]
    b <- refit$beta[, at, drop = FALSE]
  } else {
    b <- relax_coef(fit, refit, at, gamma)
    a <- b[1, ]
    b <- b[-1, , drop = FALSE]
  }
  eta <- m %*% b
  if (!is.matrix(eta)) eta <- as.matrix(eta)
  eta <- eta + rep(a, each = nrow(m))
  if (!is.null(offset)) eta <- eta + offset
  eta
}

# Intercept and coefficients of the blend at path positions `at`, one
# column each (the lasso's own when gamma is 1 or nothing was refitted).
relax_coef <- function(fit, refit, at, gamma) {
  lasso <- rbind(as.vector(fit$a0)[at], path_beta(fit$beta, at))
  if (is.null(refit) || gamma == 1) return(lasso)
  blend(gamma, lasso, rbind(refit$a0[at], refit$beta[, at, drop = FALSE]))
}

# The relaxed blend of the lasso's and the refit's coefficients, or of
# their linear predictors (the same blend: the predictor is linear in the
# coefficients).
blend <- function(gamma, lasso, refit) if (gamma == 1) lasso else gamma * lasso + (1 - gamma) * refit

# Columns `cols` of a path's coefficients (glmnet's sparse matrix, read
# from its slots, or a dense one) as a dense matrix: Matrix's coercion and
# subsetting took a tenth of a fold's time.
path_beta <- function(B, cols = seq_len(ncol(B))) {
  if (is.matrix(B)) return(if (missing(cols)) B else B[, cols, drop = FALSE])
  n <- diff(B@p)[cols]
  at <- sequence(n, from = B@p[cols] + 1L)
  out <- matrix(0, B@Dim[1], length(cols),
                dimnames = list(B@Dimnames[[1]], B@Dimnames[[2]][cols]))
  out[cbind(B@i[at] + 1L, rep.int(seq_along(cols), n))] <- B@x[at]
  out
}

# A lambda's place on the path: the nearest of the path's lambdas.
path_index <- function(lambda, s)
  vapply(s, function(v) which.min(abs(log(lambda) - log(max(v, 1e-300)))), 1L)
