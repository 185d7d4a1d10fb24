# The dense 10,000 x 100 expansion (second order, half binary) on all usable
# cores while two other processes keep two cores busy, against the
# benchmark's single-region fill of the same matrix (bench/kernel.cpp), in
# the same run, then the same on a quiet machine.
#
#   R CMD INSTALL . && Rscript bench/busy.R
suppressMessages(library(tessary))
bench_dir <- local({
  f <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
  if (length(f)) dirname(normalizePath(f)) else "bench"
})
source(file.path(bench_dir, "kernel.R"))
dyn.load(build_kernel(bench_dir))
threads <- tessary:::usable_cores()
set.seed(1)
n <- 1e4
p <- 100
x <- matrix(rnorm(n * p), n, dimnames = list(NULL, paste0("x", seq_len(p))))
x[, 1:50] <- rbinom(n * 50, 1, 0.5)
d <- interaction_design(x)
t <- as.data.frame(d)
pairs <- t$order == 2
ia <- as.integer(t$i[pairs] - 1L)
ib <- as.integer(t$j[pairs] - 1L)
time_both <- function(reps = 9) {
  ours <- theirs <- numeric(reps)
  # interleaved, so that both see the same load, each after a collection,
  # so that neither pays for the other's result
  for (r in seq_len(reps)) {
    invisible(gc())
    ours[r] <- system.time(predict(d, x, threads = threads))[["elapsed"]]
    invisible(gc())
    theirs[r] <- system.time(.Call("bench_fill", x, ia, x, ib, threads))[["elapsed"]]
  }
  c(tessary = median(ours), fill = median(theirs))
}
time_both(2)
busy <- lapply(1:2, function(i) {
  f <- tempfile()
  system2(file.path(R.home("bin"), "Rscript"), c("-e", shQuote(sprintf("writeLines(as.character(Sys.getpid()), '%s'); repeat {}", f))),
          wait = FALSE, stdout = FALSE, stderr = FALSE)
  f
})
Sys.sleep(1)
pids <- vapply(busy, function(f) as.integer(readLines(f)), integer(1))
loaded <- time_both()
tools::pskill(pids)
quiet <- time_both()
cat(sprintf("threads: %d; 10,000 x 100, %d columns\n", threads, length(d)))
cat(sprintf("two cores busy: tessary %.3f s, single-region fill %.3f s: %.2fx\n",
            loaded[["tessary"]], loaded[["fill"]], loaded[["tessary"]] / loaded[["fill"]]))
cat(sprintf("quiet:          tessary %.3f s, single-region fill %.3f s: %.2fx\n",
            quiet[["tessary"]], quiet[["fill"]], quiet[["tessary"]] / quiet[["fill"]]))
