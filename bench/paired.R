# The paired rule's variants, compared without refitting: every sampled
# setting (seeds 1 to 200, against the other methods of
# bench/sampled-cache/), every setting drawn afresh (201 to 500, against
# the main-effects lasso and the oracle of bench/fresh.csv) and the pure
# noise draws of bench/pure_noise.R, each fitted once with the defaults.
# The fit keeps its folds' errors only as their mean and standard error,
# so this script wraps the package's internal cv_result() to keep each
# fold's error beside them; a variant is then a function of those figures.
#
#   Rscript bench/paired.R [workers]
#
# Results: bench/paired.md.

here <- if (dir.exists("bench")) "bench" else "."
extra_args <- list(threads = 1L)
source(file.path(here, "methods.R"))
script_args(workers = bench_workers())
source(file.path(here, "settings.R"))
suppressMessages(library(tessary))

ns <- asNamespace("tessary")
result <- get("cv_result", ns)
unlockBinding("cv_result", ns)
assign("cv_result", function(design, fit, refit, penalty, folds, a, se, main) {
  out <- result(design, fit, refit, penalty, folds, a, se, main)
  out$fold_err <- lapply(folds, `[[`, "err")
  out$fold_size <- vapply(folds, `[[`, 0, "size")
  out$fold_main <- vapply(folds, function(f) f$main_err, 0)
  out
}, ns)

figures <- function(f, family) list(
  family = family, cvm = f$relaxed$cvm, cvsd = f$relaxed$cvsd, nzero = f$nzero,
  main_cvm = f$main$cvm, fold_err = simplify2array(f$fold_err), fold_size = f$fold_size,
  fold_main = f$fold_main)

fresh <- utils::read.csv(file.path(here, "fresh.csv"))
setting <- function(k) {
  s <- draw_setting(k)
  d <- simulate_setting(s)
  if (k <= 200) {
    c0 <- readRDS(file.path(here, "sampled-cache", sprintf("%d.rds", k)))
    if (is.null(c0)) return(NULL)
    main <- c0$loss[c0$method == "main"]
    best <- min(c0$loss[c0$method != "tessary"])
    oracle <- c0$oracle[1]
  } else {
    r <- fresh[fresh$k == k & fresh$build == "now", ]
    if (!nrow(r)) return(NULL)
    main <- r$main
    best <- NA
    oracle <- r$oracle
  }
  f <- suppressWarnings(cv_interactions(d$x, d$y, family = d$family, threads = 1))
  test <- sapply(f$gamma, function(g) {
    pr <- predict(f, d$xt, s = f$lambda, gamma = g, type = "response")
    apply(pr, 2, function(p) loss(p, d$yt, d$family))
  })
  t <- f$design$terms
  keys <- pair_key(t$i, t$j)
  fdr <- sapply(seq_along(f$lambda), function(l)
    false_share(keys[which(f$fit$beta[, l] != 0 & !is.na(t$j))], d))
  c(figures(f, d$family), list(
    k = k, strong = s$hier == "strong" && length(d$truth) > 0, test = test, fdr = fdr,
    main_test = loss(as.vector(predict(f, d$xt, s = "lambda.main", type = "response")), d$yt,
                     d$family),
    main = main, best = best, oracle = oracle))
}
noise <- function(r, family) {
  d <- pure_noise_data(r, family)
  figures(suppressWarnings(cv_interactions(d$x, d$y, family = family, threads = 1)), family)
}
run <- function(jobs, f) Filter(is.list, parallel::mclapply(jobs, function(j)
  tryCatch(f(j), error = function(e) NULL), mc.cores = workers, mc.preschedule = FALSE))
fits <- run(1:500, setting)
jobs <- expand.grid(r = 1:100, family = c("gaussian", "binomial", "poisson"),
                    stringsAsFactors = FALSE)
noises <- run(seq_len(nrow(jobs)), function(j) noise(jobs$r[j], jobs$family[j]))

