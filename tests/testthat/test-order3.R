abc <- cbind(a = c(0, 1, 1), b = c(1, 2, 3), c = c(2, 0, 5))

test_that("the worked example gives its seven named products", {
  r <- expand_order3(abc)
  expect_identical(colnames(r),
    c("a:I(b^2)", "a:b:c", "a:I(c^2)", "I(b^3)", "I(b^2):c", "b:I(c^2)", "I(c^3)"))
  expect_identical(unname(r), cbind(c(0, 4, 9), c(0, 0, 15), c(0, 0, 25),
    c(1, 8, 27), c(2, 0, 45), c(4, 0, 75), c(8, 0, 125)))
  expect_null(rownames(r))
})

test_that("the triples follow the classes given", {
  cases <- list(
    list(c(2L, 2L, 3L), c("a:b:c", "a:I(c^2)", "b:I(c^2)", "I(c^3)")),
    list(c(2L, 3L, 2L), c("a:I(b^2)", "a:b:c", "I(b^3)", "I(b^2):c")),
    list(c(2L, 2L, 2L), "a:b:c")
  )
  for (case in cases)
    expect_identical(colnames(expand_order3(abc, case[[1]])), case[[2]])
  const <- cbind(a = c(2, 2), b = c(1, 3))
  expect_identical(colnames(expand_order3(const, c(1L, 3L))),
                   c("I(a^3)", "I(a^2):b", "a:I(b^2)", "I(b^3)"))
})

test_that("third-order columns are read from x2", {
  cls <- c(2L, 3L, 3L)
  x2 <- expand_order2(abc, cls)
  x2[, "a:b"] <- 1
  r <- expand_order3(abc, cls, x2)
  ref <- expand_order3(abc, cls)
  expect_identical(r[, "a:I(b^2)"], c(1, 2, 3))
  expect_identical(r[, "a:b:c"], c(2, 0, 5))
  expect_identical(r[, -(1:2)], ref[, -(1:2)])
  # columns after skipped x2 columns still come from the right pair
  cls <- c(2L, 3L, 2L)
  x2 <- expand_order2(abc, cls)
  x2[, "I(b^2)"] <- c(10, 20, 30)
  r <- expand_order3(abc, cls, x2)
  expect_identical(unname(r[, "I(b^3)"]), c(10, 40, 90))
  expect_identical(unname(r[, "I(b^2):c"]), c(20, 0, 150))
})

test_that("small shapes give their exact results", {
  one <- expand_order3(abc[, 2, drop = FALSE])
  expect_identical(colnames(one), "I(b^3)")
  expect_identical(unname(one[, 1]), c(1, 8, 27))
  expect_identical(dim(expand_order3(abc[, 1, drop = FALSE])), c(3L, 0L))
  expect_identical(dim(expand_order3(abc[, 1:2], c(2L, 2L))), c(3L, 0L))
  none <- expand_order3(matrix(0, 2, 0))
  expect_identical(dim(none), c(2L, 0L))
  empty <- expand_order3(abc[0, ], c(2L, 3L, 3L))
  expect_identical(dim(empty), c(0L, 7L))
  expect_identical(colnames(empty)[2], "a:b:c")
})

test_that("a count that disagrees with the columns gets the one message", {
  msg <- "problem with checking whether columns are binary -- p2 + p3 != p"
  x2 <- expand_order2(abc)
  expect_error(.Call("expandToOrder3", abc, x2, c(2L, 3L, 3L), 1L, 1L,
                     PACKAGE = "tessary"), msg, fixed = TRUE)
  expect_error(expand_order3(abc, c(2L, 3L), x2),
               "'classes' has 2 entries but 'x' has 3 columns", fixed = TRUE)
})
