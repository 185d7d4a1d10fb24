# Random splits of a matrix's rows into blocks (empty and one-row blocks
# included).
random_split <- function(n) {
  cuts <- sort(sample(0:n, sample(0:4, 1), replace = TRUE))
  bounds <- c(0, cuts, n)
  lapply(seq_len(length(bounds) - 1), function(b) seq_len(bounds[b + 1] - bounds[b]) + bounds[b])
}

test_that("merged summaries give the classes of the rows stacked, for every split", {
  set.seed(31)
  for (trial in 1:300) {
    x <- random_design(n = sample(0:9, 1), p = sample(1:6, 1))
    colnames(x) <- paste0("c", seq_len(ncol(x)))
    parts <- lapply(random_split(nrow(x)), function(r) column_summary(x[r, , drop = FALSE]))
    want <- column_classes(x)
    merged <- do.call(c, parts)
    expect_identical(column_classes(merged), want)
    expect_identical(merged$rows, as.double(nrow(x)))
    # in any order, and grouped either way
    expect_identical(column_classes(do.call(c, rev(parts))), want)
    if (length(parts) >= 3)
      expect_identical(column_classes(c(parts[[1]], do.call(c, parts[-1]))), want)
    # a sparse block summarises as its dense rows do
    s <- Matrix::Matrix(x, sparse = TRUE)
    expect_identical(column_classes(column_summary(s)), want)
  }
})

test_that("blocks must agree on their columns", {
  a <- column_summary(cbind(x = 1:3, y = 4:6))
  expect_error(c(a, column_summary(cbind(x = 1:2, z = 1:2))),
               "block 2 has column 'z' where block 1 has 'y'")
  expect_error(c(a, a, column_summary(cbind(x = 1))), "block 3 has 1 columns but block 1 has 2")
  expect_error(c(a, list()), "argument 2 is not a column summary")
  expect_output(print(c(a, a)), "6 rows, 2 columns: 0 constant, 0 binary, 2 multi-valued")
})

test_that("designs from summaries and from lists of blocks equal the design of the rows", {
  x <- as.matrix(mtcars)
  blocks <- list(x[1:10, ], as.data.frame(x[11:20, ]), local({ b <- x[21:32, ]; function() b }),
                 x[0, , drop = FALSE])
  want <- interaction_design(x, order = 3, with = "am")
  got <- interaction_design(blocks, order = 3, with = "am")
  expect_identical(got, want)
  s <- do.call(c, lapply(list(x[1:5, ], x[6:32, ]), column_summary))
  expect_identical(interaction_design(s), interaction_design(x))
  expect_error(interaction_design(s, drop_constant = TRUE), "'drop_constant' needs the rows")
  expect_error(interaction_design(list(x[1:3, ], function() stop("no such file"))),
               "block 2: no such file")
  expect_error(interaction_design(list(x[1:3, ], x[4:6, 1:3])), "block 2 has 3 columns")
})
