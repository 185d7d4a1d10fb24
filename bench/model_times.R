# The time of cv_interactions() against the fastest peers (RAMP and
# glinternet) where the data are small, paired in one run: each method is
# warmed up once (its packages loaded, its first call's set-up paid), then
# the methods take turns on the same data, `runs` times, and the ratio of
# tessary's median to the fastest peer's median is reported. The data and
# methods are those of bench/models.R (a real data set's first split, a
# simulation's first replicate).
#
#   Rscript bench/model_times.R [runs]

here <- if (dir.exists("bench")) "bench" else "."
n_runs <- { a <- commandArgs(trailingOnly = TRUE); if (length(a)) as.integer(a[1]) else 5L }
# the definitions of bench/models.R, without its run
ex <- parse(file.path(here, "models.R"))
is_one <- vapply(ex, function(e) is.call(e) && identical(e[[1]], as.name("<-")) &&
                   identical(e[[2]], as.name("one")), NA)
for (e in ex[seq_len(which(is_one)[1] - 1L)]) eval(e, globalenv())

cases <- c(lapply(names(real_sets), function(nm) list(id = nm, data = real_split(nm, 1))),
           lapply(which(settings$id == "strong p=500 rho=0.5"), function(si)
             list(id = settings$id[si], data = simulate(settings[si, ], 1000 * settings$number[si] + 1))))
peers <- c("RAMP", "glinternet")
timed <- function(m, d) {
  t0 <- proc.time()[["elapsed"]]
  ok <- !is.null(tryCatch(methods[[m]](d), error = function(e) NULL))
  if (ok) proc.time()[["elapsed"]] - t0 else NA_real_
}
out <- NULL
for (cs in cases) {
  d <- cs$data
  # glinternet takes minutes at p = 500, RAMP seconds: RAMP alone there
  ms <- c("tessary", if (is.null(d$real)) "RAMP" else peers)
  for (m in ms) timed(m, d)                 # warm-up
  secs <- sapply(seq_len(n_runs), function(r) vapply(ms, timed, 0, d = d))
  med <- apply(matrix(secs, length(ms)), 1, stats::median, na.rm = TRUE)
  names(med) <- ms
  fastest <- min(med[-1], na.rm = TRUE)
  out <- rbind(out, data.frame(data = cs$id, tessary = med[["tessary"]], RAMP = med[["RAMP"]],
                               glinternet = if ("glinternet" %in% ms) med[["glinternet"]] else NA,
                               ratio = med[["tessary"]] / fastest))
  print(out[nrow(out), ], row.names = FALSE)
}
cat("\nmedians of", n_runs, "runs, seconds; ratio: tessary / the fastest peer\n")
print(out, row.names = FALSE, digits = 3)
