# Repeated cross-validation (`repeats` draws of folds averaged) against one
# draw, on the settings of bench/sampled.R: each setting fitted under five
# fold-draw seeds for each number of draws, and per number of draws the
# test error's shares against the other methods of the sampled run (its
# cache, bench/sampled-cache/), the interaction FDR, how often two seeds'
# models differ in their terms, and the time.
#
#   Rscript bench/repeats.R [repeats] [workers]     e.g. "1,2,3" 13
#
# (repeats "0" writes the tables from the rows of the last run.)
# Results: bench/repeats.csv (a row per setting, number of draws and
# seed) and bench/repeats.md.

here <- if (dir.exists("bench")) "bench" else "."
extra_args <- list(threads = 1L)
source(file.path(here, "methods.R"))
script_args(repeats = "1,3", workers = bench_workers())
source(file.path(here, "settings.R"))
Rs <- as.integer(strsplit(as.character(repeats), ",")[[1]])
seeds <- 5

one <- function(k) {
  s <- draw_setting(k)
  d <- simulate_setting(s)
  if (s$family == "binomial" && (sum(d$y) < 15 || sum(1 - d$y) < 15)) return(NULL)
  out <- NULL
  for (R in Rs) for (r in seq_len(seeds)) {
    set.seed(70000 + 100 * k + r)
    t0 <- proc.time()[3]
    f <- suppressWarnings(cv_interactions(d$x, d$y, family = d$family, threads = 1,
                                          repeats = R, progress = FALSE))
    secs <- proc.time()[3] - t0
    b <- coef(f)[-1, 1]
    tt <- f$design$terms
    on <- which(b != 0)
    inter <- on[!is.na(tt$j[on])]
    keys <- pair_key(tt$i[inter], tt$j[inter])
    out <- rbind(out, data.frame(
      k = k, family = s$family, hier = s$hier, R = R, seed = r,
      loss = loss(as.vector(predict(f, d$xt, type = "response")), d$yt, d$family),
      terms = paste(sort(names(b)[on]), collapse = " "), n_inter = length(keys),
      fdr = false_share(keys, d), seconds = secs))
  }
  out
}
if (identical(Rs, 0L)) {   # "0": the tables of the last run's rows
  res <- utils::read.csv(file.path(here, "repeats.csv"), stringsAsFactors = FALSE)
  res$terms[is.na(res$terms)] <- ""
  Rs <- sort(unique(res$R))
} else {
  res <- do.call(rbind, parallel::mclapply(1:200, function(k) tryCatch(one(k), error = function(e) NULL),
                                           mc.cores = workers, mc.preschedule = FALSE))
  utils::write.csv(res, file.path(here, "repeats.csv"), row.names = FALSE)
}

cache <- do.call(rbind, lapply(list.files(file.path(here, "sampled-cache"), "[.]rds$",
                                          full.names = TRUE), readRDS))
others <- cache[cache$method != "tessary", ]
best <- tapply(others$loss, others$k, min)
main <- with(others[others$method == "main", ], stats::setNames(loss, k))
oracle <- with(others[others$method == "main", ], stats::setNames(oracle, k))
fastest <- with(others[others$method %in% c("RAMP", "glinternet", "hierNet"), ],
                tapply(seconds, k, min))
summarise <- function(r) {
  per <- do.call(rbind, lapply(split(r, r$k), function(z) {
    k <- as.character(z$k[1])
    pairs <- utils::combn(nrow(z), 2)
    data.frame(hier = z$hier[1], ratio_best = mean(z$loss) / best[k],
               within = mean((z$loss - best[k]) / oracle[k] <= 0.02, na.rm = TRUE),
               le_main = mean(z$loss / main[k] <= 1.01), fdr_ok = mean(z$fdr <= 0.2),
               differ = mean(apply(pairs, 2, function(p) z$terms[p[1]] != z$terms[p[2]])),
               none_vs_many = min(z$n_inter) == 0 && max(z$n_inter) >= 5,
               secs = mean(z$seconds), fast = if (k %in% names(fastest)) fastest[[k]] else NA)
  }))
  q <- stats::quantile(per$ratio_best, c(0.5, 0.9), na.rm = TRUE)
  c(sprintf("%.4f / %.4f", q[1], q[2]), sprintf("%.3f", mean(per$within, na.rm = TRUE)),
    sprintf("%.3f", mean(per$le_main)), sprintf("%.3f", mean(per$fdr_ok[per$hier == "strong"])),
    sprintf("%.3f", mean(per$differ)), sprintf("%.3f", mean(per$differ > 0)),
    sprintf("%d", sum(per$none_vs_many)), sprintf("%.0f", sum(per$secs) * seeds),
    sprintf("%.3f", mean((per$secs <= 0.1 * per$fast)[is.finite(per$fast)])))
}
cols <- c("median / 90% of tessary over the best other method", "within 0.02 of the best",
          "at most 1% behind the main-effects lasso", "FDR at most 0.2, strong draws",
          "seed pairs whose terms differ", "settings where some seeds differ",
          "settings where one seed keeps no interaction and another 5 or more",
          "seconds, all fits", "time at most a tenth of the fastest peer's")
tab <- sapply(Rs, function(R) summarise(res[res$R == R, ]))
lines <- c(sprintf("%d settings, %d fold-draw seeds each; the error of a setting is its mean over the seeds, the shares per seed.",
                   length(unique(res$k)), seeds), "",
           paste0("| measure | ", paste0("repeats = ", Rs, collapse = " | "), " |"),
           paste0("|---|", strrep("---|", length(Rs))),
           paste0("| ", cols, " | ", apply(matrix(tab, ncol = length(Rs)), 1, paste, collapse = " | "), " |"))
writeLines(lines, file.path(here, "repeats.md"))
cat(lines, sep = "\n")
