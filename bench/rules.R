# The rules that choose a fit's model, compared on the settings of
# bench/sampled.R without refitting: each setting's fit once (tessary's
# defaults), its held-out loss at every lambda and blend of its path, its
# cross-validated errors and interactions there, and the other methods'
# losses from bench/sampled.R's cache. A rule is then a function of the
# fit's figures, and its distribution over the settings is read off in
# seconds.
#
#   Rscript bench/rules.R [workers]
#
# Needs bench/sampled-cache/ (a run of bench/sampled.R). The fits are kept
# in bench/rules-fits.rds; delete it after a change of the fit.

here <- if (dir.exists("bench")) "bench" else "."
extra_args <- list(threads = 1L)
source(file.path(here, "methods.R"))
script_args(workers = bench_workers())
source(file.path(here, "settings.R"))
cache <- file.path(here, "sampled-cache")
keys <- as.integer(sub("[.]rds$", "", list.files(cache, "[.]rds$")))
if (!length(keys)) stop("no settings in bench/sampled-cache/: run bench/sampled.R first")

fit_setting <- function(k) {
  c0 <- readRDS(file.path(cache, sprintf("%d.rds", k)))
  if (is.null(c0)) return(NULL)
  s <- draw_setting(k)
  d <- simulate_setting(s)
  f <- suppressWarnings(cv_interactions(d$x, d$y, family = d$family, threads = 1))
  test <- sapply(f$gamma, function(g) {
    pr <- predict(f, d$xt, s = f$lambda, gamma = g, type = "response")
    apply(pr, 2, function(p) loss(p, d$yt, d$family))
  })
  t <- f$design$terms
  inter <- !is.na(t$j)
  keys <- pair_key(t$i, t$j)
  false <- sapply(seq_along(f$lambda), function(l) {
    on <- which(f$fit$beta[, l] != 0 & inter)
    false_share(keys[on], d)
  })
  others <- c0[c0$method != "tessary", ]
  # the path's rule, and beside it the main-effects lasso where the fit
  # chose it
  rule <- tessary:::default_choice(s$family)
  list(k = k, family = s$family, strong = s$hier == "strong" && length(d$truth) > 0,
       cvm = f$relaxed$cvm, cvsd = f$relaxed$cvsd, test = test, nzero = f$nzero, fdr = false,
       gamma = f$gamma, choice = f$choice, main_cvm = f$main$cvm,
       main_test = loss(as.vector(predict(f, d$xt, s = "lambda.main", type = "response")), d$yt,
                        d$family),
       at = c(match(f[[rule]], f$lambda), match(f[[sub("lambda", "gamma", rule)]], f$gamma)),
       main = c0$loss[c0$method == "main"], best = min(others$loss), oracle = c0$oracle[1])
}
fits_file <- file.path(here, "rules-fits.rds")
fits <- if (file.exists(fits_file)) readRDS(fits_file) else {
  got <- parallel::mclapply(sort(keys), function(k) tryCatch(fit_setting(k), error = function(e) NULL),
                            mc.cores = workers, mc.preschedule = FALSE)
  got <- Filter(Negate(is.null), got)
  saveRDS(got, fits_file)
  got
}

# the rules: each gives (lambda position, blend position) of a fit's figures
least <- function(r, cols = seq_along(r$gamma)) {
  cv <- r$cvm
  cv[, -cols] <- Inf
  which(cv == min(cv), arr.ind = TRUE)[1, ]
}
se_rule <- function(r, k) tessary:::se_rule(r$cvm, r$cvsd, least(r), k)
sparse_rule <- function(r, k, cols = seq_along(r$gamma)) {
  b <- least(r, cols)
  within <- r$cvm <= r$cvm[b[1], b[2]] + k * r$cvsd[b[1], b[2]]
  within[, -cols] <- FALSE
  nz <- matrix(r$nzero, nrow(r$cvm), ncol(r$cvm))
  cand <- which(within & nz == min(nz[within]), arr.ind = TRUE)
  cand[which.min(r$cvm[cand]), ]
}
# a rule of the path, or the main-effects lasso where its folds' error is
# lower than that of the rule's model (NA stands for the main-effects
# lasso; the fit's own choice, the default, asks the path's model to beat
# it by a margin for a binary response)
or_main <- function(rule) function(r) {
  a <- rule(r)
  if (r$main_cvm < r$cvm[a[1], a[2]]) c(NA, NA) else a
}
rules <- list(
  default = function(r) if (r$choice == "lambda.main") c(NA, NA) else r$at,
  `default of the path alone` = function(r) r$at,
  `sparse 0.5, every family, or main` = or_main(function(r) sparse_rule(r, 0.5)),
  min = function(r) least(r),
  `min, lasso only` = function(r) least(r, length(r$gamma)),
  `min, gamma >= 0.5` = function(r) least(r, which(r$gamma >= 0.5)),
  `se 0.5` = function(r) se_rule(r, 0.5),
  `sparse 0.25` = function(r) sparse_rule(r, 0.25),
  `sparse 0.5` = function(r) sparse_rule(r, 0.5),
  `sparse 0.5, gamma >= 0.5` = function(r) sparse_rule(r, 0.5, which(r$gamma >= 0.5)),
  `sparse 0.5, lasso only` = function(r) sparse_rule(r, 0.5, length(r$gamma))
)
measure <- function(rule, rs) {
  o <- t(vapply(rs, function(r) {
    a <- rule(r)
    if (is.na(a[1])) return(c(r$main_test / r$best, (r$main_test - r$best) / r$oracle,
                              r$main_test / r$main, 0, 0, r$strong))
    l <- r$test[a[1], a[2]]
    c(l / r$best, (l - r$best) / r$oracle, l / r$main, r$fdr[a[1]], r$nzero[a[1]], r$strong)
  }, numeric(6)))
  st <- o[, 6] == 1
  c(`median / best` = median(o[, 1]), `90% / best` = unname(quantile(o[, 1], 0.9)),
    `within 0.02 of best` = mean(o[, 2] <= 0.02, na.rm = TRUE),
    `<= 1.01 x main lasso` = mean(o[, 3] <= 1.01),
    `FDR <= 0.2, strong` = if (any(st)) mean(o[st, 4] <= 0.2) else NA,
    `interactions, mean` = mean(o[, 5]))
}
options(width = 200)
fam <- vapply(fits, `[[`, "", "family")
for (f in c("all", "gaussian", "binomial", "poisson")) {
  rs <- if (f == "all") fits else fits[fam == f]
  cat(sprintf("\n%s (%d settings)\n", f, length(rs)))
  print(round(t(vapply(rules, measure, numeric(6), rs = rs)), 3))
}
