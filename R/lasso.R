# The elastic-net path of a fold, at the lambdas of the fit's own path (or
# of its main-effects path), by the package's coordinate descent: glmnet's
# problem, solved to glmnet's tolerance, without its set-up. A fit is some
# thirty such paths, and glmnet's own validation and sparse result were
# most of each one's time. Rows in a sparse matrix are made dense where
# that takes at most `dense_most` elements, and go to glmnet where it
# would take more. The path ends after the first model of more than
# `dfmax` terms. It starts from `start`, a model's coefficients `beta` and
# intercept `a0` (the last of a shorter path at the lambdas before these),
# or from none. A list as glmnet's fit has it: a0, beta (a dense matrix)
# and lambda.
lasso_path <- function(m, y, weights, offset, penalty, fam, lambda, dfmax = ncol(m) + 1L,
                       start = NULL) {
  if (is_sparse(m) && as.double(nrow(m)) * ncol(m) <= dense_most) m <- as.matrix(m)
  if (is_sparse(m)) {
    args <- list(m, y, family = fam$family, alpha = fam$alpha, weights = weights,
                 penalty.factor = penalty, standardize = fam$standardize, lambda = lambda)
    if (dfmax <= ncol(m)) args <- c(args, dfmax_arg(dfmax))
    if (!is.null(offset)) args$offset <- offset
    return(do.call(glmnet::glmnet, args))
  }
  if (!is.double(m)) storage.mode(m) <- "double"
  out <- native("lassoPath", m, as.double(y), as.double(weights),
                if (!is.null(offset)) as.double(offset), as.double(penalty),
                match(fam$family, c("gaussian", "binomial", "poisson")) - 1L,
                as.double(fam$alpha), isTRUE(fam$standardize), as.double(lambda),
                as.integer(min(dfmax, .Machine$integer.max)), 1e-7, 100000L,
                if (!is.null(start)) as.double(start$beta), as.double(start$a0 %||% 0))
  dimnames(out$beta) <- list(colnames(m), NULL)
  out
}

dense_most <- 1e7

# glmnet's argument for the most terms of a model, by its version's name.
dfmax_arg <- function(most) {
  if ("control" %in% names(formals(glmnet::glmnet))) list(control = list(dfmax = most))
  else list(dfmax = most)
}
