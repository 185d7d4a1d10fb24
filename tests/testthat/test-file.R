# Expansion into a file-backed big.matrix on future workers.
skip_if_not_installed("bigmemory")
skip_if_not_installed("future.apply")

blocks_of <- function(x) {
  list(x[1:30, ], as.data.frame(x[31, , drop = FALSE]), local({ b <- x[32:80, ]; function() b }),
       Matrix::Matrix(x[81:100, ], sparse = TRUE), x[0, , drop = FALSE])
}

test_that("a file expansion equals predict() on the stacked rows, under any plan", {
  set.seed(8)
  x <- cbind(a = rnorm(100), b = rbinom(100, 1, 0.5), c = rpois(100, 3), d = 1,
             e = c(NaN, NA, rnorm(98)))
  blocks <- blocks_of(x)
  d <- interaction_design(x[1:60, ], order = 3)
  want <- predict(d, x)
  attr(want, "order") <- NULL
  old <- future::plan()
  on.exit(future::plan(old), add = TRUE)
  for (plan in c("sequential", "multisession")) {
    if (plan == "multisession") future::plan(future::multisession, workers = 2)
    else future::plan(future::sequential)
    f <- tempfile(fileext = ".bin")
    on.exit(unlink(c(f, paste0(f, ".desc"))), add = TRUE)
    bm <- suppressWarnings(expand_to_file(d, blocks, f, progress = FALSE))
    expect_true(methods::is(bm, "big.matrix"), info = plan)
    expect_identical(bm[, ], want, info = plan)
    expect_true(file.exists(paste0(f, ".desc")), info = plan)
    again <- bigmemory::attach.big.matrix(paste0(f, ".desc"))
    expect_identical(again[, ], want, info = plan)
  }
})

test_that("existing files, failing and unfit blocks are errors, and leave no file", {
  x <- cbind(a = 1:6 + 0.5, b = c(0, 1, 0, 1, 1, 0))
  d <- interaction_design(x)
  f <- tempfile()
  on.exit(unlink(c(f, paste0(f, ".desc"))), add = TRUE)
  future::plan(future::sequential)
  expand_to_file(d, list(x), f, progress = FALSE)
  expect_error(expand_to_file(d, list(x), f, progress = FALSE), "already exist.*overwrite = TRUE")
  y <- x * 2
  expect_identical(expand_to_file(d, list(y), f, overwrite = TRUE, progress = FALSE)[, ],
                   unname(predict(d, y)) |> `attr<-`("order", NULL) |> `colnames<-`(names(d)))
  g <- tempfile()
  expect_error(expand_to_file(d, list(x, function() stop("lost the disk")), g, progress = FALSE),
               "block 2: lost the disk")
  expect_error(expand_to_file(d, list(x, x[, "a", drop = FALSE]), g, progress = FALSE),
               "block 2: the block lacks columns the design needs: 'b'")
  expect_false(any(file.exists(c(g, paste0(g, ".desc")))))
  expect_error(expand_to_file(d, list(), g), "non-empty list")
  expect_error(expand_to_file(x, list(x), g), "'design' must be a design")
  e <- tryCatch(expand_to_file(d, list(x, function() stop("x")), g, progress = FALSE),
                error = identity)
  expect_identical(as.character(conditionCall(e)[[1]]), "expand_to_file")
})

test_that("progress is reported through progressr", {
  skip_if_not_installed("progressr")
  x <- cbind(a = 1:6 + 0.5, b = c(2, 1, 0, 1, 1, 0))
  d <- interaction_design(x)
  f <- tempfile()
  on.exit(unlink(c(f, paste0(f, ".desc"))), add = TRUE)
  future::plan(future::sequential)
  seen <- 0
  count <- function(...) progressr::make_progression_handler("count", reporter = list(
    update = function(config, state, progression, ...) seen <<- seen + 1), ...)
  withr::local_options(progressr.enable = TRUE)
  old <- progressr::handlers(count)
  on.exit(do.call(progressr::handlers, as.list(old)), add = TRUE)
  invisible(expand_to_file(d, list(x[1:3, ], x[4:6, ]), f, progress = TRUE))
  expect_identical(seen, 2)
})

test_that("a file larger than this machine's memory is filled correctly", {
  skip_if(Sys.getenv("TESSARY_BIG_TESTS") != "1",
          "set TESSARY_BIG_TESTS=1 to run (writes about 28 GB)")
  # 2,600,000 rows of 50 columns: 1,325 columns of the design, 27.6 GB
  make <- function(k) {
    force(k)
    function() {
      set.seed(k)
      x <- matrix(round(rnorm(65000 * 50), 2), 65000)
      colnames(x) <- paste0("v", 1:50)
      x
    }
  }
  blocks <- lapply(1:40, make)
  d <- interaction_design(blocks)
  f <- tempfile(tmpdir = Sys.getenv("TESSARY_BIG_DIR", tempdir()))
  on.exit(unlink(c(f, paste0(f, ".desc"))), add = TRUE)
  old <- future::plan(future::multisession, workers = 2)
  on.exit(future::plan(old), add = TRUE)
  bm <- expand_to_file(d, blocks, f, progress = FALSE)
  expect_equal(dim(bm), c(2600000, length(d)))
  for (k in c(1, 20, 40)) {
    want <- predict(d, blocks[[k]]())[c(1, 32500, 65000), ]
    attr(want, "order") <- NULL
    rows <- (k - 1) * 65000 + c(1, 32500, 65000)
    expect_identical(bm[rows, ], unname(want) |> `colnames<-`(names(d)))
  }
})
