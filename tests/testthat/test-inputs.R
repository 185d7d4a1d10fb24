test_that("data frames of numeric, integer and logical columns are accepted", {
  df <- data.frame(a = c(0, 1, 1), b = 1:3, c = c(TRUE, FALSE, NA))
  m <- cbind(a = c(0, 1, 1), b = c(1, 2, 3), c = c(1, 0, NA))
  expect_identical(column_classes(df), column_classes(m))
  expect_identical(expand_order2(df), expand_order2(m))
  expect_identical(expand_order3(df), expand_order3(m))
  expect_identical(expand_interactions(df, 3), expand_interactions(m, 3))
  rownames(df) <- c("x", "y", "z")
  expect_identical(rownames(expand_interactions(df)), c("x", "y", "z"))
})

test_that("the plain expanders refuse factor and character columns by name", {
  df <- data.frame(a = 1:3, g = factor(c("u", "v", "u")), s = c("p", "q", "r"))
  expect_error(expand_order2(df), "column 'g' .* factor.*interaction_design\\(\\)")
  expect_error(column_classes(df[, c("a", "s")]), "column 's' .* character")
  expect_error(expand_order2(list(a = 1:3)), "matrix, a data frame or a dgCMatrix")
})

test_that("columns without names are named V1 ... Vp", {
  m <- matrix(c(1, 2, 3, 5, 6, 7), 3)
  expect_identical(colnames(expand_order2(m)), c("I(V1^2)", "V1:V2", "I(V2^2)"))
  expect_identical(colnames(expand_interactions(m, main = TRUE))[1:2], c("V1", "V2"))
  expect_identical(colnames(expand_order2(Matrix::Matrix(m, sparse = TRUE))),
                   c("I(V1^2)", "V1:V2", "I(V2^2)"))
  expect_identical(colnames(expand_interactions(data.frame(m)))[1:2], c("X1", "X2"))
})

test_that("classed data-frame columns convert by their own as.double() or are refused", {
  day <- as.Date("2024-01-01") + c(0, 3, 9)
  when <- as.POSIXct("2024-01-01 10:00:00", tz = "UTC") + c(0, 60, 7200)
  df <- data.frame(d = day, t = when, lag = as.difftime(c(1, 2, 4), units = "days"))
  m <- cbind(d = as.double(day), t = as.double(when), lag = c(1, 2, 4))
  expect_identical(expand_interactions(df), expand_interactions(m))
  if (requireNamespace("bit64", quietly = TRUE)) {
    big <- data.frame(n = bit64::as.integer64(c(3, 5, 1e12)), y = c(1, 2, 3))
    e <- expand_interactions(big)
    expect_identical(unname(e[, "I(n^2)"]), c(9, 25, 1e24))
  }
  odd <- data.frame(a = 1:3)
  odd$l <- I(list(1, 2, 3))
  expect_error(expand_interactions(odd), "column 'l' of 'x'")
  odd <- data.frame(a = 1:3)
  odd$z <- structure(1:3, class = "unconvertible")
  as.double.unconvertible <- function(x, ...) stop("no")
  registerS3method("as.double", "unconvertible", as.double.unconvertible)
  expect_error(expand_interactions(odd), "column 'z' of 'x' is an 'unconvertible' column")
})

test_that("integer64 columns read right where bit64 is not loaded yet", {
  skip_if_not_installed("bit64")
  skip_if(in_process(), "needs a child process")
  f <- tempfile(fileext = ".rds")
  on.exit(unlink(f))
  saveRDS(data.frame(n = bit64::as.integer64(c(5, 3, 2^40)), y = c(1, 2, 3)), f)
  got <- callr::r(function(f) {
    x <- readRDS(f)
    loaded <- "bit64" %in% loadedNamespaces()
    list(loaded, tessary::expand_interactions(x)[, c("n", "I(n^2)")])
  }, args = list(f), libpath = .libPaths())
  expect_false(got[[1]])
  expect_identical(unname(got[[2]]), cbind(c(5, 3, 2^40), c(25, 9, 2^80)))
})

test_that("dense Matrix classes are taken like base matrices", {
  m <- cbind(a = c(1, 2, 4), b = c(0, 1, 0))
  dm <- Matrix::Matrix(m, sparse = FALSE)
  expect_true(methods::is(dm, "denseMatrix"))
  expect_identical(expand_interactions(dm), expand_interactions(m))
  expect_identical(column_classes(dm), column_classes(m))
})
