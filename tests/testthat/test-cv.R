# Cross-validated lasso over main effects and screened interactions, the
# selection redone inside every fold.
skip_if_not_installed("glmnet")

nonzero_interactions <- function(cv, s) {
  b <- coef(cv, s = s)[-1, 1]
  names(b)[b != 0 & grepl(":|\\^", names(b))]
}

test_that("a pure-noise response keeps (almost) no interactions", {
  skip_if(in_process(), "many lasso fits: too slow under valgrind")
  for (seed in 1:3) {
    set.seed(seed)
    n <- 300
    p <- 40
    x <- matrix(rnorm(n * p, 2), n, dimnames = list(NULL, paste0("x", 1:p)))
    cv <- cv_interactions(x, rnorm(n), keep = 60, nfolds = 5)
    expect_lte(length(nonzero_interactions(cv, "lambda.1se")), 2L)
    yb <- rbinom(n, 1, 0.4)
    cvb <- cv_interactions(x, yb, keep = 60, nfolds = 5, family = "binomial")
    expect_lte(length(nonzero_interactions(cvb, "lambda.1se")), 2L)
  }
})

test_that("planted products are kept, gaussian and binomial", {
  skip_if(in_process(), "many lasso fits: too slow under valgrind")
  set.seed(5)
  n <- 600
  p <- 20
  x <- matrix(runif(n * p, 2, 3), n, dimnames = list(NULL, paste0("x", 1:p)))
  xc <- sweep(x, 2, colMeans(x))
  eta <- 2 * xc[, 1] + xc[, 2] + 8 * xc[, 3] * xc[, 4] + 8 * xc[, 5] * xc[, 6]
  planted <- c("x3:x4", "x5:x6")
  cv <- cv_interactions(x, eta + rnorm(n, sd = 0.3), keep = 30, nfolds = 5)
  expect_true(all(planted %in% nonzero_interactions(cv, "lambda.min")))
  expect_true(all(planted %in% unlist(cv$folds)))
  yb <- factor(ifelse(runif(n) < plogis(3 * eta), "yes", "no"))
  cvb <- cv_interactions(x, yb, keep = 30, nfolds = 5, family = "binomial")
  expect_true(all(planted %in% nonzero_interactions(cvb, "lambda.min")))
  r <- predict(cvb, x[1:5, ], type = "response")
  expect_true(all(r > 0 & r < 1))
})

test_that("predictions go through the design; coef, print and plot work", {
  set.seed(9)
  n <- 200
  x <- matrix(rnorm(n * 6), n, dimnames = list(NULL, letters[1:6]))
  y <- x[, 1] * x[, 2] + x[, 3] + rnorm(n)
  foldid <- rep_len(1:4, n)
  cv <- cv_interactions(x, y, keep = 5, foldid = foldid)
  expect_s3_class(cv, "tessary_cv")
  expect_length(cv$folds, 4L)
  newx <- x[1:7, 6:1]   # by name, in any order
  for (s in list("lambda.1se", "lambda.min", cv$lambda[c(3, 9)]))
    expect_identical(predict(cv, newx, s = s),
                     predict(cv$fit, predict(cv$design, newx), s = if (is.character(s)) cv[[s]] else s))
  b <- coef(cv, s = "lambda.min")
  expect_identical(rownames(b), c("(Intercept)", names(cv$design)))
  expect_identical(cv_interactions(x, y, keep = 5, foldid = foldid)$cvm, cv$cvm)
  expect_output(print(cv), "gaussian lasso over 6 main effects and 5 screened interactions, 4 folds")
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  expect_silent(plot(cv))
})

test_that("cv_interactions() refuses what it cannot fit", {
  x <- matrix(rnorm(60), 20, dimnames = list(NULL, c("a", "b", "c")))
  y <- rnorm(20)
  cases <- list(
    list(quote(cv_interactions(x[, 1, drop = FALSE], y)), "needs at least two"),
    list(quote(cv_interactions(x, y, nfolds = 2)), "'nfolds' must be a whole number from 3"),
    list(quote(cv_interactions(x, y, foldid = 1:3)), "'foldid' must give each of the 20 rows"),
    list(quote(cv_interactions(x, y, foldid = rep(1:2, 10))), "at least 3 folds"),
    list(quote(cv_interactions(x, factor(rep(1:3, length.out = 20)), family = "binomial")),
         "factor of 3 levels"),
    list(quote(cv_interactions(x, y, family = "binomial")), "must hold 0 and 1"),
    list(quote(cv_interactions(x, y, alpha = 2)), "'alpha' must be one number in"),
    list(quote(cv_interactions(x, y, main = FALSE)), "'...' takes the screening options"),
    list(quote(cv_interactions(x, y[-1])), "'y' has 19 values but 'x' has 20 rows")
  )
  for (case in cases) {
    e <- tryCatch(eval(case[[1]]), error = identity)
    expect_s3_class(e, "error")
    expect_match(conditionMessage(e), case[[2]], info = deparse(case[[1]]))
    expect_identical(as.character(conditionCall(e)[[1]]), "cv_interactions")
  }
})

