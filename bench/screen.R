# Benchmarks of screen_interactions().
#
# 1. The kernel against this machine's arithmetic peak: candidate-rows per
#    second (candidates times rows, over the whole call) at 1, 2 and all
#    usable threads, for order 2 tall (20,000 x 300), order 2 wide
#    (500 x 4,000) and order 3 (2,000 x 150), and their fraction of the peak
#    measured in the same process a moment before: independent vector
#    multiply-adds (lanes per second, the kernel's own width) divided by 4,
#    the vector operations a candidate-row would cost without the kernel's
#    register blocking (multiply, sum, sum of squares, product with y).
# 2. Time against R's crossprod() of the same matrix (with whatever BLAS R
#    is linked to), GFLOP/s (7 floating-point operations per candidate and
#    row), peak memory above the input, and the brute-force alternative
#    (build the candidates in blocks of columns, then their sums by
#    crossprod()), extrapolated from one block.
#
#   R CMD INSTALL . && Rscript bench/screen.R [--quick]
#
# Each workload of part 2 runs in a child process of its own, so that its
# peak resident memory is its own; threads from TESSARY_BENCH_THREADS
# (default 2). TESSARY_KERNEL=portable runs the portable arithmetic.
suppressMessages(library(tessary))
quick <- "--quick" %in% commandArgs(trailingOnly = TRUE)
threads <- as.integer(Sys.getenv("TESSARY_BENCH_THREADS", "2"))

peak_rate <- function(th, reps = if (quick) 2e7 else 2e8)
  .Call("fmaPeak", reps, as.integer(th), tessary:::portable_kernel(), PACKAGE = "tessary") / 4
peak_workloads <- list(
  list(label = "order 2 tall, 20,000 x 300", n = 20000, p = 300, order = 2),
  list(label = "order 2 wide, 500 x 4,000", n = 500, p = 4000, order = 2),
  list(label = "order 3, 2,000 x 150", n = 2000, p = 150, order = 3)
)
all_threads <- tessary:::usable_cores()
peak_rows <- list()
for (w in peak_workloads) {
  if (quick) w$n <- w$n / 4
  set.seed(1)
  x <- matrix(rnorm(w$n * w$p), w$n, dimnames = list(NULL, paste0("x", seq_len(w$p))))
  y <- x[, 1] * x[, 2] + rnorm(w$n)
  cls <- column_classes(x)
  cand <- term_count(cls, 2) + if (w$order == 3) term_count(cls, 3) else 0
  for (th in unique(c(1L, 2L, all_threads))) {
    screen_interactions(x, y, keep = 1000, order = w$order, main = FALSE, threads = th)
    secs <- min(replicate(3, system.time(
      screen_interactions(x, y, keep = 1000, order = w$order, main = FALSE, threads = th)
    )[["elapsed"]]))
    pk <- peak_rate(th)
    rate <- cand * w$n / secs
    peak_rows[[length(peak_rows) + 1]] <- data.frame(
      workload = w$label, threads = th, seconds = signif(secs, 3),
      `Gcand-rows/s` = signif(rate / 1e9, 3), `peak G/s` = signif(pk / 1e9, 3),
      `of peak` = sprintf("%.0f %%", 100 * rate / pk), check.names = FALSE)
  }
}
options(width = 200)
cat(sprintf("kernel: %s; %s\n", tessary:::screen_kernel(), R.version.string))
print(do.call(rbind, peak_rows), row.names = FALSE)
cat("peak: 12 independent vector multiply-adds per round on every thread at once, lanes/s / 4\n\n")

workloads <- list(
  list(label = "order 2, 10,000 x 1,000", n = 1e4, p = 1000, order = 2, target = "<= 5 s, <= crossprod"),
  list(label = "order 2, 500 x 10,000", n = 500, p = 1e4, order = 2, target = "<= 30 s, <= 1 GB"),
  list(label = "order 3, 2,000 x 200", n = 2000, p = 200, order = 3, target = "<= 5 s")
)
if (quick) for (w in seq_along(workloads)) {
  workloads[[w]]$n <- workloads[[w]]$n / 10
  workloads[[w]]$p <- workloads[[w]]$p / 5
}

