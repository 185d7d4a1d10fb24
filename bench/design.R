# Benchmarks of designs: predict() of a full design against
# expand_interactions(), building a few selected terms of a very large design
# against the write-bound kernel and against expanding fully, and the cost of
# making and subsetting a design of 1,000 input columns.
#
#   R CMD INSTALL . && Rscript bench/design.R [--quick]
#
# Times are medians over repeats after a warm-up, in seconds; threads from
# TESSARY_BENCH_THREADS (default 2).
suppressMessages(library(tessary))
args <- commandArgs(trailingOnly = TRUE)
quick <- "--quick" %in% args
threads <- as.integer(Sys.getenv("TESSARY_BENCH_THREADS", "2"))
bench_dir <- local({
  f <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
  if (length(f)) dirname(normalizePath(f)) else "bench"
})
source(file.path(bench_dir, "kernel.R"))
dyn.load(build_kernel(bench_dir))

timed <- function(f, reps) {
  f()                                   # warm-up
  t <- numeric(reps)
  for (k in seq_len(reps)) {
    invisible(gc())
    t0 <- proc.time()[["elapsed"]]
    r <- f()
    t[k] <- proc.time()[["elapsed"]] - t0
    rm(r)
  }
  median(t)
}
# Interleaved repeats of two calls, so that drift of a shared machine hits both.
paired <- function(f, g, reps) {
  f(); g()
  tf <- tg <- numeric(reps)
  for (k in seq_len(reps)) {
    invisible(gc()); t0 <- proc.time()[["elapsed"]]; r <- f(); tf[k] <- proc.time()[["elapsed"]] - t0; rm(r)
    invisible(gc()); t0 <- proc.time()[["elapsed"]]; r <- g(); tg[k] <- proc.time()[["elapsed"]] - t0; rm(r)
  }
  c(median(tf), median(tg))
}
data <- function(n, p, bin) {
  set.seed(42)
  x <- cbind(matrix(rbinom(n * bin, 1, 0.5) + 0, n),
             matrix(round(rnorm(n * (p - bin)), 3), n))
  colnames(x) <- paste0("x", seq_len(p))
  x
}
rows <- list()
add <- function(what, seconds, target = "")
  rows[[length(rows) + 1]] <<- data.frame(measure = what, seconds = seconds, target = target)

# 1. predict() of a full design against expand_interactions() on the same data.
n1 <- if (quick) 1e3 else 1e4
x <- data(n1, 100, 50)
d <- interaction_design(x)
t <- paired(function() predict(d, x, threads = threads),
            function() expand_interactions(x, threads = threads), if (quick) 3 else 15)
add(sprintf("predict(full design), %s x 100, 2nd order", format(n1, big.mark = ",")), t[1])
add("expand_interactions(), same data", t[2])
add("ratio predict / expand_interactions", t[1] / t[2], "<= 1.05")

# 2. A design of 1,000 input columns: make it, subset 100 terms by name.
x <- data(if (quick) 1e3 else 1e4, 1000, 0)
td <- timed(function() interaction_design(x), 5)
add(sprintf("interaction_design(), %s x 1,000 (500,500 terms)", format(nrow(x), big.mark = ",")),
    td, "<= 0.2")
big <- interaction_design(x)
set.seed(1)
pick <- sort(sample(1001:length(big), 100))
picked <- names(big)[pick]
add("d[names] with 100 names", timed(function() big[picked], 5), "<= 0.2")

# 3. Those 100 terms on 100,000 new rows: the kernel for the same 100
# products, and the full expansion, extrapolated from a slice of its rows.
n3 <- if (quick) 1e4 else 1e5
newx <- data(n3, 1000, 0)
small <- big[picked]
tab <- as.data.frame(small)
ti <- as.integer(tab$i - 1L)
tj <- as.integer(tab$j - 1L)
t <- paired(function() predict(small, newx, threads = threads),
            function() .Call("bench_fill", newx, ti, newx, tj, as.integer(threads)),
            if (quick) 3 else 11)
add(sprintf("predict(100 of 500,500 terms), %s x 1,000", format(n3, big.mark = ",")), t[1])
add("write-bound kernel, the same 100 columns", t[2])
add("ratio predict / kernel", t[1] / t[2], "<= 1.5")
# t(rows) = fixed + per-row cost, from slices of m and 2m rows
m <- if (quick) 100 else 500
t1 <- timed(function() expand_interactions(newx[seq_len(m), ], threads = threads), 3)
t2 <- timed(function() expand_interactions(newx[seq_len(2 * m), ], threads = threads), 3)
tf <- t1 + (t2 - t1) / m * (n3 - m)
add(sprintf("expand fully and subset, extrapolated to %s rows", format(n3, big.mark = ",")), tf)
add("ratio full expansion / predict", tf / t[1], ">= 100")

res <- do.call(rbind, rows)
res$seconds <- signif(res$seconds, 3)
cat(sprintf("threads: %d; %s\n", threads, R.version.string))
options(width = 150)
print(res, row.names = FALSE, right = FALSE)
