# The candidates a fit admits, by kind, in the sampled settings of fewer
# rows than columns, of columns correlated above 0.6 and of rare binary
# events: the products of two main effects the main-effects lasso keeps
# (the cheap ones, penalised least), of one, and of none; how many of each
# are true, and how many the fit's model holds, true and false.
#
#   Rscript bench/candidates.R [workers]
#
# Results: bench/candidates.md.

here <- if (dir.exists("bench")) "bench" else "."
extra_args <- list(threads = 1L)
source(file.path(here, "methods.R"))
script_args(workers = bench_workers())
source(file.path(here, "settings.R"))

one <- function(k) {
  s <- draw_setting(k)
  d <- simulate_setting(s)
  if (s$family == "binomial" && (sum(d$y) < 15 || sum(1 - d$y) < 15)) return(NULL)
  kind <- c(if (s$n < s$p) "n < p", if (s$rho > 0.6) "rho > 0.6", if (isTRUE(s$rare)) "rare events")
  if (!length(kind)) return(NULL)
  f <- suppressWarnings(cv_interactions(d$x, d$y, family = d$family, threads = 1))
  t <- f$design$terms
  kept <- which(f$main$fit$beta[seq_along(colnames(d$x)), 1] != 0)
  prod <- which(!is.na(t$j))
  both <- (t$i[prod] %in% kept) + (t$j[prod] %in% kept)
  true <- pair_key(t$i[prod], t$j[prod]) %in% c(d$truth, d$squares)
  b <- coef(f)[-1, 1][names(f$design)]
  on <- b[prod] != 0
  do.call(rbind, lapply(kind, function(g) data.frame(
    k = k, group = g, kind = c("both kept", "one kept", "none kept"),
    candidates = tabulate(3 - both, 3), true = tabulate(3 - both[true], 3),
    model_true = tabulate(3 - both[on & true], 3), model_false = tabulate(3 - both[on & !true], 3))))
}
res <- do.call(rbind, parallel::mclapply(1:200, function(k) tryCatch(one(k), error = function(e) NULL),
                                         mc.cores = workers, mc.preschedule = FALSE))
agg <- stats::aggregate(cbind(candidates, true, model_true, model_false) ~ group + kind, res, mean)
agg$settings <- stats::aggregate(k ~ group + kind, res, length)$k
agg <- agg[order(agg$group, match(agg$kind, c("both kept", "one kept", "none kept"))), ]
lines <- c("Means per setting; products of the main effects the all-rows main-effects lasso keeps.", "",
           "| settings | products of | settings | candidates | true among them | in the model, true | in the model, false |",
           "|---|---|---|---|---|---|---|",
           sprintf("| %s | %s | %d | %.1f | %.2f | %.2f | %.2f |", agg$group, agg$kind, agg$settings,
                   agg$candidates, agg$true, agg$model_true, agg$model_false))
writeLines(lines, file.path(here, "candidates.md"))
cat(lines, sep = "\n")