run <- function(w, threads) callr::r(function(w, threads) {
  suppressMessages(library(tessary))
  rss <- function(key) {
    l <- grep(paste0("^", key), readLines("/proc/self/status"), value = TRUE)
    as.numeric(gsub("[^0-9]", "", l)) * 1024
  }
  set.seed(1)
  x <- matrix(rnorm(w$n * w$p), w$n, dimnames = list(NULL, paste0("x", seq_len(w$p))))
  y <- x[, 1] * x[, 2] + rnorm(w$n)
  invisible(gc())
  base <- rss("VmRSS")
  cat("5", file = "/proc/self/clear_refs")
  t0 <- proc.time()[["elapsed"]]
  s <- screen_interactions(x, y, keep = 1000, order = w$order, main = FALSE, threads = threads)
  screen <- proc.time()[["elapsed"]] - t0
  extra <- rss("VmHWM") - base
  t0 <- proc.time()[["elapsed"]]
  s <- screen_interactions(x, y, keep = 1000, order = w$order, main = FALSE, threads = threads,
                           center = FALSE)
  raw <- proc.time()[["elapsed"]] - t0
  cls <- column_classes(x)
  cand <- term_count(cls, 2) + if (w$order == 3) term_count(cls, 3) else 0
  # the brute-force alternative on one block of candidates
  d <- interaction_design(x, order = w$order, main = FALSE)
  block <- d[seq_len(min(length(d), 20000))]
  t0 <- proc.time()[["elapsed"]]
  m <- predict(block, x, threads = threads)
  sums <- list(colSums(m), colSums(m * m), crossprod(m, y))
  brute <- (proc.time()[["elapsed"]] - t0) * cand / length(block)
  t0 <- proc.time()[["elapsed"]]
  if (w$p <= 2000) invisible(crossprod(x))
  cp <- if (w$p <= 2000) proc.time()[["elapsed"]] - t0 else NA
  c(screen = screen, raw = raw, extra_mb = extra / 2^20, input_mb = 8 * w$n * w$p / 2^20,
    candidates = cand, gflops = 7 * cand * w$n / screen / 1e9,
    brute = brute, brute_gflops = 7 * cand * w$n / brute / 1e9, crossprod = cp)
}, args = list(w, threads), libpath = .libPaths(), timeout = 3600)

cat(sprintf("threads: %d; %s; BLAS: %s\n", threads, R.version.string,
            basename(extSoftVersion()[["BLAS"]])))
rows <- lapply(workloads, function(w) {
  r <- run(w, threads)
  data.frame(workload = w$label, candidates = format(r[["candidates"]], big.mark = ","),
             seconds = signif(r[["screen"]], 3), raw_s = signif(r[["raw"]], 3),
             centred_vs_raw = signif(r[["screen"]] / r[["raw"]], 3),
             GFLOPs = signif(r[["gflops"]], 3),
             extra_MB = round(r[["extra_mb"]]), input_MB = round(r[["input_mb"]]),
             crossprod_s = signif(r[["crossprod"]], 3),
             brute_s = signif(r[["brute"]], 3), brute_GFLOPs = signif(r[["brute_gflops"]], 3),
             target = w$target)
})
options(width = 200)
print(do.call(rbind, rows), row.names = FALSE)
cat("brute: candidates built 20,000 at a time by predict(), then colSums() and crossprod(), extrapolated from one block\n")

# Sparse screening: a 100,000 x 2,000 dgCMatrix at 0.1 %, on its stored
# entries; peak memory above the input against the input's own size.
sparse <- callr::r(function(threads, quick) {
  suppressMessages(library(tessary))
  rss <- function(key) {
    l <- grep(paste0("^", key), readLines("/proc/self/status"), value = TRUE)
    as.numeric(gsub("[^0-9]", "", l)) * 1024
  }
  set.seed(1)
  n <- if (quick) 10000 else 100000
  s <- Matrix::rsparsematrix(n, 2000, 0.001, rand.x = function(k) rnorm(k))
  colnames(s) <- paste0("v", 1:2000)
  y <- rnorm(n)
  invisible(gc())
  base <- rss("VmRSS")
  cat("5", file = "/proc/self/clear_refs")
  t0 <- proc.time()[["elapsed"]]
  r <- screen_interactions(s, y, keep = 1000, threads = threads)
  c(seconds = proc.time()[["elapsed"]] - t0, extra_mb = (rss("VmHWM") - base) / 2^20,
    input_mb = as.numeric(utils::object.size(s)) / 2^20)
}, args = list(threads, quick), libpath = .libPaths())
cat(sprintf("sparse, %s x 2,000 at 0.1 %%, order 2: %.2f s, %.0f MB above the input (input %.1f MB)\n",
            if (quick) "10,000" else "100,000", sparse[["seconds"]], sparse[["extra_mb"]],
            sparse[["input_mb"]]))
