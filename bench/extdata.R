# The figures the vignette draws, from the last runs of bench/sampled.R
# and bench/real.R, into inst/extdata/ (the package ships no bench/):
# sampled.csv, a row per sampled setting, and real.csv, a row per data
# set (bench/real-per-set.csv).
#
#   Rscript bench/extdata.R

here <- if (dir.exists("bench")) "bench" else "."
out <- file.path(here, "..", "inst", "extdata")
dir.create(out, showWarnings = FALSE, recursive = TRUE)
per <- utils::read.csv(file.path(here, "sampled-per-setting.csv"))
utils::write.csv(per[c("k", "family", "hier", "inters", "ratio_best", "gap_oracle", "ratio_main",
                       "ratio_oracle", "fdr", "best_method", "seconds", "fastest_peer")],
                 file.path(out, "sampled.csv"), row.names = FALSE)
real <- utils::read.csv(file.path(here, "real-per-set.csv"))
utils::write.csv(real[c("set", "family", "n", "peer", "main", "forest")], file.path(out, "real.csv"),
                 row.names = FALSE)

# The same distribution as a picture for the README: tessary's error over
# the best other method's, draw by draw, by family.
grDevices::png(file.path(here, "sampled.png"), width = 720, height = 420, res = 110)
r <- per$ratio_best
cols <- c(gaussian = "black", binomial = "firebrick", poisson = "steelblue")
graphics::plot(stats::ecdf(r), main = "", xlab = "tessary's test error / the best other method's",
               ylab = sprintf("share of the %d draws", length(r)), pch = NA, lwd = 2,
               xlim = c(0.6, 1.2))
for (f in names(cols)) graphics::lines(stats::ecdf(r[per$family == f]), col = cols[f], pch = NA,
                                       lty = 2)
graphics::abline(v = c(1, 1.02), lty = c(1, 3), col = "grey50")
graphics::legend("topleft", c("all", names(cols)), col = c("black", cols), lty = c(1, 2, 2, 2),
                 lwd = c(2, 1, 1, 1), bty = "n", cex = 0.8)
invisible(grDevices::dev.off())
