# Passes over row blocks: a block read again is checked against the first
# read, block functions see their own globals, and the summaries of text
# columns stack as rbind() stacks the blocks.
skip_if_not_installed("future")

# A block function whose second and later evaluations return `later`.
changing <- function(first, later) {
  seen <- 0
  function() {
    seen <<- seen + 1
    if (seen == 1) first else later
  }
}

test_that("a block that changes between passes is refused, naming the block", {
  future::plan(future::sequential)
  set.seed(1)
  b <- data.frame(a = rnorm(20), c = rnorm(20), y = rnorm(20))
  text <- b
  text$c <- as.character(round(text$c))
  cases <- list(
    list(b[-1, ], "block 2: it has 19 rows, not the 20 it had in the first pass"),
    list(text, "block 2: its column 'c' is a character vector, but it was numbers in the first pass"),
    list(b[c("c", "a", "y")], "block 2: its columns are not the ones it had in the first pass \\(in another order\\)"),
    list(cbind(b, z = 1), "block 2: its columns are not the ones it had in the first pass \\(with 'z' besides\\)"))
  for (case in cases) {
    blocks <- list(b, changing(b, case[[1]]))
    expect_error(screen_interactions(blocks, response = "y", keep = 2), case[[2]],
                 info = case[[2]])
  }
  skip_if_not_installed("bigmemory")
  d <- interaction_design(b[1:2])
  s <- column_summary(list(b, b), response = "y")
  f <- tempfile()
  on.exit(unlink(c(f, paste0(f, ".desc"))), add = TRUE)
  for (case in cases[c(1, 2, 4)]) {
    blocks <- list(b, changing(b, case[[1]]))
    blocks[[2]]()   # the summary's pass
    expect_error(expand_to_file(d, blocks, f, rows = s, response = "y", progress = FALSE),
                 sub("first pass", "first pass|that 'rows' gives it", case[[2]]), info = case[[2]])
    expect_false(file.exists(f))
  }
})

test_that("a block function's globals are the caller's, never the package's", {
  b <- data.frame(a = c(1.5, 2, 3, 4), c = c(2, 0, 1, 5), y = c(1, 2, 2, 3))
  assign("blocks", list(b), envir = globalenv())
  on.exit(rm("blocks", envir = globalenv()), add = TRUE)
  fn <- function() blocks[[1]]
  environment(fn) <- globalenv()
  future::plan(future::sequential)
  expect_identical(column_summary(list(fn), response = "y")$names, c("a", "c"))
  use_workers()
  # a worker has no such global: the error says what to do, and nothing of
  # the package's stands in for it
  expect_error(column_summary(list(fn), response = "y"),
               "object 'blocks' not found.*must carry what it uses")
})

test_that("a pass that merges as it goes gives the blocks' results in block order", {
  skip_if_not_installed("future")
  blocks <- as.list(1:7)
  twice <- function(x, k, args) c(x, 2 * x)
  want <- unlist(lapply(1:7, function(x) c(x, 2 * x)))
  # the workers of the test before, then the calling process
  for (multi in c(TRUE, FALSE)) {
    if (multi) use_workers() else future::plan(future::sequential)
    got <- tessary:::run_blocks(blocks, twice, reduce = function(a, b) c(a, b))
    expect_identical(got, want)
  }
})

test_that("text columns of blocks stack as rbind() stacks them", {
  future::plan(future::sequential)
  set.seed(2)
  mk <- function(n) data.frame(a = rnorm(n), g = sample(c("q", "p", "r"), n, TRUE),
                               stringsAsFactors = FALSE)
  b1 <- mk(10); b2 <- mk(10); b3 <- mk(5)
  b2$g <- factor(b2$g, levels = c("r", "q", "p", "z"))
  empty <- data.frame(a = rnorm(3), g = NA)   # an empty text column of a CSV part
  for (blocks in list(list(b1, b2, b3), list(b2, b1, b3), list(b1, empty, b2),
                      list(b2, empty, b1), list(empty, b2, b3))) {
    stacked <- do.call(rbind, blocks)
    d <- interaction_design(blocks)
    want <- interaction_design(stacked)
    expect_identical(d$factors, want$factors)
    expect_identical(names(d), names(want))
    expect_identical(predict(d, stacked), predict(want, stacked))
  }
  # numbers beside an empty column are numbers
  nb <- list(data.frame(a = 1:3 + 0.5, v = c(1, 2, 3)), data.frame(a = 1, v = NA))
  expect_identical(column_classes(column_summary(nb)), c(a = 3L, v = 3L))
  expect_error(column_summary(list(b1, data.frame(a = 1, g = 2))),
               "block 2 has column 'g' as numbers where block 1 has it as text")
})

test_that("a summary classes text columns by their levels", {
  x <- data.frame(f = factor(c("a", "b", "c", "a")), s = c("u", "v", "u", "u"),
                  one = factor(rep("k", 4)), z = c(1, 2, 3, 4), w = c(0, 1, 0, 1))
  s <- column_summary(x)
  expect_identical(column_classes(s), c(f = 2L, s = 2L, one = 1L, z = 3L, w = 2L))
  expect_output(print(s), "4 rows, 5 columns: 0 constant, 1 binary, 1 multi-valued, 3 text \\(3, 2, 1 levels\\)")
})

test_that("a date column of row blocks is a date in every block, and the flow over blocks reads it as one", {
  skip_if_not_installed("future")
  future::plan(future::sequential)
  set.seed(31)
  n <- 90
  x <- data.frame(a = rnorm(n), when = as.Date("2022-03-01") + sample(0:300, n, TRUE),
                  lag = as.difftime(runif(n, 1, 9), units = "hours"))
  x$y <- x$a * as.numeric(x$when - as.Date("2022-03-01")) / 100 + rnorm(n)
  blocks <- list(x[1:30, ], x[31:60, ], x[61:90, ])
  s <- column_summary(blocks, response = "y", progress = FALSE)
  expect_identical(s$kinds, c(when = "a Date column", lag = "a time difference in hours"))
  d <- interaction_design(blocks, response = "y", progress = FALSE)
  expect_identical(predict(d, x[names(x) != "y"]), predict(interaction_design(x[names(x) != "y"]), x))
  scr <- screen_interactions(blocks, response = "y", keep = 2, progress = FALSE)
  expect_identical(names(scr), names(screen_interactions(x[names(x) != "y"], x$y, keep = 2)))
  # a block that brings the dates as plain numbers is refused, naming it
  bad <- blocks
  bad[[2]]$when <- as.numeric(bad[[2]]$when)
  expect_error(column_summary(bad, progress = FALSE),
               "block 2 has the column 'when' as plain numbers where block 1 has it as a Date column")
})
