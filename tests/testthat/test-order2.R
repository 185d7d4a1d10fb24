abc <- cbind(a = c(0, 1, 1), b = c(1, 2, 3), c = c(2, 0, 5))

test_that("the worked example gives its five named products", {
  expected <- cbind(`a:b` = c(0, 2, 3), `a:c` = c(0, 0, 5), `I(b^2)` = c(1, 4, 9),
                    `b:c` = c(2, 0, 15), `I(c^2)` = c(4, 0, 25))
  dimnames(expected) <- list(NULL, colnames(expected))
  expect_identical(expand_order2(abc), expected)
  expect_identical(expand_order2(abc, c(2L, 3L, 3L)), expected)
})

test_that("the pairs follow the classes given", {
  cases <- list(
    list(c(3L, 3L, 3L), c("I(a^2)", "a:b", "a:c", "I(b^2)", "b:c", "I(c^2)")),
    list(c(1L, 2L, 3L), c("I(a^2)", "a:b", "a:c", "b:c", "I(c^2)")),
    list(c(2L, 2L, 2L), c("a:b", "a:c", "b:c"))
  )
  for (case in cases)
    expect_identical(colnames(expand_order2(abc, case[[1]])), case[[2]])
  # the entry point takes any code but 2 as non-binary
  odd <- .Call("expandToOrder2", abc, c(0L, 7L, NA), 0L, 3L, PACKAGE = "tessary")
  expect_identical(colnames(odd), c("I(a^2)", "a:b", "a:c", "I(b^2)", "b:c", "I(c^2)"))
  const <- cbind(a = c(7, 7, 7), b = c(0, 1, 0), c = c(1, 2, 3))
  expect_identical(expand_order2(const)[, "I(a^2)"], c(49, 49, 49))
})

test_that("small shapes give their exact results", {
  expect_identical(colnames(expand_order2(abc[, 2:3], c(2L, 2L))), "b:c")
  one_bin <- expand_order2(abc[, 1, drop = FALSE])
  expect_identical(dim(one_bin), c(3L, 0L))
  one <- expand_order2(abc[, 2, drop = FALSE])
  expect_identical(unname(one[, 1]), c(1, 4, 9))
  expect_identical(colnames(one), "I(b^2)")
  none <- expand_order2(matrix(0, 4, 0))
  expect_identical(dim(none), c(4L, 0L))
  expect_identical(dimnames(none), list(NULL, NULL))
  empty <- expand_order2(abc[0, ], c(2L, 3L, 3L))
  expect_identical(dim(empty), c(0L, 5L))
  expect_identical(colnames(empty), c("a:b", "a:c", "I(b^2)", "b:c", "I(c^2)"))
})

test_that("row names are kept and missing values flow through", {
  x <- abc
  rownames(x) <- c("r1", "r2", "r3")
  x[2, "b"] <- NA
  x[3, "c"] <- NaN
  r <- expand_order2(x)
  expect_identical(rownames(r), c("r1", "r2", "r3"))
  expect_null(rownames(.Call("expandToOrder2", x, c(2L, 3L, 3L), 1L, 2L,
                             PACKAGE = "tessary")))
  expect_identical(unname(is.na(r[, "a:b"])), c(FALSE, TRUE, FALSE))
  expect_identical(unname(is.nan(r[, "I(c^2)"])), c(FALSE, FALSE, TRUE))
  expect_identical(unname(r[, "a:c"]), c(0, 0, NaN))
})

test_that("a count that disagrees with the columns gets the one message", {
  msg <- "problem with checking whether columns are binary -- p2 + p3 != p"
  expect_error(expand_order2(abc, c(2L, 3L)),
               "'classes' has 2 entries but 'x' has 3 columns", fixed = TRUE)
  expect_error(.Call("expandToOrder2", abc, c(1L, 2L, 3L), 1L, 1L,
                     PACKAGE = "tessary"), msg, fixed = TRUE)
  expect_error(.Call("expandToOrder2", abc, c(2L, 3L, 3L), 1L, 3L,
                     PACKAGE = "tessary"), msg, fixed = TRUE)
})

test_that("integer and logical matrices are expanded as doubles", {
  xi <- cbind(a = c(0L, 1L, 1L), b = c(1L, NA, 3L))
  xd <- xi
  storage.mode(xd) <- "double"
  expect_identical(expand_order2(xi), expand_order2(xd))
  xl <- cbind(p = c(TRUE, FALSE, TRUE), q = c(TRUE, TRUE, NA))
  expect_identical(unname(expand_order2(xl)[, "p:q"]), c(1, 0, NA))
})
