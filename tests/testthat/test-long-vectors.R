test_that("a result of more than 2^31 - 1 elements is filled correctly", {
  skip_if_not(identical(Sys.getenv("TESSARY_BIG_TESTS"), "1"),
              "set TESSARY_BIG_TESTS=1 to run (needs about 20 GB of memory)")
  n <- 50000L
  p <- 293L                       # 43,071 columns, 2,153,550,000 elements
  set.seed(3)
  x <- matrix(round(rnorm(n * p), 2), n, p, dimnames = list(NULL, paste0("v", 1:p)))
  x[, 1] <- rbinom(n, 1, 0.5)
  cls <- column_classes(x)
  r <- expand_order2(x, cls, threads = 2)
  expect_identical(as.numeric(ncol(r)), term_count(cls, 2))
  expect_gt(length(r), .Machine$integer.max)
  ij <- which(upper.tri(diag(p), diag = TRUE), arr.ind = TRUE)
  ij <- ij[order(ij[, 1], ij[, 2]), ]
  ij <- ij[!(ij[, 1] == ij[, 2] & cls[ij[, 1]] == 2L), ]
  # the column that straddles element 2^31, and the last ones
  straddle <- .Machine$integer.max %/% n + 1
  for (s in c(1, straddle - 1, straddle, straddle + 1, ncol(r) - 2:0)) {
    i <- ij[s, 1]
    j <- ij[s, 2]
    expect_identical(r[, s], x[, i] * x[, j], info = s)
    expect_identical(colnames(r)[s], ref_name(colnames(x), c(i, j)))
  }
})
