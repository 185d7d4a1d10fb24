# The relaxed lasso: at each lambda of a path, the unpenalised fit (least
# squares, or the GLM by iteratively reweighted least squares) on the terms
# the lasso holds there, blended with the lasso by gamma:
#   coef = gamma * lasso + (1 - gamma) * refit.
# The refits share one weighted Gram matrix of the columns the path ever
# holds, so a path costs about one crossproduct. A model of more than a
# third as many terms as rows is not refitted (its refit would chase the
# noise), nor for a GLM one of more than a tenth (rows counted by weight) (a binary or count row
# tells less than a Gaussian one); there the refit is the lasso itself.

relax_path <- function(m, y, w, offset, family, fit) {
  B <- fit$beta
  L <- ncol(B)
  q <- nrow(B)
  beta <- matrix(0, q, L)
  a0 <- as.vector(fit$a0)
  # rows counted by their weights, as replicated rows would be
  cap <- max(1, floor(sum(w) / if (family == "gaussian") 3 else 10))
  sets <- split(B@i + 1L, factor(rep(seq_len(L), diff(B@p)), levels = seq_len(L)))
  size <- lengths(sets)
  lasso <- path_beta(B)
  U <- sort(unique(unlist(sets[size <= cap])))
  off <- if (is.null(offset)) 0 else offset
  if (length(U)) {
    X <- as.matrix(m[, U, drop = FALSE])
    sw <- sum(w)
    mx <- colSums(X * w) / sw
    Xc <- X - rep(mx, each = nrow(X))
    if (family == "gaussian") {
      yy <- y - off
      my <- sum(w * yy) / sw
      G <- if (all(w == 1)) crossprod(Xc) else crossprod(Xc, Xc * w)
      r <- crossprod(Xc, w * (yy - my))
    }
  }
  # terms in the order they enter the path: a set that is the first k of
  # them (as along most of a path, where terms enter and stay) is refitted
  # from the leading block of one Cholesky factor
  pre <- NULL
  if (length(U) && family == "gaussian") {
    # the path's entries column by column: a term's first is where it enters
    first <- rep(seq_len(L), diff(B@p))[match(U, B@i + 1L)]
    ord <- order(first)
    R <- tryCatch(chol(G[ord, ord, drop = FALSE]), error = function(e) NULL)
    if (!is.null(R)) pre <- list(ord = U[ord], R = R, z = forwardsolve(t(R), r[ord]),
                                 good = cumsum(diag(R) < pivot_floor(G)) == 0)
  }
  last <- NULL
  for (l in seq_len(L)) {
    s <- sets[[l]]
    if (size[l] > cap) {
      beta[, l] <- lasso[, l]
      next
    }
    if (!is.null(last) && identical(s, last$set)) {
      beta[s, l] <- last$b
      a0[l] <- last$a0
      next
    }
    A <- match(s, U)
    k <- length(s)
    if (!is.null(pre) && k && pre$good[k] && setequal(s, pre$ord[seq_len(k)])) {
      b <- backsolve(pre$R[seq_len(k), seq_len(k), drop = FALSE], pre$z[seq_len(k)])
      b <- b[match(s, pre$ord[seq_len(k)])]
      beta[s, l] <- b
      a0[l] <- my - sum(mx[A] * b)
      last <- list(set = s, b = b, a0 = a0[l])
      next
    }
    est <- if (family == "gaussian") ls_refit(G, r, A, mx, my)
           else {
             # from the last refit, whose terms most of these are (a term
             # new to the set starts at 0): nearer the maximum than the
             # lasso's shrunken estimates, so fewer steps to it
             b0 <- lasso[s, l]
             a00 <- a0[l]
             if (!is.null(last)) {
               b0 <- numeric(k)
               at <- match(s, last$set)
               b0[!is.na(at)] <- last$b[at[!is.na(at)]]
               a00 <- last$a0
             }
             glm_refit(Xc, y, w, off, family, A, mx, b0, a00)
           }
    if (is.null(est)) {                   # a singular or diverging refit: the lasso stands
      beta[, l] <- lasso[, l]
      next
    }
    beta[s, l] <- est$b
    a0[l] <- est$a0
    last <- list(set = s, b = est$b, a0 = est$a0)
  }
  dimnames(beta) <- dimnames(B)
  list(beta = beta, a0 = a0, lambda = fit$lambda)
}