test_that("a sparse x is screened and fitted without densifying", {
  skip_if(in_process(), "many lasso fits: too slow under valgrind")
  set.seed(4)
  n <- 400
  s <- Matrix::rsparsematrix(n, 30, 0.2, rand.x = function(k) rep(1, k))
  colnames(s) <- paste0("g", 1:30)
  x <- as.matrix(s)
  y <- 3 * x[, 1] * x[, 2] + x[, 3] + rnorm(n, sd = 0.3)
  foldid <- rep_len(1:5, n)
  set.seed(1)
  a <- cv_interactions(s, y, keep = 20, foldid = foldid)
  set.seed(1)
  b <- cv_interactions(x, y, keep = 20, foldid = foldid)
  expect_identical(names(a$design), names(b$design))
  expect_true("g1:g2" %in% nonzero_interactions(a, "lambda.min"))
  expect_equal(a$cvm, b$cvm, tolerance = 1e-6)
})

test_that("a fit's own folds never warn about the rows it chose", {
  set.seed(3)
  n <- 120
  x <- cbind(a = rnorm(n), cnt = c(rep(0:1, 59), 0, 2), b = rnorm(n))   # one 2: binary in a fold
  y <- x[, "a"] * x[, "b"] + rnorm(n)
  expect_silent(fit <- cv_interactions(x, y, nfolds = 4, keep = 3))
  # new rows of the user's own still warn, by class
  d <- interaction_design(x[1:118, ])
  expect_warning(predict(d, x), class = "tessary_warning_new_values")
})

test_that("a data frame with factor and text columns fits as its coded matrix does", {
  set.seed(2)
  n <- 200
  df <- data.frame(a = rnorm(n), f = factor(sample(c("p", "q", "r"), n, TRUE)), b = rnorm(n),
                   s = sample(c("u", "v"), n, TRUE), stringsAsFactors = FALSE)
  y <- 2 * df$a * (df$f == "q") + df$b + rnorm(n)
  fid <- rep_len(1:5, n)
  fit <- cv_interactions(df, y, foldid = fid, keep = 5)
  mm <- model.matrix(~ ., df)[, -1]
  fit2 <- cv_interactions(mm, y, foldid = fid, keep = 5)
  expect_identical(names(fit$design), names(fit2$design))
  expect_true("a:fq" %in% names(fit$design))
  expect_equal(unname(predict(fit, df)), unname(predict(fit2, mm)), tolerance = 1e-10)
  expect_identical(predict(fit, df[c("s", "b", "f", "a")]), predict(fit, df))
})

test_that("tidy() and glance() of a fit follow the broom convention", {
  skip_if_not_installed("generics")
  set.seed(8)
  x <- matrix(rnorm(600), 150, dimnames = list(NULL, paste0("v", 1:4)))
  y <- x[, 1] + 2 * x[, 2] * x[, 3] + rnorm(150)
  fit <- cv_interactions(x, y, nfolds = 3, keep = 4)
  td <- generics::tidy(fit, s = "lambda.min")
  b <- coef(fit, s = "lambda.min")
  expect_identical(td$term, rownames(b))
  expect_identical(td$estimate, as.vector(b[, 1]))
  expect_true(all(td$folds >= 0 & td$folds <= 1))
  expect_identical(td$folds[td$term == "v2:v3"], 1)
  expect_identical(td$parents[[which(td$term == "v2:v3")]], c("v2", "v3"))
  # the names of the non-zero terms are what hierarchy() takes
  expect_silent(hierarchy(fit$design, td$term[td$estimate != 0]))
  sm <- summary(fit, s = "lambda.min")
  expect_identical(sm$terms$term, td$term[td$estimate != 0 & td$term != "(Intercept)"])
  expect_identical(sm$terms$hierarchy[sm$terms$term == "v2:v3"],
                   if (all(c("v2", "v3") %in% sm$terms$term)) "strong" else
                     if (any(c("v2", "v3") %in% sm$terms$term)) "weak" else "none")
  expect_output(print(sm), "gaussian model at lambda.min .* interactions")
  g <- generics::glance(fit)
  expect_identical(nrow(g), 1L)
  expect_identical(g$lambda.min, fit$lambda.min)
  expect_identical(g$interactions.1se, fit$nzero[[match(fit$lambda.1se, fit$lambda)]])
})

test_that("the formula interface equals the data-frame one", {
  set.seed(12)
  n <- 150
  df <- data.frame(a = rnorm(n), b = rnorm(n), f = factor(sample(c("p", "q"), n, TRUE)),
                   junk = rnorm(n))
  df$y <- df$a * df$b + (df$f == "q") + rnorm(n)
  fid <- rep_len(1:3, n)
  one <- cv_interactions(y ~ a + b + f, df, foldid = fid, keep = 3)
  two <- cv_interactions(df[c("a", "b", "f")], df$y, foldid = fid, keep = 3)
  expect_identical(names(one$design), names(two$design))
  expect_identical(predict(one, df), predict(two, df))
  all <- cv_interactions(y ~ ., df, foldid = fid, keep = 3)
  expect_true("junk" %in% names(all$design))
  expect_error(cv_interactions(y ~ a * b, df), "must name columns of 'data'.*'a:b'")
  expect_error(cv_interactions(y ~ log(a), df), "not 'log\\(a\\)'")
  expect_error(cv_interactions(log(y) ~ a, df), "left side must name one column")
})
