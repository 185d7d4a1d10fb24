# The figures the vignette draws, from the last runs of bench/sampled.R
# and bench/real.R, into inst/extdata/ (the package ships no bench/):
# sampled.csv, a row per sampled setting, and real.csv, a row per data
# set.
#
#   Rscript bench/extdata.R

here <- if (dir.exists("bench")) "bench" else "."
out <- file.path(here, "..", "inst", "extdata")
dir.create(out, showWarnings = FALSE, recursive = TRUE)
per <- utils::read.csv(file.path(here, "sampled-per-setting.csv"))
utils::write.csv(per[c("k", "family", "hier", "inters", "ratio_best", "gap_oracle", "ratio_main",
                       "ratio_oracle", "fdr", "best_method")],
                 file.path(out, "sampled.csv"), row.names = FALSE)
res <- utils::read.csv(file.path(here, "real.csv"))
ratio <- function(r, to) {
  a <- r$loss[r$method == "tessary"]
  b <- r$loss[r$method %in% to]
  if (!length(a) || !length(b)) NA else a / min(b)
}
by_split <- do.call(rbind, lapply(split(res, list(res$set, res$split), drop = TRUE), function(r)
  data.frame(set = r$set[1], family = r$family[1], n = r$n[1],
             peer = ratio(r, c("allpairs", "RAMP", "glinternet", "hierNet")),
             main = ratio(r, "main"), forest = ratio(r, "ranger"))))
real <- stats::aggregate(cbind(n, peer, main, forest) ~ set + family, by_split,
                         function(v) mean(v, na.rm = TRUE), na.action = stats::na.pass)
real$n <- round(real$n)
real <- real[order(real$family, tolower(real$set)), ]
real$peer[is.nan(real$peer)] <- NA
utils::write.csv(real, file.path(out, "real.csv"), row.names = FALSE)
