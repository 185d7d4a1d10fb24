# The row-block flow on the Slurm plan that tools/check-slurm sets up: CSV
# parts read by the workers, their summary with the response left out, a
# design from it, expand_to_file() with the summary's row counts, screening
# over the blocks (and over a Parquet file's row groups) and the
# cross-validated fit, unweighted and with weights and an offset, of a
# Gaussian, a binary and a count response, each result compared with the
# same flow on the rows in memory. Ends with "N passed, N failed".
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

# the same rows as one Parquet file of four row groups, a block each
pq <- file.path(dir, "boston.parquet")
nanoparquet::write_parquet(x, pq, options = nanoparquet::parquet_options(num_rows_per_row_group = 128L))
pq_blocks <- parquet_blocks(pq, rows = 1)

future::plan(future.batchtools::batchtools_slurm, template = template, workers = 2)
t0 <- Sys.time()
s <- column_summary(blocks, response = "medv")
d <- interaction_design(s)
f <- file.path(dir, "boston.bin")
r <- expand_to_file(d, blocks, f, rows = s, response = "medv", progress = FALSE)
numeric_blocks <- csv_blocks(csv)
scr <- screen_interactions(numeric_blocks, response = "medv", keep = 20)
pscr <- screen_interactions(pq_blocks, response = "medv", keep = 20)
set.seed(1)
cvb <- cv_interactions(blocks, response = "medv", keep = 20, nfolds = 5, progress = FALSE)
# weights and an offset as columns the blocks make
wblocks <- lapply(blocks, function(b) { force(b); function() {
  x <- b()
  x$wt <- (x$rm - 3) / 2
  x$off <- x$lstat / 10
  x
}})
set.seed(1)
cvw <- cv_interactions(wblocks, response = "medv", weights = "wt", offset = "off", keep = 20,
                       nfolds = 5, progress = FALSE)
# a binary and a count response in place of medv, weighted, with an offset
responses <- list(binomial = function(v) as.numeric(v > 22), poisson = round)
glm_fits <- lapply(names(responses), function(family) {
  to <- responses[[family]]
  gblocks <- lapply(wblocks, function(b) { force(b); function() {
    x <- b()
    x$medv <- to(x$medv)
    x
  }})
  set.seed(1)
  cv_interactions(gblocks, response = "medv", family = family, weights = "wt", offset = "off",
                  keep = 20, nfolds = 5, progress = FALSE)
})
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
plain <- do.call(rbind, lapply(numeric_blocks, function(b) b()))
mem <- screen_interactions(plain[setdiff(names(plain), "medv")], plain$medv, keep = 20)
check(identical(names(scr), names(mem)), "screening over the blocks keeps the terms of screening in memory")
check(max(abs(as.data.frame(scr)$score - as.data.frame(mem)$score), na.rm = TRUE) < 1e-9,
      "screening over the blocks scores as screening in memory")
pmem <- screen_interactions(x[setdiff(names(x), "medv")], x$medv, keep = 20)
check(length(pq_blocks) == 4L && identical(names(pscr), names(pmem)) &&
        max(abs(as.data.frame(pscr)$score - as.data.frame(pmem)$score), na.rm = TRUE) < 1e-9,
      "screening over a Parquet file's row groups scores as screening in memory")
set.seed(1)
cvm <- cv_interactions(stacked[setdiff(names(stacked), "medv")], stacked$medv, keep = 20, nfolds = 5)
check(identical(names(cvb$design), names(cvm$design)) &&
        max(abs(predict(cvb, stacked) - predict(cvm, stacked))) < 1e-8,
      "the fit over the blocks is the fit of the rows in memory")
wstacked <- do.call(rbind, lapply(wblocks, function(b) b()))
set.seed(1)
cvwm <- cv_interactions(stacked[setdiff(names(stacked), "medv")], stacked$medv, keep = 20,
                        nfolds = 5, weights = wstacked$wt, offset = wstacked$off)
check(identical(names(cvw$design), names(cvwm$design)) &&
        max(abs(predict(cvw, stacked, newoffset = wstacked$off) -
                predict(cvwm, stacked, newoffset = wstacked$off))) < 1e-8,
      "the weighted fit over the blocks is the weighted fit of the rows in memory")
inputs <- setdiff(names(wstacked), c("medv", "wt", "off"))
for (k in seq_along(responses)) {
  family <- names(responses)[k]
  set.seed(1)
  fm <- cv_interactions(wstacked[inputs], responses[[k]](wstacked$medv), family = family,
                        keep = 20, nfolds = 5, weights = wstacked$wt, offset = wstacked$off)
  check(identical(names(glm_fits[[k]]$design), names(fm$design)) &&
          max(abs(predict(glm_fits[[k]], wstacked, newoffset = wstacked$off, type = "response") -
                  predict(fm, wstacked, newoffset = wstacked$off, type = "response"))) < 1e-6,
        sprintf("the weighted %s fit over the blocks is the fit of the rows in memory", family))
}
again <- bigmemory::attach.big.matrix(paste0(f, ".desc"))
check(identical(again[, ], want), "the descriptor attaches the same matrix")
cat(sprintf("%d passed, %d failed\n", passed, failed))
quit(status = if (failed > 0) 1L else 0L)
