# csv_blocks()'s two readers on one large file, each in a fresh process:
# data.table's fread() (the default where data.table is installed) and
# the base reader (scan() a run of rows at a time), beside read.csv() and
# fread() itself; seconds and the process's peak memory.
#
#   Rscript bench/csv.R [rows]        (TESSARY_BENCH_READCSV=0 leaves read.csv() out)

args <- commandArgs(TRUE)
rows <- if (length(args)) as.numeric(args[1]) else 2e6
f <- file.path(tempdir(), "bench.csv")
set.seed(1)
x <- data.frame(matrix(round(rnorm(rows * 20), 6), rows), g = sample(c("u", "v", "w"), rows, TRUE),
                t = sample(c("a b", "c,d", "e"), rows, TRUE))
data.table::fwrite(x, f)
rm(x)
cat(sprintf("%.0f rows x 22 columns, %.0f MB\n", rows, file.size(f) / 2^20))
child <- c(
  'a <- commandArgs(TRUE); f <- a[1]',
  't <- system.time(r <- switch(a[2],',
  '  fread_engine = tessary::csv_blocks(f, engine = "fread")[[1]](),',
  '  base_engine = tessary::csv_blocks(f, engine = "base")[[1]](),',
  '  read.csv = utils::read.csv(f, stringsAsFactors = FALSE),',
  '  fread = data.table::fread(f, nThread = 1, data.table = FALSE)))[["elapsed"]]',
  'peak <- as.numeric(sub("kB", "", grep("VmHWM", readLines("/proc/self/status"), value = TRUE)[1] |> sub(pattern = "VmHWM:", replacement = ""))) / 2^10',
  'cat(a[2], t, peak, "\\n")')
script <- tempfile(fileext = ".R")
writeLines(child, script)
out <- NULL
readers <- c("fread_engine", "base_engine", "fread",
             if (Sys.getenv("TESSARY_BENCH_READCSV") != "0") "read.csv")
for (rep in 1:3) for (w in readers) {
  got <- system2(file.path(R.home("bin"), "Rscript"), c(script, f, w), stdout = TRUE)
  v <- strsplit(utils::tail(got, 1), " ")[[1]]
  out <- rbind(out, data.frame(reader = v[1], seconds = as.numeric(v[2]), peak_mb = as.numeric(v[3])))
}
print(stats::aggregate(cbind(seconds, peak_mb) ~ reader, out, stats::median))
