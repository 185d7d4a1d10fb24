x <- as.matrix(mtcars[, c("mpg", "wt", "vs", "am")])

test_that("the whole design comes in one call, with each column's order", {
  e <- expand_interactions(x)
  x2 <- expand_order2(x)
  plain <- function(m) unname(`attr<-`(m, "order", NULL))
  expect_identical(plain(e), unname(cbind(x, x2)))
  expect_identical(colnames(e), c(colnames(x), colnames(x2)))
  expect_identical(attr(e, "order"), rep(1:2, c(4, 8)))
  expect_identical(rownames(e), rownames(x))
  e3 <- expand_interactions(x, order = 3, main = FALSE)
  x3 <- expand_order3(x)
  expect_identical(plain(e3), unname(cbind(x2, x3)))
  expect_identical(colnames(e3), c(colnames(x2), colnames(x3)))
  expect_identical(attr(e3, "order"), rep(2:3, c(8, ncol(x3))))
  expect_identical(attr(expand_interactions(x, 3), "order"),
                   rep(1:3, c(4, 8, ncol(x3))))
})

test_that("interaction_only leaves out every square and cube", {
  e <- expand_interactions(x, order = 3, interaction_only = TRUE)
  expect_identical(colnames(e), c("mpg", "wt", "vs", "am", "mpg:wt", "mpg:vs",
    "mpg:am", "wt:vs", "wt:am", "vs:am", "mpg:wt:vs", "mpg:wt:am", "mpg:vs:am",
    "wt:vs:am"))
  expect_identical(e[, "mpg:wt:am"], x[, "mpg"] * x[, "wt"] * x[, "am"])
  expect_false(any(grepl("\\^", colnames(e))))
})

test_that("values and names agree with model.matrix() term for term", {
  e <- expand_interactions(x)
  mm <- model.matrix(~ (mpg + wt + vs + am)^2 + I(mpg^2) + I(wt^2) - 1, mtcars)
  expect_setequal(colnames(e), colnames(mm))
  expect_identical(unname(e[, colnames(mm)]), unname(mm[, colnames(mm)]))
})

test_that("the result feeds a model fit", {
  e <- expand_interactions(x)
  fit <- lm(mtcars$qsec ~ e)
  expect_length(coef(fit), ncol(e) + 1)
  expect_true(all(is.finite(coef(fit))))
})

test_that("bad options are refused", {
  expect_error(expand_interactions(x, order = 4), "'order' must be 2 or 3")
  expect_error(expand_interactions(x, main = NA), "'main' must be TRUE or FALSE")
  expect_error(expand_interactions(x, interaction_only = "yes"), "'interaction_only'")
})
