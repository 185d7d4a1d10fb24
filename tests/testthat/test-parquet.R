# Parquet files as row blocks: each block is its file read whole, types
# kept, and the block flow over them equals the flow on the stacked rows.
skip_if_not_installed("nanoparquet")
skip_if_not_installed("future")

parquet_parts <- function(dir, n = 300, parts = 3, seed = 9) {
  set.seed(seed)
  x <- data.frame(a = rnorm(n), i = sample(1:6, n, TRUE), g = factor(sample(c("u", "v", "w"), n, TRUE)),
                  when = as.Date("2021-01-01") + sample(0:400, n, TRUE),
                  t = sample(c("p", "q"), n, TRUE), stringsAsFactors = FALSE)
  x$y <- x$a + x$a * (x$g == "v") + 0.01 * x$i * x$a + rnorm(n)
  at <- split(seq_len(n), rep(seq_len(parts), length.out = n))
  files <- file.path(dir, sprintf("part%d.parquet", seq_len(parts)))
  for (k in seq_len(parts)) nanoparquet::write_parquet(x[at[[k]], ], files[k])
  list(x = x[unlist(at), ], files = files)
}

test_that("a Parquet block is its file, types kept, and the block flow equals the stacked rows'", {
  future::plan(future::sequential)
  dir <- scratch_dir()
  p <- parquet_parts(dir)
  b <- parquet_blocks(p$files)
  stacked <- p$x
  rownames(stacked) <- NULL
  got <- do.call(rbind, lapply(b, function(f) f()))
  expect_equal(got, stacked)
  expect_s3_class(got$g, "factor")
  expect_s3_class(got$when, "Date")
  expect_type(got$i, "integer")
  # a column selection, in its own order
  expect_named(parquet_blocks(p$files, columns = c("y", "a"))[[2]](), c("y", "a"))
  # the flow over the blocks
  inputs <- setdiff(names(stacked), "y")
  expect_identical(column_classes(column_summary(b, response = "y", progress = FALSE)),
                   column_classes(column_summary(stacked[inputs])))
  d <- interaction_design(b, response = "y", progress = FALSE)
  expect_identical(names(d), names(interaction_design(stacked[inputs])))
  scr <- screen_interactions(b, response = "y", keep = 5, progress = FALSE)
  mem <- screen_interactions(stacked[inputs], stacked$y, keep = 5)
  expect_identical(names(scr), names(mem))
  expect_equal(as.data.frame(scr)$score, as.data.frame(mem)$score, tolerance = 1e-10)
  f <- file.path(dir, "out.bin")
  r <- expand_to_file(d, b, f, response = "y", progress = FALSE)
  want <- predict(d, stacked)
  attr(want, "order") <- NULL
  expect_identical(r$x[, ], want)
  expect_identical(r$y, stacked$y)
  skip_if_not_installed("glmnet")
  blk <- cv_interactions(b, response = "y", foldid = "block", keep = 3, progress = FALSE)
  ref <- cv_interactions(stacked[inputs], stacked$y, foldid = rep(1:3, each = 100),
                         keep = 3)
  expect_identical(names(blk$design), names(ref$design))
  expect_lt(max(abs(predict(blk, stacked) - predict(ref, stacked))), 1e-8)
})

test_that("what is no Parquet file, or lacks a column, is refused before a block is read", {
  dir <- scratch_dir()
  p <- parquet_parts(dir, n = 20, parts = 2)
  txt <- file.path(dir, "not.parquet")
  writeLines("a,b", txt)
  expect_error(parquet_blocks(c(p$files, txt)), "cannot read '.*not.parquet' as a Parquet file",
               class = "tessary_error_file")
  expect_error(parquet_blocks(p$files, columns = c("a", "zz")), "lacks the columns 'zz'",
               class = "tessary_error_file")
  expect_error(parquet_blocks(file.path(dir, "none.parquet")), "no such file", class = "tessary_error_file")
  expect_error(parquet_blocks(character()), "non-empty character vector")
})
