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
                       "ratio_oracle", "fdr", "best_method")],
                 file.path(out, "sampled.csv"), row.names = FALSE)
real <- utils::read.csv(file.path(here, "real-per-set.csv"))
utils::write.csv(real[c("set", "family", "n", "peer", "main", "forest")], file.path(out, "real.csv"),
                 row.names = FALSE)