# Least squares on the centred columns A: b from the Gram matrix, the
# intercept from the means.
ls_refit <- function(G, r, A, mx, my) {
  if (!length(A)) return(list(b = numeric(), a0 = my))
  b <- spd_solve(G[A, A, drop = FALSE], r[A])
  if (is.null(b)) return(NULL)
  list(b = b, a0 = my - sum(mx[A] * b))
}

# The solution of G b = r for a Gram matrix G, by its Cholesky factor; NULL
# when G is singular, or nearly (a pivot below pivot_floor()).
spd_solve <- function(G, r) {
  R <- tryCatch(chol(G), error = function(e) NULL)
  if (is.null(R) || min(diag(R)) < pivot_floor(G)) return(NULL)
  as.vector(backsolve(R, forwardsolve(t(R), r)))
}

pivot_floor <- function(G) 1e-7 * sqrt(max(diag(G)))

# The GLM on the centred columns A, from the lasso's estimates.
glm_refit <- function(Xc, y, w, off, family, A, mx, b0, a00) {
  X <- Xc[, A, drop = FALSE]
  b <- b0
  a <- a00 + sum(mx[A] * b0)            # the intercept of the centred columns
  dev_old <- Inf
  sgn <- 2 * y - 1                      # a binary row's log-likelihood is log(plogis(sgn * eta))
  for (it in 1:25) {
    eta <- off + a + as.vector(X %*% b)
    if (family == "binomial") {
      mu <- stats::plogis(eta)
      v <- pmax(mu * (1 - mu), 1e-10)
      # log(mu) or log(1 - mu) as plogis() gives them: finite for any eta
      dev <- -2 * sum(w * stats::plogis(sgn * eta, log.p = TRUE))
    } else {
      mu <- exp(pmin(eta, 700))
      v <- pmax(mu, 1e-10)
      dev <- 2 * sum(w * (ifelse(y > 0, y * log(y / mu), 0) - (y - mu)))
    }
    if (!is.finite(dev)) return(NULL)
    if (abs(dev - dev_old) < 1e-8 * (abs(dev) + 0.1)) break
    dev_old <- dev
    z <- eta - off + (y - mu) / v
    ww <- w * v
    sw <- sum(ww)
    xm <- as.vector(crossprod(ww, X)) / sw
    zm <- sum(ww * z) / sw
    sq <- sqrt(ww)
    Xw <- (X - rep(xm, each = nrow(X))) * sq
    b <- spd_solve(crossprod(Xw), crossprod(Xw, sq * (z - zm)))
    if (is.null(b)) return(NULL)
    a <- zm - sum(xm * b)
    if (any(abs(b) > 1e6)) return(NULL)   # separation: the refit runs away
  }
  list(b = b, a0 = a - sum(mx[A] * b))
}

# The linear predictor of the blend at path positions `at`.
relax_link <- function(fit, refit, m, at, gamma, offset = NULL) {
  b <- relax_coef(fit, refit, at, gamma)
  a <- b[1, ]
  b <- b[-1, , drop = FALSE]
  eta <- as.matrix(m %*% b) + rep(a, each = nrow(m))
  if (!is.null(offset)) eta <- eta + offset
  eta
}

# Intercept and coefficients of the blend at path positions `at`, one
# column each (the lasso's own when gamma is 1 or nothing was refitted).
relax_coef <- function(fit, refit, at, gamma) {
  lasso <- rbind(as.vector(fit$a0)[at], path_beta(fit$beta, at))
  if (is.null(refit) || gamma == 1) return(lasso)
  gamma * lasso + (1 - gamma) * rbind(refit$a0[at], refit$beta[, at, drop = FALSE])
}

# Columns `cols` of a path's coefficients (glmnet's sparse matrix) as a
# dense matrix, from its slots: Matrix's coercion and subsetting took a
# tenth of a fold's time.
path_beta <- function(B, cols = seq_len(B@Dim[2])) {
  n <- diff(B@p)[cols]
  at <- sequence(n, from = B@p[cols] + 1L)
  out <- matrix(0, B@Dim[1], length(cols),
                dimnames = list(B@Dimnames[[1]], B@Dimnames[[2]][cols]))
  out[cbind(B@i[at] + 1L, rep.int(seq_along(cols), n))] <- B@x[at]
  out
}

link_inverse <- function(eta, family)
  switch(family, gaussian = eta, binomial = stats::plogis(eta), poisson = exp(eta))

# A lambda's place on the path: the nearest of the path's lambdas.
path_index <- function(lambda, s)
  vapply(s, function(v) which.min(abs(log(lambda) - log(max(v, 1e-300)))), 1L)
