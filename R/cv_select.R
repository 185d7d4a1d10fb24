# One selection of a fit on some rows: the main-effects lasso and its
# lambda, the candidate interactions screened against its residuals, and
# each term's penalty factor by its kind.

# One selection on the given rows: the main-effects lasso, its residuals,
# the candidate interactions screened on them, and each term's penalty
# factor (the user's for the main effects). `main` is that lasso's
# intercept and coefficients (of the centred inputs), a model of its own
# that the folds score beside the path (main_error()).
select_terms <- function(a, rows, main_lambda = NULL) {
  st <- selection_start(a, rows, main_lambda)
  screen <- function(tk) {
    sa <- c(list(st$x, st$r, keep = if (st$flat) 0 else tk$keep, order = a$order,
                 threads = a$threads), a$screen_args)
    sa[c("columns", "with")] <- list(tk$columns, tk$with)
    # weighted rows: the same ranking, by weighted correlation
    if (st$weighted) return(do.call(screen_weighted, c(sa, list(w = st$w))))
    do.call(screen_interactions, c(sa, list(center = TRUE)))
  }
  selection_end(a, st, lapply(st$tasks, screen))
}

# A selection up to its screenings: the rows' inputs `x`, the main-effects
# lasso (`main`), its residuals `r` (a perfect fit's, which leave nothing to
# screen for, `flat`, stand in as 1, 2, ...), the hierarchy's units and the
# kept main effects' (`active`), and the screenings' tasks.
selection_start <- function(a, rows, main_lambda = NULL) {
  fam <- a$fam
  xr <- copy_coding(a$xc[rows, , drop = FALSE], a$xc)
  yr <- a$y[rows]
  wr <- a$weights[rows]
  or <- a$offset[rows]
  inner <- if (is.null(main_lambda)) (as.matrix(a$foldid)[rows, , drop = FALSE] - 1L) %% 5L + 1L
  main <- main_effects(xr, yr, wr, or, a, main_lambda, inner)
  b <- main$b[-1]
  eta <- main$b[1] + as.vector(xr %*% b)
  if (!is.null(or)) eta <- eta + or
  r <- pearson_residuals(yr, eta, fam$family)
  units <- input_units(xr)
  active <- which(units %in% units[b != 0])
  flat <- all(r == r[1])
  list(x = xr, r = if (flat) seq_along(r) else r, flat = flat, w = wr, weighted = any(wr != 1),
       main = main, units = units, active = active, tasks = screen_tasks(a, active, xr, a$rare))
}

# A selection from its start `st` and its screenings' designs `parts`
# (theirs are of the same inputs: their terms united): the design, each
# term's penalty factor, and the main-effects lasso's path and model.
selection_end <- function(a, st, parts) {
  d <- if (length(parts) == 1L) parts[[1]] else join_designs(parts)
  d <- with_coding(d, .subset2(d, "coding"), a$ctr)
  list(design = d, penalty = term_penalty(d, st$units, st$active, a$pf, a$order),
       main_lambda = st$main$path, main = st$main$b, converged = st$main$converged)
}

# The screenings of one selection, each its keep, columns and with: the
# best `keep` products of any inputs (under weak hierarchy, of a kept main
# effect with any; none without one, and none under strong hierarchy), and
# the products of the kept main effects, at most `strong_keep` of them.
# The inputs named in `rare` take part in no product.
screen_tasks <- function(a, active, x, rare = character()) {
  sa <- a$screen_args
  with <- if (a$hier == "weak") setdiff(kept_within(active, sa$with, x, "with"), rare)
  columns <- sa$columns
  if (length(rare)) {
    columns <- setdiff(colnames(x)[column_mask(columns, colnames(x), "columns", attr(x, "factors"),
                                               attr(x, "groups")) %||% TRUE], rare)
  }
  none <- length(rare) && !length(columns)
  tasks <- list(list(keep = if (none || a$hier == "strong" || (a$hier == "weak" && !length(with))) 0
                            else a$keep,
                     columns = if (none) sa$columns else columns,
                     with = if (length(with)) with else sa$with))
  if (length(active) && a$strong_keep > 0) {
    cols <- setdiff(kept_within(active, sa$columns, x, "columns"), rare)
    if (length(cols)) tasks[[2]] <- list(keep = a$strong_keep, columns = cols, with = sa$with)
  }
  tasks
}

