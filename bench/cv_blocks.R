# cv_interactions() over row blocks against the same fit in memory: CSV
# parts of 100,000 rows x 40 columns (two of them factors), read by the
# workers, fitted on 4 multisession workers; the in-memory fit of the same
# rows in this process. Reports both wall times, the largest difference of
# their predictions, and each worker's peak resident memory (VmHWM) beside
# its memory before the fit and one block's size.
#
#   Rscript bench/cv_blocks.R [parts] [rows per part] [workers] [memory] [split] [reader]
#
# memory = 0 leaves the in-memory fit out (at 8 x 100,000 rows its design
# alone is several GB). split = k writes each part as k files of a k-th of
# its rows, each a block: the same rows, folds and fit in blocks k times
# smaller, to tell a worker's memory that grows with its block from the
# memory that does not. reader = "read.csv" reads each part with
# read.csv() (the factors' levels set after), in place of csv_blocks().

suppressPackageStartupMessages({
  library(tessary)
  library(future)
  # loaded before the workers' memory is read: future loads on a worker
  # the namespaces its caller has loaded, so glmnet's (and Matrix's) come
  # with the first pass, once per worker
  invisible(loadNamespace("glmnet"))
})
args <- commandArgs(trailingOnly = TRUE)
parts <- if (length(args) >= 1) as.integer(args[1]) else 8L
rows <- if (length(args) >= 2) as.integer(args[2]) else 100000L
workers <- if (length(args) >= 3) as.integer(args[3]) else 4L
in_memory <- if (length(args) >= 4) args[4] != "0" else TRUE
split <- if (length(args) >= 5) as.integer(args[5]) else 1L
reader <- if (length(args) >= 6) args[6] else "csv_blocks"

dir <- tempfile("cvparts")
dir.create(dir)
make_part <- function(k) {
  set.seed(k)
  x <- as.data.frame(matrix(rnorm(rows * 38), rows, dimnames = list(NULL, sprintf("x%02d", 1:38))))
  x$g1 <- factor(sample(letters[1:4], rows, TRUE), levels = letters[1:4])
  x$g2 <- factor(sample(LETTERS[1:3], rows, TRUE), levels = LETTERS[1:3])
  x$y <- x$x01 + x$x02 - x$x03 + x$x01 * x$x02 + x$x04 * x$x05 + (x$g1 == "b") * x$x03 +
    rnorm(rows, sd = 2)
  x
}
csv <- file.path(dir, sprintf("part%d-%d.csv", rep(seq_len(parts), each = split),
                              rep(seq_len(split), parts)))
for (k in seq_len(parts)) {
  x <- make_part(k)
  piece <- (seq_len(rows) - 1L) %/% ceiling(rows / split) + 1L
  for (h in seq_len(split))
    utils::write.csv(x[piece == h, ], csv[(k - 1L) * split + h], row.names = FALSE)
}
# the columns' types given, as for any large CSV: read.csv() would otherwise
# read every field as text first (nine times slower, twice the memory)
col_classes <- c(rep("numeric", 38), "factor", "factor", "numeric")
read_part <- function(f) {
  b <- utils::read.csv(f, colClasses = col_classes)
  b$g1 <- factor(b$g1, levels = letters[1:4])
  b$g2 <- factor(b$g2, levels = LETTERS[1:3])
  b
}
# each worker reads its own part: the function carries its reader
blocks <- if (reader == "read.csv") {
  lapply(csv, function(f) {
    force(f)
    reader <- read_part
    environment(reader) <- list2env(list(col_classes = col_classes), parent = globalenv())
    function() reader(f)
  })
} else {
  csv_blocks(csv, col_classes)
}
block_mb <- as.numeric(utils::object.size(blocks[[1]]())) / 2^20

