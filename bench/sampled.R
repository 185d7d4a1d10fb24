# Interaction models on settings drawn at random from a wide family, each
# with its own seed and every method with its defaults (bench/methods.R):
# the claim is the distribution of tessary's test error over the best
# other method's, not a table of hand-picked points.
#
#   Rscript bench/sampled.R [settings] [workers] [first]
#
# Setting k (from `first` on) is drawn from its own seed, 50000 + k, so a
# run of more settings extends a shorter one. The family: n from 100 to
# 5,000 and p from 10 to 1,000 (log-uniform); AR(1) or block correlation
# up to 0.9; columns Gaussian, binary, skewed or heavy-tailed; 0 to 10
# main effects and 0 to 6 interactions of drawn signs and sizes, under
# strong, weak or pure hierarchy or a mixture, and squares; a signal-to-
# noise ratio from 0.3 to 10 with Gaussian or heavy-tailed noise; Gaussian,
# binomial (balanced or rare) and Poisson responses. Test errors are on
# 1,000 new rows, over the oracle's (the GLM on the true terms). A peer
# runs only where it can in reasonable time and supports the family
# (runs_on()); a method that fails or passes `limit` seconds has no row.
# Results: bench/sampled.csv and bench/sampled.md; `Rscript bench/sampled.R
# 0` writes them from the settings cached so far.

here <- if (dir.exists("bench")) "bench" else "."
limit <- as.numeric(Sys.getenv("TESSARY_BENCH_LIMIT", "300"))
extra_args <- list(threads = 1L)
source(file.path(here, "methods.R"))
script_args(count = 200, workers = bench_workers(), first = 1)
source(file.path(here, "settings.R"))

# Where each method runs in reasonable time and fits the family.
runs_on <- function(s, m) {
  switch(m,
         hierNet = s$family == "gaussian" && s$p <= 30 && s$n <= 1000,
         glinternet = s$family != "poisson" && s$p <= 200 && s$n * s$p <= 2e5,
         RAMP = s$family != "poisson" && s$p <= 300 && s$n * s$p <= 5e5,
         allpairs = s$p <= 100,
         `RAMP weak` = FALSE,
         TRUE)
}

# Each setting's rows are kept in bench/sampled-cache/ as it ends, so that
# a run stopped half-way goes on where it stopped.
cache_dir <- file.path(here, "sampled-cache")
dir.create(cache_dir, showWarnings = FALSE)

# TESSARY_BENCH_RERUN="RAMP,tessary" runs those methods again in every
# cached setting, keeping the other methods' rows.
rerun <- strsplit(Sys.getenv("TESSARY_BENCH_RERUN"), ",")[[1]]
one_setting <- function(k) {
  cache <- file.path(cache_dir, sprintf("%d.rds", k))
  old <- if (file.exists(cache)) readRDS(cache)
  if (file.exists(cache) && (!length(rerun) || is.null(old))) return(old)
  out <- run_setting(k, if (length(rerun)) intersect(rerun, names(methods)) else names(methods))
  if (!is.null(old)) out <- rbind(old[!old$method %in% rerun, ], out)
  saveRDS(out, cache)
  out
}

run_setting <- function(k, which = names(methods)) {
  s <- draw_setting(k)
  d <- simulate_setting(s)
  if (s$family == "binomial" && (sum(d$y) < 15 || sum(1 - d$y) < 15)) return(NULL)
  base <- tryCatch(loss(m_oracle(d)$pred, d$yt, d$family), error = function(e) NA)
  out <- NULL
  for (m in which) {
    if (!runs_on(s, m)) next
    run <- timed_run(methods[[m]], d, limit)
    r <- run$result
    secs <- run$seconds
    if (inherits(r, "error")) next
    tp <- sum(d$truth %in% r$inter)
    out <- rbind(out, data.frame(k = k, family = s$family, n = s$n, p = s$p, hier = s$hier,
                                 rho = s$rho, snr = s$snr, inters = length(d$truth),
                                 method = m, loss = loss(r$pred, d$yt, d$family), oracle = base,
                                 tpr = if (length(d$truth)) tp / length(d$truth) else NA,
                                 fdr = false_share(r$inter, d),
                                 n_inter = length(unique(r$inter)), seconds = secs))
  }
  out
}

invisible(parallel::mclapply(seq(first, length.out = count), one_setting,
                             mc.cores = workers, mc.preschedule = FALSE))
res <- do.call(rbind, lapply(list.files(cache_dir, "[.]rds$", full.names = TRUE), readRDS))
write.csv(res, file.path(here, "sampled.csv"), row.names = FALSE)

# Per setting: tessary's loss over the best other method's and over the
# main-effects lasso's; the targets of the model issue, as shares.
per <- do.call(rbind, lapply(split(res, res$k), function(r) {
  tess <- r$loss[r$method == "tessary"]
  others <- r[r$method != "tessary", ]
  if (!length(tess) || !nrow(others)) return(NULL)
  best <- min(others$loss)
  data.frame(k = r$k[1], family = r$family[1], hier = r$hier[1], inters = r$inters[1],
             tessary = tess, best = best, best_method = others$method[which.min(others$loss)],
             ratio_best = tess / best, gap_oracle = (tess - best) / r$oracle[1],
             ratio_main = tess / r$loss[r$method == "main"],
             ratio_oracle = tess / r$oracle[1], fdr = r$fdr[r$method == "tessary"],
             seconds = r$seconds[r$method == "tessary"],
             fastest_peer = suppressWarnings(min(r$seconds[r$method %in% c("RAMP", "glinternet", "hierNet")])))
}))
q <- function(v) paste(formatC(quantile(v, c(0.1, 0.5, 0.9), na.rm = TRUE), format = "f", digits = 3),
                       collapse = " / ")
lines <- c(
  sprintf("%d settings (%s).", nrow(per), paste(names(table(per$family)), table(per$family), collapse = ", ")),
  "",
  "| measure | value |", "|---|---|",
  sprintf("| tessary / best other method, 10%% / median / 90%% | %s |", q(per$ratio_best)),
  sprintf("| tessary / main-effects lasso, 10%% / median / 90%% | %s |", q(per$ratio_main)),
  sprintf("| tessary / oracle, 10%% / median / 90%% | %s |", q(per$ratio_oracle)),
  sprintf("| share with error (/ oracle) <= best other's + 0.02 | %.2f |", mean(per$gap_oracle <= 0.02, na.rm = TRUE)),
  sprintf("| share at most 1%% worse than the main-effects lasso | %.2f |", mean(per$ratio_main <= 1.01)),
  sprintf("| interaction FDR <= 0.2, strong-hierarchy draws | %.2f |",
          mean(per$fdr[per$hier == "strong"] <= 0.2)),
  sprintf("| time <= a tenth of the fastest of RAMP, glinternet, hierNet | %.2f |",
          mean((per$seconds <= 0.1 * per$fastest_peer)[is.finite(per$fastest_peer)])),
  "",
  "Best other method, by count:", "",
  paste0("- ", names(table(per$best_method)), ": ", table(per$best_method)))
writeLines(lines, file.path(here, "sampled.md"))
write.csv(per, file.path(here, "sampled-per-setting.csv"), row.names = FALSE)
cat(lines, sep = "\n")