# The binary inputs whose rarer value holds fewer than `m` of the rows
# (`counts`: each input's rows at its rarer value, NA for one that is not
# binary; from the rows `x` where not given). A product with such an input
# rests on those few rows: where the residuals have a few large values, it
# fits them, and its centred column is mostly a copy of the other input's
# main effect; the slots of the best products filled with such (a factor's
# rare levels) and the model fell behind the main-effects lasso
# (bench/README.md). Counted on all rows, as the centres are: they use no
# response, so every fold reads the same inputs as rare.
rare_inputs <- function(x, m, counts = NULL) {
  if (!(m > 0) || !ncol(x)) return(character())
  if (is.null(counts)) {
    cls <- column_classes(x)
    counts <- rep(NA_real_, ncol(x))
    for (j in which(cls == 2L)) {
      v <- x[, j]
      k <- sum(v == v[1])
      counts[j] <- min(k, length(v) - k)
    }
  }
  colnames(x)[!is.na(counts) & counts < m]
}

# The least rows a binary input's rarer value must hold for the input to
# take part in a product.
default_min_support <- 10

# The main-effects lasso on some rows: on all of them, lambda from 5 folds
# made of the fit's own folds (`inner`, a column per draw of folds, whose
# errors add up), so that a given foldid makes the whole procedure
# reproducible; in a fold, the same lambda on the fold's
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
  inner <- as.matrix(inner)
  for (r in seq_len(ncol(inner))) for (k in sort(unique(inner[, r]))) {
    tr <- inner[, r] != k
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

# A path's intercept and coefficients at one lambda `s` (the intercept
# first), as path_coef() gives them, from the two columns path_beta()
# reads: Matrix's products took a tenth of a fit's time.
path_at <- function(fit, s) {
  at <- path_interp(fit$lambda, s)
  b <- rbind(as.vector(fit$a0)[c(at$left, at$right)], path_beta(fit$beta, c(at$left, at$right)))
  as.vector(b[, 1] * at$frac + b[, 2] * (1 - at$frac))
}

# Screening of weighted rows: every candidate's column built, block by
# block of columns, and ranked by its weighted correlation with y (a row
# of weight 2 counts as two rows). As screen_interactions() centres a
# product's factors on their means over its rows, these are centred on
# their weighted means: the inputs come centred on all rows' means, which a
# fold's rows do not share, and products of those ranked another fold's
# candidates than the same rows with equal weights. The candidates are
# those the term rule gives for the options.
screen_weighted <- function(x, y, keep, order, threads, w, interaction_only = FALSE,
                            columns = NULL, with = NULL, drop_constant = FALSE) {
  all <- interaction_design(x, order = order, interaction_only = interaction_only,
                            columns = columns, with = with, drop_constant = drop_constant,
                            threads = threads)
  inter <- which(order_of(all) >= 2L)
  t <- .subset2(all, "terms")
  sw <- sum(w)
  yc <- y - sum(w * y) / sw
  sy <- sqrt(sum(w * yc^2))
  xm <- (if (is_sparse(x)) as.vector(Matrix::crossprod(x, w)) else colSums(x * w)) / sw
  score <- numeric(length(inter))
  for (b in split(seq_along(inter), (seq_along(inter) - 1L) %/% 4096L)) {
    at <- inter[b]
    # the block's factors, dense and centred (a sparse x a block's columns
    # at a time)
    u <- sort(unique(c(t$i[at], t$j[at], t$k[at])))   # sort() drops the NA
    xu <- as.matrix(x[, u, drop = FALSE]) - rep(xm[u], each = nrow(x))
    z <- xu[, match(t$i[at], u), drop = FALSE]
    for (f in list(t$j[at], t$k[at])) {
      has <- which(!is.na(f))
      if (length(has)) z[, has] <- z[, has] * xu[, match(f[has], u)]
    }
    zc <- z - rep(colSums(z * w) / sw, each = nrow(z))
    v <- colSums(zc^2 * w)
    sc <- colSums(zc * (w * yc)) / sqrt(v) / sy
    sc[!(v > 1e-12 * colSums(z^2 * w)) | !is.finite(sc)] <- 0
    score[b] <- sc
  }
  # as screen_interactions() keeps them: the best `keep`, ties (a constant
  # product's 0 among them) in the candidates' order
  top <- utils::head(order(-abs(score), seq_along(score)), min(keep, length(score)))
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
