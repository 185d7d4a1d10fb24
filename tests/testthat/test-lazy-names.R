# Term names of large results are made as they are read; they must behave
# as the plain character vector they stand for everywhere users reach.
made <- function(v) .Call("lazyNamesMade", v, PACKAGE = "tessary")

lazy_fixture <- function() {
  set.seed(3)
  x <- matrix(round(rnorm(40 * 60), 2), 40, dimnames = list(NULL, paste0("x", 1:60)))
  x[, 1:10] <- rbinom(400, 1, 0.5)
  colnames(x)[5] <- "caf\u00e9"
  d <- interaction_design(x)
  eager <- .Call("termNames", colnames(x), d$terms$i, d$terms$j, d$terms$k, PACKAGE = "tessary")
  list(x = x, d = d, eager = eager)
}

test_that("lazy names are made only when read, and equal the eager ones", {
  f <- lazy_fixture()
  e <- expand_interactions(f$x)
  nm <- colnames(e)
  expect_identical(made(nm), 0)
  expect_identical(nm[c(1, 61, 100)], f$eager[c(1, 61, 100)])
  expect_identical(made(nm), 3)
  expect_identical(nm, f$eager)
  expect_identical(colnames(expand_interactions(f$x)), f$eager)
  expect_identical(names(f$d), f$eager)
  # a design's names, subset: only the selected ones are made
  d2 <- f$d[c(3, 500)]
  expect_identical(names(d2), f$eager[c(3, 500)])
  s <- expand_interactions(Matrix::Matrix(f$x, sparse = TRUE))
  expect_identical(made(colnames(s)), 0)
  expect_identical(colnames(s), f$eager)
})

test_that("a third-order expansion's many names are lazy and the entry point's", {
  f <- lazy_fixture()
  x <- f$x[, 1:25]
  cls <- column_classes(x)
  k <- tessary:::class_counts(cls)
  x2 <- expand_order2(x, cls)
  x3 <- expand_order3(x, cls, x2)
  expect_identical(made(colnames(x3)), 0)
  eager <- .Call("expandToOrder3", x, x2, cls, k$p2, k$p3, PACKAGE = "tessary")
  expect_identical(x3, eager)
  expect_error(.Call("expandToOrder3Threads", x, x2, cls, k$p2, k$p3, 1L, c("a", "b"),
                     PACKAGE = "tessary"), "'names' must be a character vector")
  # sparse, both orders
  s <- Matrix::Matrix(f$x, sparse = TRUE)
  cs <- column_classes(s)
  ks <- tessary:::class_counts(cs)
  s2 <- expand_order2(s, cs)
  expect_identical(made(colnames(s2)), 0)
  expect_identical(s2, .Call("expandSparseOrder2", s, cs, ks$p2, ks$p3, 1L, NULL,
                             PACKAGE = "tessary"))
  s3 <- expand_order3(s[, 1:25], cls, expand_order2(s[, 1:25], cls))
  expect_identical(made(colnames(s3)), 0)
  expect_identical(colnames(s3), colnames(x3))
})

test_that("lazy names work wherever a character vector does", {
  f <- lazy_fixture()
  e <- expand_interactions(f$x)
  expect_identical(e[, "x11:x12"], f$x[, 11] * f$x[, 12])
  expect_identical(match(c("x13:x17", "I(x20^2)"), colnames(e)), match(c("x13:x17", "I(x20^2)"), f$eager))
  expect_identical(colnames(cbind(e, expand_interactions(f$x))), c(f$eager, f$eager))
  expect_identical(names(as.data.frame(expand_interactions(f$x))), f$eager)
  expect_output(print(expand_interactions(f$x)[1:2, 1:3]), "x1")
  path <- tempfile()
  saveRDS(expand_interactions(f$x), path)
  back <- readRDS(path)
  expect_identical(back, e)
  expect_identical(made(colnames(back)), as.double(length(f$eager)))   # a plain vector
  saveRDS(f$d, path)
  expect_identical(predict(readRDS(path), f$x[1:3, ]), predict(f$d, f$x[1:3, ]))
  m <- expand_interactions(f$x)
  colnames(m)[2] <- "renamed"
  expect_identical(colnames(m), replace(f$eager, 2, "renamed"))
  expect_identical(paste(colnames(e)[1:2], collapse = "+"), "x1+x2")
  expect_identical(Encoding(colnames(e)[5]), "UTF-8")
  skip_if_not_installed("glmnet")
  fit <- glmnet::glmnet(expand_interactions(f$x), rnorm(40), nlambda = 3)
  expect_identical(rownames(fit$beta), f$eager)
})
