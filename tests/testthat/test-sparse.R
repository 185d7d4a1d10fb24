library(Matrix)

# A dgCMatrix built slot by slot, so that stored zeros, NaN, NA and
# infinities stay stored.
random_sparse <- function(n = sample(0:9, 1), p = sample(0:6, 1), density = 0.4) {
  x <- random_design(n, p)
  keep <- matrix(runif(n * p) < density, n, p)
  stored <- which(keep | (x != 0 & runif(n * p) < 0.75 * density) | is.na(x))
  dense <- matrix(0, n, p, dimnames = dimnames(x))
  dense[stored] <- x[stored]
  ij <- arrayInd(stored, c(n, p))
  s <- new("dgCMatrix", i = as.integer(ij[, 1] - 1L),
           p = as.integer(c(0, cumsum(tabulate(ij[, 2], p)))),
           x = as.numeric(x[stored]), Dim = c(as.integer(n), as.integer(p)),
           Dimnames = list(NULL, colnames(x)))
  list(s = s, dense = dense)
}

test_that("sparse classes and expansions equal the dense ones exactly", {
  quiet_names({
    set.seed(99)
    # dense ones, and some with many more rows than entries (their rows are
    # indexed another way)
    for (trial in 1:260) {
      r <- if (trial <= 200) random_sparse() else random_sparse(sample(40:120, 1), 5, 0.01)
      s <- r$s
      dense <- as.matrix(s)
      if (ncol(dense) > 0 && is.null(colnames(dense))) next
      cls <- column_classes(s)
      expect_identical(cls, column_classes(dense))
      if (ncol(s) > 0 && runif(1) < 0.3) cls <- sample(1:3, ncol(s), replace = TRUE)
      s2 <- expand_order2(s, cls)
      expect_s4_class(s2, "dgCMatrix")
      expect_identical(as.matrix(s2), ref_matrix_like(expand_order2(dense, cls)))
      s3 <- expand_order3(s, cls, s2)
      expect_identical(as.matrix(s3), ref_matrix_like(expand_order3(dense, cls)))
    }
  })
})

test_that("a stored Inf, -Inf or NaN meeting an implicit zero gives NaN", {
  s <- new("dgCMatrix", i = c(0L, 2L, 1L, 3L), p = c(0L, 2L, 4L),
           x = c(Inf, NA, -Inf, NaN), Dim = c(4L, 2L),
           Dimnames = list(NULL, c("a", "b")))
  got <- as.matrix(expand_order2(s, c(3L, 3L)))
  want <- expand_order2(as.matrix(s), c(3L, 3L))
  expect_identical(got, want)
  expect_identical(unname(got[, "a:b"]), c(NaN, NaN, NA, NaN))
  expect_identical(colnames(expand_interactions(s)), c("a", "b", colnames(want)))
})

test_that("the one-call design works on sparse input", {
  set.seed(5)
  s <- rsparsematrix(30, 5, 0.3)
  colnames(s) <- letters[1:5]
  e <- expand_interactions(s, order = 3)
  d <- expand_interactions(as.matrix(s), order = 3)
  expect_s4_class(e, "dgCMatrix")
  expect_identical(attr(e, "order"), attr(d, "order"))
  attr(d, "order") <- NULL
  expect_identical(as.matrix(e), d)
  ei <- expand_interactions(s, interaction_only = TRUE, main = FALSE)
  expect_identical(colnames(ei), colnames(expand_interactions(as.matrix(s),
                   interaction_only = TRUE, main = FALSE)))
})

test_that("broken sparse matrices and a too-large result are refused", {
  s <- new("dgCMatrix", i = c(0L, 1L), p = c(0L, 2L), x = c(1, 2), Dim = c(2L, 1L),
           Dimnames = list(NULL, "a"))
  bad <- s
  bad@i <- c(1L, 0L)                   # out of order
  expect_error(expand_order2(bad, 3L), "out of order")
  bad <- s
  bad@i <- c(0L, 5L)                   # out of range
  expect_error(column_classes(bad), "out of range")
  expect_error(expand_order3(s, 3L, matrix(0, 2, 3)), "'x2' must be the second-order")
  expect_error(expand_order3(s, 3L, quiet_names(expand_order2(s[, c(1, 1)], c(3L, 3L)))),
               "second-order")
})

test_that("a result above 2^31 - 1 non-zeros is refused", {
  skip_if(in_process(), "too slow under valgrind")
  n <- 50000L
  s <- as(matrix(1, n, 300, dimnames = list(NULL, paste0("v", 1:300))), "CsparseMatrix")
  expect_error(expand_order2(s, rep(3L, 300), threads = 2),
               "more than 2147483647 non-zeros")
})

test_that("sparse products keep the left factor's NaN payload, as dense ones", {
  x <- cbind(a = c(NaN, 1, 3, NA, NaN, 0), b = c(NA, 2, 5, NaN, NaN, NA),
             c = c(NaN, NA, 0, NA, 1, NaN))
  s <- as(x, "CsparseMatrix")
  for (cls in list(c(3L, 3L, 3L), c(2L, 3L, 2L))) {
    expect_identical(as.matrix(expand_order2(s, cls)), expand_order2(x, cls))
    expect_identical(as.matrix(expand_order3(s, cls)), expand_order3(x, cls))
  }
  d <- expand_interactions(x, order = 3)
  e <- expand_interactions(s, order = 3)
  expect_identical(unname(d[1, "a:b"]), NaN)
  expect_identical(unname(as.matrix(e)[1, "a:b"]), NaN)
  expect_identical(as.matrix(e), `attr<-`(d, "order", NULL))
})

test_that("a 'p' slot that runs past 'i' is refused before any row index is read", {
  bad <- new("dgCMatrix", i = 0:2, p = c(0L, 3L, 3L), x = c(1, 2, 3), Dim = c(5L, 2L),
             Dimnames = list(NULL, c("a", "b")))
  bad@p <- c(0L, 2000000000L, 3L)
  expect_error(column_classes(bad), "decreasing 'p' slot")
  bad@p <- c(0L, -5L, 3L)
  expect_error(expand_order2(bad, c(3L, 3L)), "decreasing 'p' slot")
})

test_that("the native sparse routines take a dgCMatrix only, never another layout", {
  m <- cbind(a = c(1, 2, 0), b = c(2, 5, 3), c = c(0, 3, 7))
  sym <- Matrix::forceSymmetric(Matrix::Matrix(m, sparse = TRUE))
  expect_s4_class(sym, "dsCMatrix")
  expect_error(.Call("checkColsBinarySparse", sym, PACKAGE = "tessary"), "must be a dgCMatrix")
  # the wrappers convert it whole
  full <- as.matrix(sym)
  expect_identical(column_classes(sym), column_classes(full))
  expect_identical(unname(as.matrix(expand_order2(sym))), unname(expand_order2(full)))
})
