test_that("classes and both expansions match the plain-R reference", {
  quiet_names({
    set.seed(20261222)
    for (trial in 1:300) {
      x <- random_design()
      cls <- column_classes(x)
      expect_identical(unname(cls), ref_classes(x))
      # the expanders follow the classes they are given, true or not
      if (ncol(x) > 0 && runif(1) < 0.3) cls <- sample(1:3, ncol(x), replace = TRUE)
      x2 <- expand_order2(x, cls)
      expect_identical(x2, ref_rows(ref_order2(x, cls), x))
      expect_identical(expand_order3(x, cls, x2), ref_rows(ref_order3(x, cls), x))
    }
  })
})
