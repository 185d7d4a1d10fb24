test_that("columns are classified by their distinct values", {
  cases <- list(
    list(c(1, 1, 1), 1L), list(c(0, 1, 0, 1), 2L), list(c(1, 1, 2), 2L),
    list(c(0, 1, 2), 3L), list(c(5, 5, 7, 5, 9, 1, 2), 3L),
    list(c(0, -0), 1L), list(c(Inf, Inf), 1L), list(c(Inf, -Inf, Inf), 2L),
    list(NaN, 1L), list(c(NaN, NaN), 2L), list(c(NaN, NaN, NaN), 3L),
    list(c(NaN, 1, 1), 2L), list(c(NaN, 1, NaN), 3L), list(c(NaN, NaN, 1), 3L),
    list(c(1, NaN, 1), 2L), list(c(1, NaN, NaN), 3L), list(c(1, NaN, 2), 3L),
    list(c(1, 1, NaN), 2L), list(c(NA, NA), 2L), list(c(1, NA, 1), 2L),
    list(7, 1L), list(NA, 1L)
  )
  for (case in cases) {
    x <- matrix(case[[1]], ncol = 1)
    expect_identical(unname(column_classes(x)), case[[2]], info = deparse(case[[1]]))
  }
})

test_that("a whole matrix gives one code per column, named by the columns", {
  m <- cbind(c(1, 1, 1), c(0, 1, 0), c(0, 1, 2), c(3, 3, NaN))
  v <- paste0("V", 1:4)
  expect_identical(column_classes(m), setNames(c(1L, 2L, 3L, 2L), v))
  expect_identical(column_classes(m[0, ]), setNames(rep(1L, 4), v))
  expect_identical(column_classes(m[, 0]), integer(0))
  expect_identical(column_classes(m[1, , drop = FALSE]), setNames(rep(1L, 4), v))
  expect_identical(.Call("checkColsBinary", m, PACKAGE = "tessary"), c(1L, 2L, 3L, 2L))
})

test_that("integer and logical matrices are classified like doubles", {
  m <- cbind(a = c(1L, NA, 1L), b = 1:3)
  expect_identical(column_classes(m), c(a = 2L, b = 3L))
  expect_identical(unname(column_classes(cbind(TRUE, c(TRUE, FALSE)))), c(1L, 2L))
})

test_that("an array is classified as the matrix of its first two extents", {
  a <- array(c(1, 2, 1, 5, 5, 5, 9, 8, 7), dim = c(3, 1, 3))
  expect_identical(.Call("checkColsBinary", a, PACKAGE = "tessary"), 2L)
  a <- array(c(1, 2, 1, 5, 5, 5, 9, 8, 7), dim = c(3, 2, 1))
  expect_identical(.Call("checkColsBinary", a, PACKAGE = "tessary"), c(2L, 1L))
})
