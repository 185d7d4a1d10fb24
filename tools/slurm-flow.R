# The row-block flow on the Slurm plan that tools/check-slurm sets up: CSV
# parts read by the workers, their summary with the response left out, a
# design from it, expand_to_file() with the summary's row counts, each
# result compared with the same flow on the rows in memory. Ends with
# "N passed, N failed".
suppressMessages(library(tessary))
template <- Sys.getenv("TESSARY_SLURM_TEMPLATE")
passed <- failed <- 0L
check <- function(ok, what) {
  if (isTRUE(ok)) passed <<- passed + 1L else {
    failed <<- failed + 1L
    cat("FAILED:", what, "\n")
  }
}

dir <- normalizePath(tempfile("parts", tmpdir = getwd()), mustWork = FALSE)
dir.create(dir)
x <- MASS::Boston
x$rad <- factor(x$rad)
parts <- split(seq_len(nrow(x)), rep(1:4, length.out = nrow(x)))
csv <- file.path(dir, sprintf("part%d.csv", 1:4))
for (k in 1:4) write.csv(x[parts[[k]], ], csv[k], row.names = FALSE)
blocks <- lapply(csv, function(f) function() {
  b <- utils::read.csv(f)
  b$rad <- factor(b$rad, levels = c(1:8, 24))
  b
})

future::plan(future.batchtools::batchtools_slurm, template = template, workers = 2)
t0 <- Sys.time()
s <- column_summary(blocks, response = "medv")
d <- interaction_design(s)
f <- file.path(dir, "boston.bin")
r <- expand_to_file(d, blocks, f, rows = s, response = "medv", progress = FALSE)
cat(sprintf("slurm flow: summary, design and file in %.1f s\n",
            as.numeric(difftime(Sys.time(), t0, units = "secs"))))
future::plan(future::sequential)

stacked <- do.call(rbind, lapply(blocks, function(b) b()))
local <- interaction_design(stacked[setdiff(names(stacked), "medv")])
check(identical(names(d), names(local)), "the design from the blocks is the design of the rows")
want <- predict(local, stacked)
attr(want, "order") <- NULL
rownames(want) <- NULL
check(identical(r$x[, ], want), "the file holds the expansion of the rows")
check(identical(r$y, stacked$medv), "the response comes back in block order")
again <- bigmemory::attach.big.matrix(paste0(f, ".desc"))
check(identical(again[, ], want), "the descriptor attaches the same matrix")
cat(sprintf("%d passed, %d failed\n", passed, failed))
quit(status = if (failed > 0) 1L else 0L)
