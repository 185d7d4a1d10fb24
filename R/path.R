# A fit's lasso path as the fit object keeps it, and its coefficients and
# linear predictor at any lambda: the path's own, so that a fit reads
# nothing of another package's object layout. Between the path's lambdas
# the coefficients are linear in lambda, as glmnet's coef(exact = FALSE)
# gives them, in the same arithmetic (the same numbers to the last bit).

# A path of lasso_path() (the package's solver's list, or glmnet's fit where
# a large sparse matrix went to glmnet): intercepts and coefficients, a
# sparse matrix with a column per lambda named "s0", "s1", ..., the
# lambdas, the share of deviance explained, whether the rows had an offset,
# how many rows the fit stands for and whether every lambda converged.
as_path <- function(path, offset, nobs) {
  L <- length(path$lambda)
  s <- paste0("s", seq_len(L) - 1L)
  beta <- path$beta
  if (!inherits(beta, "dgCMatrix")) beta <- Matrix::Matrix(beta, sparse = TRUE)
  dimnames(beta) <- list(rownames(path$beta), s)
  structure(list(a0 = stats::setNames(as.vector(path$a0), s), beta = beta,
                 df = as.integer(Matrix::colSums(beta != 0)), dim = dim(beta),
                 lambda = path$lambda, dev.ratio = path$dev.ratio, nulldev = path$nulldev,
                 offset = !is.null(offset), nobs = nobs, converged = path$converged),
            class = "tessary_path")
}

# The first K lambdas of a path.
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

# Where values `s` of lambda fall on a path of lambdas: the positions on
# either side and the weight of the left one. Beyond the path's ends, its
# end models.
path_interp <- function(lambda, s) {
  k <- length(lambda)
  if (k == 1L) return(list(left = rep(1L, length(s)), right = rep(1L, length(s)),
                           frac = rep(1, length(s))))
  frac <- (lambda[1] - s) / (lambda[1] - lambda[k])
  rel <- (lambda[1] - lambda) / (lambda[1] - lambda[k])
  frac <- pmin(pmax(frac, min(rel)), max(rel))
  coord <- stats::approx(rel, seq_along(rel), frac)$y
  left <- floor(coord)
  right <- ceiling(coord)
  frac <- (frac - rel[right]) / (rel[left] - rel[right])
  frac[left == right] <- 1
  frac[abs(rel[left] - rel[right]) < .Machine$double.eps] <- 1
  list(left = left, right = right, frac = frac)
}

# The intercept and coefficients at lambdas `s`, a sparse matrix with a
# row "(Intercept)" and a column per value.
path_coef <- function(fit, s) {
  a0 <- t(as.matrix(fit$a0))
  rownames(a0) <- "(Intercept)"
  b <- methods::rbind2(a0, fit$beta)
  names <- dimnames(b)[[1]]
  dimnames(b) <- list(NULL, NULL)
  at <- path_interp(fit$lambda, s)
  b <- b[, at$left, drop = FALSE] %*% Matrix::Diagonal(x = at$frac) +
    b[, at$right, drop = FALSE] %*% Matrix::Diagonal(x = 1 - at$frac)
  dimnames(b) <- list(names, names(s) %||% paste0("s", seq_along(s)))
  b
}

# The linear predictor of rows `m` (the design's columns) at lambdas `s`.
path_link <- function(fit, m, s, offset = NULL) {
  eta <- as.matrix(methods::cbind2(1, m) %*% path_coef(fit, s))
  if (!is.null(offset)) eta <- eta + array(offset, dim = dim(eta))
  eta
}

# A path prints as the table of its lambdas: terms, deviance explained.
print.tessary_path <- function(x, digits = max(3, getOption("digits") - 3), ...) {
  cat(sprintf("lasso path of %d terms at %d lambdas\n", x$dim[1], length(x$lambda)))
  print(data.frame(Df = x$df, `%Dev` = round(x$dev.ratio * 100, 2), Lambda = signif(x$lambda, digits),
                   check.names = FALSE))
  invisible(x)
}