# the rules: (lambda, blend) positions of a fit's figures, NA for the
# main-effects lasso beside the path
least <- function(r) which(r$cvm == min(r$cvm), arr.ind = TRUE)[1, ]
sparse <- function(r, k = 0.5) {
  b <- least(r)
  within <- r$cvm <= r$cvm[b[1], b[2]] + k * r$cvsd[b[1], b[2]]
  nz <- matrix(r$nzero, nrow(r$cvm), ncol(r$cvm))
  cand <- which(within & nz == min(nz[within]), arr.ind = TRUE)
  cand[which.min(r$cvm[cand]), ]
}
family_rule <- function(r) if (r$family == "gaussian") least(r) else sparse(r)
# each cell's excess over the fold errors `ref`: its mean and standard error
excess <- function(r, ref) {
  d <- sweep(r$fold_err, 3, ref)
  sh <- r$fold_size / sum(r$fold_size)
  D <- apply(d, c(1, 2), function(v) sum(v * sh))
  V <- apply(sweep(d, c(1, 2), D), c(1, 2), function(v) sum(v^2 * sh)) / (length(sh) - 1)
  list(D = D, SE = sqrt(V))
}
# from the rule's cell: the fewest interactions within k paired se (pared),
# or the rule's model unless one of no interaction is within k (whole)
pared <- function(r, a, k) {
  p <- excess(r, r$fold_err[a[1], a[2], ])
  nz <- matrix(r$nzero, nrow(r$cvm), ncol(r$cvm))
  within <- p$D <= k * p$SE
  cand <- which(within & nz == min(nz[within]), arr.ind = TRUE)
  cand[which.min(r$cvm[cand]), ]
}
whole <- function(r, a, k) {
  if (r$nzero[a[1]] == 0) return(a)
  p <- excess(r, r$fold_err[a[1], a[2], ])
  none <- p$D <= k * p$SE & matrix(r$nzero == 0, nrow(r$cvm), ncol(r$cvm))
  if (!any(none)) return(a)
  cand <- which(none, arr.ind = TRUE)
  cand[which.min(r$cvm[cand]), ]
}
# the main-effects lasso where the path's model does not beat it by more
# than `margin` paired standard errors (0: where its error is lower)
or_main <- function(r, a, margin) {
  d <- r$fold_main - r$fold_err[a[1], a[2], ]
  sh <- r$fold_size / sum(r$fold_size)
  D <- sum(d * sh)
  if (D < margin * sqrt(sum((d - D)^2 * sh) / (length(sh) - 1))) c(NA, NA) else a
}
variant <- function(step = NULL, k = c(gaussian = 0, binomial = 0, poisson = 0),
                    margin = c(gaussian = 0, binomial = 0, poisson = 0)) function(r) {
  a <- family_rule(r)
  if (!is.null(step) && k[[r$family]] > 0) a <- step(r, a, k[[r$family]])
  or_main(r, a, margin[[r$family]])
}
kk <- function(g, b, p = 0) c(gaussian = g, binomial = b, poisson = p)
variants <- list(
  `before: the family's rule, or the main-effects lasso` = variant(),
  `pared, 1 / 1.5 se, binomial margin 0.5` = variant(pared, kk(1, 1.5), kk(0, 0.5)),
  `whole, 1 / 1.5 se, binomial margin 0.5 (the default)` = variant(whole, kk(1, 1.5), kk(0, 0.5)),
  `whole, 1 / 1 se, binomial margin 0.5` = variant(whole, kk(1, 1), kk(0, 0.5)),
  `whole, 1 se, Gaussian only` = variant(whole, kk(1, 0)),
  `whole, 2 / 2 se, binomial margin 0.5` = variant(whole, kk(2, 2), kk(0, 0.5)),
  `whole, 1 / 1.5 / 1 se, binomial margin 0.5` = variant(whole, kk(1, 1.5, 1), kk(0, 0.5)),
  `binomial margin 0.5 alone` = variant(NULL, kk(0, 0), kk(0, 0.5)))

measure <- function(rule, rs, ref) {
  o <- t(vapply(rs, function(r) {
    a <- rule(r)
    b <- ref(r)
    lb <- if (is.na(b[1])) r$main_test else r$test[b[1], b[2]]
    if (is.na(a[1])) return(c(r$main_test, 0, 0, lb))
    c(r$test[a[1], a[2]], r$fdr[a[1]], r$nzero[a[1]], lb)
  }, numeric(4)))
  best <- vapply(rs, `[[`, 0, "best")
  st <- vapply(rs, function(r) r$strong && any(r$fdr < 1), NA)
  c(`median / best other` = stats::median(o[, 1] / best),
    `within 0.02 of the best other` = mean((o[, 1] - best) / vapply(rs, `[[`, 0, "oracle") <= 0.02, na.rm = TRUE),
    `at most 1 % behind the main lasso` = mean(o[, 1] <= 1.01 * vapply(rs, `[[`, 0, "main")),
    `over the oracle, geometric mean` = exp(mean(log(o[, 1] / vapply(rs, `[[`, 0, "oracle")), na.rm = TRUE)),
    `over before, geometric mean` = exp(mean(log(o[, 1] / o[, 4]))),
    `FDR at most 0.2, strong draws` = mean(o[st, 2] <= 0.2),
    `interactions, mean` = mean(o[, 3]))
}
no_interaction <- function(rule, rs) mean(vapply(rs, function(r) {
  a <- rule(r)
  is.na(a[1]) || r$nzero[a[1]] == 0
}, NA))

k <- vapply(fits, `[[`, 0, "k")
fmt <- function(tab) {
  tab <- round(tab, 4)
  c(paste0("| variant | ", paste(colnames(tab), collapse = " | "), " |"),
    paste0("|---|", strrep("---|", ncol(tab))),
    paste0("| ", rownames(tab), " | ", apply(tab, 1, paste, collapse = " | "), " |"))
}
lines <- character()
for (set in c("sampled", "afresh")) {
  rs <- fits[if (set == "sampled") k <= 200 else k > 200]
  tab <- t(vapply(variants, measure, numeric(7), rs = rs, ref = variants[[1]]))
  if (set == "afresh") tab <- tab[, -(1:2)]
  lines <- c(lines, "", sprintf("%s settings (%d):", set, length(rs)), "", fmt(tab))
}
nf <- vapply(noises, `[[`, "", "family")
tab <- sapply(c(gaussian = "gaussian", binomial = "binomial", poisson = "poisson"), function(f)
  vapply(variants, no_interaction, 0, rs = noises[nf == f]))
lines <- c(lines, "", sprintf("pure noise, %d draws per family: share with no interaction", 100), "",
           fmt(tab))
writeLines(lines[-1], file.path(here, "paired.md"))