# a worker's peak resident memory since the last reading, and the most its
# R heap held (gc()'s "max used"); both are reset after reading (the peak
# through /proc/self/clear_refs)
vm_hwm <- function() {
  l <- grep("^VmHWM:|^VmRSS:", readLines("/proc/self/status"), value = TRUE)
  v <- as.numeric(gsub("[^0-9]", "", l)) / 1024
  g <- gc(reset = FALSE)
  heap <- sum(g[, ncol(g)])
  invisible(gc(reset = TRUE))
  try(cat("5", file = "/proc/self/clear_refs"), silent = TRUE)
  c(pid = Sys.getpid(), hwm = v[grep("HWM", l)], rss = v[grep("RSS", l)], heap = heap)
}
# one future per worker at once, so that each lands on its own worker
on_workers <- function() {
  fs <- lapply(seq_len(workers), function(i) future({ Sys.sleep(1); vm_hwm() }, seed = NULL,
                                                    globals = list(vm_hwm = vm_hwm)))
  do.call(rbind, lapply(fs, value))
}

plan(multisession, workers = workers)
# the workers started, and the packages a fit over blocks loads on them
# loaded by a small one
warm <- lapply(1:(2 * workers), function(k) {
  force(k)
  function() { set.seed(k); d <- as.data.frame(matrix(rnorm(400), 100)); d$y <- rnorm(100); d }
})
invisible(cv_interactions(warm, response = "y", progress = FALSE))
before <- on_workers()
set.seed(1)
t_blocks <- system.time(fit_b <- cv_interactions(blocks, response = "y", progress = FALSE))[["elapsed"]]
after <- on_workers()
plan(sequential)

cat(sprintf("%d parts of %s rows x 40 columns%s, %d workers; %d design columns\n", parts,
            format(rows, big.mark = ","),
            if (split > 1L) sprintf(", each read as %d blocks", split) else "",
            workers, length(fit_b$design)))
if (in_memory) {
  stacked <- do.call(rbind, lapply(blocks, function(b) b()))
  set.seed(1)
  t_mem <- system.time(fit_m <- cv_interactions(stacked[names(stacked) != "y"], stacked$y))[["elapsed"]]
  diff <- max(abs(predict(fit_b, stacked) - predict(fit_m, stacked)))
  cat(sprintf("over blocks: %.1f s; in memory: %.1f s; ratio %.2f\n", t_blocks, t_mem, t_blocks / t_mem))
  cat(sprintf("same terms: %s; largest difference of predictions: %.2g\n",
              identical(names(fit_b$design), names(fit_m$design)), diff))
} else {
  cat(sprintf("over blocks: %.1f s\n", t_blocks))
}
cat(sprintf("reads per block: %s\n", paste(unique(fit_b$reads), collapse = ",")))
design_mb <- length(serialize(fit_b$design, NULL)) / 2^20
cat(sprintf("one block in memory: %.0f MB; the design: %.1f MB; 2 blocks and the design: %.0f MB\n",
            block_mb, design_mb, 2 * block_mb + design_mb))
w <- merge(as.data.frame(before), as.data.frame(after), by = "pid", suffixes = c(".before", ".after"))
for (i in seq_len(nrow(w)))
  cat(sprintf("worker %d: resident before the fit %.0f MB (its packages loaded), peak %.0f MB: %.0f MB more (%.1f blocks); R heap at most %.0f MB\n",
              i, w$rss.before[i], w$hwm.after[i], w$hwm.after[i] - w$rss.before[i],
              (w$hwm.after[i] - w$rss.before[i]) / block_mb, w$heap.after[i]))
# what the reader alone takes on a worker: its peak while it reads a part,
# above its resident memory just before
plan(multisession, workers = workers)
alone <- value(future({
  r0 <- vm_hwm()
  b <- first()
  r1 <- vm_hwm()
  r1[["hwm"]] - r0[["rss"]]
}, seed = NULL, globals = list(first = blocks[[1]], vm_hwm = vm_hwm)))
plan(sequential)
cat(sprintf("the reader (%s) alone on a worker: %.0f MB more than before it (%.1f blocks)\n",
            reader, alone, alone / block_mb))
unlink(dir, recursive = TRUE)
