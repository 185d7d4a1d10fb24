# Benchmarks of row blocks: expand_to_file() throughput with 1 and 2
# multisession workers against the write bandwidth of the same file system
# (dd of a file of the same size, synced), the workers' peak resident
# memory, and merged block summaries against column_classes() of the whole
# matrix.
#
#   R CMD INSTALL . && Rscript bench/file.R [--quick] [--dir=DIR]
#
# The full run writes two files of 21 GB (2,000,000 x 50, second order:
# 1,325 columns) in DIR (default: tempdir()), one at a time; --quick
# writes 1/20 of that.
suppressMessages({
  library(tessary)
  library(future)
})
args <- commandArgs(trailingOnly = TRUE)
quick <- "--quick" %in% args
dir <- sub("^--dir=", "", grep("^--dir=", args, value = TRUE))
if (!length(dir)) dir <- tempdir()
nblocks <- 40
rows <- if (quick) 2500 else 50000
p <- 50
elapsed <- function(expr) {
  t0 <- proc.time()[["elapsed"]]
  force(expr)
  proc.time()[["elapsed"]] - t0
}
make_block <- function(k) {
  set.seed(k)
  x <- matrix(round(rnorm(rows * p), 3), rows)
  x[, 1:10] <- rbinom(rows * 10, 1, 0.5)
  colnames(x) <- paste0("v", 1:p)
  x
}

# The blocks as files, each read by the worker that expands it.
src <- file.path(dir, "tessary-bench-blocks")
dir.create(src, showWarnings = FALSE)
paths <- file.path(src, sprintf("block%02d.rds", seq_len(nblocks)))
for (k in seq_len(nblocks)) saveRDS(make_block(k), paths[k], compress = FALSE)
blocks <- lapply(paths, function(f) { force(f); function() readRDS(f) })

# Summaries: 40 blocks in memory against the whole matrix.
mem <- lapply(seq_len(nblocks), make_block)
whole <- do.call(rbind, mem)
plan(sequential)
t_classes <- median(replicate(5, elapsed(column_classes(whole))))
t_summary <- median(replicate(5, elapsed(do.call(c, lapply(mem, column_summary)))))
rm(whole, mem)
invisible(gc())

d <- interaction_design(blocks)
N <- nblocks * rows
bytes <- N * length(d) * 8
out <- file.path(dir, "tessary-bench.bin")
rss_of_workers <- function() unlist(future.apply::future_lapply(1:2, function(i) {
  l <- grep("^VmHWM", readLines("/proc/self/status"), value = TRUE)
  as.numeric(gsub("[^0-9]", "", l)) / 1024
}))
rows_out <- list()
for (w in 1:2) {
  # one worker in a process of its own (multisession with one worker would
  # run in this process)
  if (w == 1) plan(cluster, workers = 1) else plan(multisession, workers = w)
  invisible(future.apply::future_lapply(1:w, function(i) NULL))   # start the workers
  t <- elapsed(bm <- expand_to_file(d, blocks, out, overwrite = TRUE, progress = FALSE))
  hwm <- max(rss_of_workers())
  rm(bm)
  unlink(c(out, paste0(out, ".desc")))
  rows_out[[w]] <- data.frame(what = sprintf("expand_to_file(), %d worker%s", w, if (w > 1) "s" else ""),
                              seconds = t, GB_per_s = bytes / t / 1e9, worker_peak_MB = hwm)
  plan(sequential)
}
ddfile <- file.path(dir, "tessary-bench-dd.bin")
bs <- 16 * 2^20
count <- ceiling(bytes / bs)
t_dd <- elapsed(system2("dd", c("if=/dev/zero", paste0("of=", ddfile), "bs=16M",
                                paste0("count=", count), "conv=fdatasync"),
                        stdout = FALSE, stderr = FALSE))
unlink(ddfile)
unlink(src, recursive = TRUE)

res <- rbind(do.call(rbind, rows_out),
             data.frame(what = "dd, same size, synced", seconds = t_dd,
                        GB_per_s = count * bs / t_dd / 1e9, worker_peak_MB = NA))
res$of_dd <- res$GB_per_s / res$GB_per_s[nrow(res)]
cat(sprintf("%s x %d, order 2: %d columns, %.1f GB; %d blocks of %s rows; block input %.0f MB\n",
            format(N, big.mark = ","), p, length(d), bytes / 1e9, nblocks,
            format(rows, big.mark = ","), rows * p * 8 / 2^20))
options(width = 150)
print(transform(res, seconds = signif(seconds, 3), GB_per_s = signif(GB_per_s, 3),
                worker_peak_MB = round(worker_peak_MB), of_dd = round(of_dd, 2)), row.names = FALSE)
cat(sprintf("\nsummaries of %d blocks: %.3f s; column_classes() of the whole matrix: %.3f s; ratio %.2f (target <= 1.5)\n",
            nblocks, t_summary, t_classes, t_summary / t_classes))

# The summary -> file flow on four CSV parts of 50,000 x 31 (the response
# among them), against the same flow on the blocks in memory plus reading
# each CSV once: each block function runs twice (summary, file), so the
# flow should cost about one more read of the CSVs than the in-memory one.
csv_rows <- if (quick) 5000 else 50000
csv_dir <- file.path(dir, "tessary-bench-csv")
dir.create(csv_dir, showWarnings = FALSE)
csv <- file.path(csv_dir, sprintf("part%d.csv", 1:4))
parts <- lapply(1:4, function(k) {
  set.seed(100 + k)
  x <- as.data.frame(matrix(round(rnorm(csv_rows * 30), 3), csv_rows,
                            dimnames = list(NULL, paste0("v", 1:30))))
  x$y <- rnorm(csv_rows)
  x
})
for (k in 1:4) write.csv(parts[[k]], csv[k], row.names = FALSE)
csv_blocks <- lapply(csv, function(f) { force(f); function() read.csv(f) })
flow <- function(blocks) {
  s <- column_summary(blocks, response = "y")
  d <- interaction_design(s)
  r <- expand_to_file(d, blocks, file.path(csv_dir, "flow.bin"), overwrite = TRUE,
                      rows = s, response = "y", progress = FALSE)
  invisible(r)
}
plan(multisession, workers = 2)
invisible(future.apply::future_lapply(1:2, function(i) NULL))
t_csv <- median(replicate(3, elapsed(flow(csv_blocks))))
t_mem <- median(replicate(3, elapsed(flow(parts))))
plan(sequential)
t_read <- elapsed(for (f in csv) read.csv(f))
unlink(csv_dir, recursive = TRUE)
cat(sprintf("CSV flow (4 x %s x 31, 2 workers): %.2f s; in memory %.2f s + one read of the CSVs %.2f s = %.2f s; ratio %.2f (target <= 1.5)\n",
            format(csv_rows, big.mark = ","), t_csv, t_mem, t_read, t_mem + t_read,
            t_csv / (t_mem + t_read)))
