test_that("term counts are exact at the 32-bit edges", {
  closed2 <- function(p2, p3) p2 * p3 + p2 * (p2 - 1) / 2 + p3 * (p3 + 1) / 2
  closed3 <- function(p2, p3) choose(p2, 3) + choose(p3 + 2, 3) +
    choose(p2, 2) * p3 + choose(p3 + 1, 2) * p2
  cls <- function(p2, p3) c(rep(2L, p2), rep(3L, p3))
  for (split in list(c(0, 46340), c(0, 46341), c(46341, 0), c(20000, 26341),
                     c(1, 46340), c(0, 65535))) {
    expect_identical(term_count(cls(split[1], split[2]), 2),
                     closed2(split[1], split[2]), info = toString(split))
  }
  for (split in list(c(0, 1289), c(0, 1290), c(1290, 0), c(600, 690),
                     c(1, 1289), c(0, 2343))) {
    expect_identical(term_count(cls(split[1], split[2]), 3),
                     closed3(split[1], split[2]), info = toString(split))
  }
  expect_identical(term_count(c(2L, 3L, 3L), 2), 5)
  expect_identical(term_count(c(2L, 3L, 3L), 3), 7)
  expect_identical(term_count(integer(0), 3), 0)
  # the expanders make exactly that many columns
  x <- as.matrix(mtcars)
  cl <- column_classes(x)
  expect_identical(term_count(cl, 2), as.numeric(ncol(expand_order2(x))))
  expect_identical(term_count(cl, 3), as.numeric(ncol(expand_order3(x))))
})

test_that("a count above 2^31 - 1 is refused with a clear error", {
  expect_error(term_count(rep(3L, 65536), 2),
               "would have 2147516416 columns, more than the 2147483647", fixed = TRUE)
  expect_identical(term_count(rep(3L, 65535), 2), 2147450880)
  expect_error(term_count(rep(2L, 2346), 3),
               sprintf("would have %.0f columns", choose(2346, 3)), fixed = TRUE)
  expect_error(term_count(rep(3L, 2e6), 3), "far more than the 2147483647")
  expect_error(term_count(1:3, 4), "'order' must be 2 or 3")
})
