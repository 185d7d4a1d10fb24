# parquet_blocks() on one large file, each reader in a fresh process: the
# file read whole by nanoparquet, and one pass of column_summary() (a
# sequential plan) over the file as one block and over runs of its row
# groups; seconds and the process's peak memory.
#
#   Rscript bench/parquet.R [rows] [rows per block]

args <- commandArgs(TRUE)
rows <- if (length(args)) as.numeric(args[1]) else 5e6
per_block <- if (length(args) > 1) as.numeric(args[2]) else 5e5
f <- file.path(tempdir(), "bench.parquet")
set.seed(1)
x <- data.frame(matrix(rnorm(rows * 20), rows), g = factor(sample(c("u", "v", "w"), rows, TRUE)),
                n = sample.int(100L, rows, TRUE))
nanoparquet::write_parquet(x, f)
size <- utils::object.size(x)
rm(x)
groups <- nrow(nanoparquet::read_parquet_metadata(f)$row_groups)
cat(sprintf("%.0f rows x 22 columns in %d row groups: file %.0f MB, data frame %.0f MB\n",
            rows, groups, file.size(f) / 2^20, as.numeric(size) / 2^20))
child <- c(
  'a <- commandArgs(TRUE); f <- a[1]; per <- as.numeric(a[3])',
  'suppressPackageStartupMessages(library(tessary))',
  't <- system.time(r <- switch(a[2],',
  '  read_parquet = nanoparquet::read_parquet(f),',
  '  one_block = column_summary(parquet_blocks(f), response = "X1", progress = FALSE),',
  '  row_groups = column_summary(parquet_blocks(f, rows = per), response = "X1", progress = FALSE)))[["elapsed"]]',
  'peak <- as.numeric(gsub("[^0-9]", "", grep("VmHWM", readLines("/proc/self/status"), value = TRUE)[1])) / 2^10',
  'cat(a[2], t, peak, "\\n")')
script <- tempfile(fileext = ".R")
writeLines(child, script)
out <- NULL
for (rep in 1:3) for (w in c("read_parquet", "one_block", "row_groups")) {
  got <- system2(file.path(R.home("bin"), "Rscript"), c(script, f, w, per_block), stdout = TRUE)
  v <- strsplit(utils::tail(got, 1), " ")[[1]]
  out <- rbind(out, data.frame(reader = v[1], seconds = as.numeric(v[2]), peak_mb = as.numeric(v[3])))
}
print(stats::aggregate(cbind(seconds, peak_mb) ~ reader, out, stats::median))
unlink(f)
