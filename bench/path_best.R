# Whether a model's false interactions come from its path or from the
# choice along it: for each simulated replicate of bench/models.R, the
# model the folds choose (lambda.min and its gamma) against the best model
# of the same path on the test rows (the lambda and gamma of least test
# error), each with its error relative to the oracle, interaction TPR and
# FDR. Where the path's best model still holds false interactions, no rule
# for choosing along the path removes them; the candidates or penalties
# must change.
#
#   Rscript bench/path_best.R [reps] [workers]
#   TESSARY_BENCH_SETTINGS=binomial TESSARY_BENCH_ARGS="hierarchy = 'strong'" Rscript bench/path_best.R 20

here <- if (dir.exists("bench")) "bench" else "."
a <- commandArgs(trailingOnly = TRUE)
n_reps <- if (length(a) >= 1) as.integer(a[1]) else 20L
n_workers <- if (length(a) >= 2) as.integer(a[2]) else max(1L, parallel::detectCores() %/% 2L)
# the definitions of bench/models.R, without its run
ex <- parse(file.path(here, "models.R"))
is_one <- vapply(ex, function(e) is.call(e) && identical(e[[1]], as.name("<-")) &&
                   identical(e[[2]], as.name("one")), NA)
for (e in ex[seq_len(which(is_one)[1] - 1L)]) eval(e, globalenv())
extra_args$threads <- 1L

one_rep <- function(si, r) {
  s <- settings[si, ]
  d <- simulate(s, 1000 * s$number + r)
  base <- loss(m_oracle(d)$pred, d$yt, d$family)
  f <- do.call(cv_interactions, c(list(d$x, d$y, family = d$family), extra_args))
  t <- f$design$terms
  test <- sapply(f$gamma, function(g) vapply(f$lambda, function(l)
    loss(as.vector(predict(f, d$xt, s = l, gamma = g, type = "response")), d$yt, d$family), 0))
  test <- matrix(test, length(f$lambda))
  at <- function(k, rule) {
    b <- coef(f, s = f$lambda[k[1]], gamma = f$gamma[k[2]])[-1, 1]
    on <- which(b != 0 & !is.na(t$j))
    found <- pair_key(t$i[on], t$j[on])
    tp <- sum(d$truth %in% found)
    data.frame(setting = s$id, rep = r, rule = rule, ratio = test[k[1], k[2]] / base,
               tpr = tp / length(d$truth), fdr = if (length(found)) 1 - tp / length(found) else 0,
               n_inter = length(found))
  }
  cvm <- f$relaxed$cvm
  rbind(at(which(cvm == min(cvm), arr.ind = TRUE)[1, ], "folds' choice"),
        at(which(test == min(test), arr.ind = TRUE)[1, ], "path's best on the test rows"))
}

jobs <- expand.grid(si = seq_len(nrow(settings)), r = seq_len(n_reps))
out <- parallel::mclapply(seq_len(nrow(jobs)), function(k) one_rep(jobs$si[k], jobs$r[k]),
                          mc.cores = n_workers, mc.preschedule = FALSE)
res <- do.call(rbind, out)
tab <- aggregate(cbind(ratio, tpr, fdr, n_inter) ~ setting + rule, res, mean)
tab <- tab[order(match(tab$setting, settings$id), tab$rule), ]
print(tab, digits = 3, row.names = FALSE)
