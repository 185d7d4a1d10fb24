# Cross-validated lasso over main effects and screened interactions, the
# selection redone inside every fold.
skip_if_not_installed("glmnet")

nonzero_interactions <- function(cv, s) {
  b <- coef(cv, s = s)[-1, 1]
  names(b)[b != 0 & grepl(":|\\^", names(b))]
}

test_that("a pure-noise response keeps no interactions: a binary or count one at the default, a Gaussian one at the se rules", {
  skip_if(in_process(), "many lasso fits: too slow under valgrind")
  for (seed in 1:3) {
    set.seed(seed)
    n <- 300
    p <- 40
    x <- matrix(rnorm(n * p, 2), n, dimnames = list(NULL, paste0("x", 1:p)))
    cv <- cv_interactions(x, rnorm(n), keep = 60, nfolds = 5)
    # lambda.min may keep some, and so may the default, in a few draws of a
    # hundred (bench/pure_noise.R)
    for (s in c("lambda.se", "lambda.1se", "lambda.sparse"))
      expect_length(nonzero_interactions(cv, s), 0L)
    noise <- list(binomial = rbinom(n, 1, 0.4), poisson = rpois(n, 2))
    for (family in names(noise)) {
      cv <- cv_interactions(x, noise[[family]], keep = 60, nfolds = 5, family = family)
      for (s in list(NULL, "lambda.se")) expect_length(nonzero_interactions(cv, s), 0L)
    }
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

test_that("predictions go through the design and the blend of coef(); print and plot work", {
  set.seed(9)
  n <- 200
  x <- matrix(rnorm(n * 6), n, dimnames = list(NULL, letters[1:6]))
  y <- x[, 1] * x[, 2] + x[, 3] + rnorm(n)
  foldid <- rep_len(1:4, n)
  cv <- cv_interactions(x, y, keep = 5, foldid = foldid)
  expect_s3_class(cv, "tessary_cv")
  expect_length(cv$folds, 4L)
  newx <- x[1:7, 6:1]   # by name, in any order
  m <- cbind(1, predict(cv$design, newx))
  for (s in list("lambda.min", "lambda.se", "lambda.1se", cv$lambda[c(3, 9)]))
    for (g in list(NULL, 0, 0.5)) {
    b <- coef(cv, s = s, gamma = g)
    expect_identical(rownames(b), c("(Intercept)", names(cv$design)))
    expect_equal(unname(predict(cv, newx, s = s, gamma = g)), unname(as.matrix(m %*% b)),
                 tolerance = 1e-12)
  }
  # gamma 1 is the lasso itself; between the path's lambdas its coefficients
  # are linear in lambda, beyond its ends those of the end models
  s <- c(cv$lambda[5], (cv$lambda[5] + cv$lambda[6]) / 2, cv$lambda[1] * 2, 0)
  b <- coef(cv, s = s, gamma = 1)
  B <- rbind(cv$fit$a0, as.matrix(cv$fit$beta))
  expect_equal(unname(as.matrix(b)), unname(cbind(B[, 5], (B[, 5] + B[, 6]) / 2, B[, 1],
                                                  B[, ncol(B)])), tolerance = 1e-12)
  expect_identical(colnames(b), paste0("s=", format(s)))
  expect_s3_class(cv$fit, "tessary_path")
  expect_output(print(cv$fit), "lasso path of")
  expect_identical(cv_interactions(x, y, keep = 5, foldid = foldid)$cvm, cv$cvm)
  expect_output(print(cv), "gaussian relaxed lasso over 6 main effects and [0-9]+ candidate interactions \\(hierarchy \"none\"\\), 4 folds")
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  expect_silent(plot(cv))
  # the rules that choose one lambda share its line, the fit's own marked
  r <- tessary:::rule_lines(cv)
  expect_identical(sum(r$used), 1L)
  expect_identical(r$lambda[r$used], cv[[tessary:::choice_of(cv)]])
  expect_setequal(unlist(strsplit(sub(" \\(.*", "", r$label), ", ")),
                  c("min", "se", "1se", "sparse", "paired"))
  if (requireNamespace("ggplot2", quietly = TRUE))
    expect_s3_class(ggplot2::autoplot(cv), "ggplot")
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
    list(quote(cv_interactions(x, y[-1])), "'y' has 19 values but 'x' has 20 rows"),
    list(quote(cv_interactions(x, y, weights = rep(-1, 20))), "'weights' must be 20 non-negative"),
    list(quote(cv_interactions(x, y, offset = 1:3)), "'offset' must be 20 finite"),
    list(quote(cv_interactions(x, y, penalty.factor = c(1, 1))), "'penalty.factor' must give each of the 3"),
    list(quote(cv_interactions(x, y, penalty.factor = c(zz = 0))), "names columns 'x' lacks: 'zz'"),
    list(quote(cv_interactions(x, y, penalty.factor = c(0, 0, 0))), "needs at least one penalised column"),
    list(quote(cv_interactions(x, y, type.measure = "class")), "is for family = \"binomial\""),
    list(quote(cv_interactions(x, -abs(y), family = "poisson")), "counts, 0 or more"),
    list(quote(cv_interactions(x, y, hierarchy = "full")), "'hierarchy' must be one of \"none\", \"weak\""),
    list(quote(cv_interactions(x, y, relax = NA)), "'relax'")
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
  b <- cv_interactions(x, y, keep = 20, foldid = foldid, center = FALSE)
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

test_that("a data frame's factor is one unit: its dummies enter the hierarchy together", {
  set.seed(2)
  n <- 200
  df <- data.frame(a = rnorm(n), f = factor(sample(c("p", "q", "r"), n, TRUE)), b = rnorm(n),
                   s = sample(c("u", "v"), n, TRUE), stringsAsFactors = FALSE)
  y <- 2 * df$a * (df$f == "q") + df$b + rnorm(n)
  fid <- rep_len(1:5, n)
  fit <- cv_interactions(df, y, foldid = fid, keep = 5)
  mm <- model.matrix(~ ., df)[, -1]
  expect_true(all(c("a:fq", "a:fr") %in% names(fit$design)))
  expect_false(any(c("fq:fr", "I(fq^2)") %in% names(fit$design)))
  # a term with one dummy is of the same kind as the same term with another
  expect_identical(fit$penalty[["a:fq"]], fit$penalty[["a:fr"]])
  # the coded columns by their names, or the factor itself, in any order
  expect_equal(unname(predict(fit, mm)), unname(predict(fit, df)), tolerance = 1e-12)
  expect_identical(predict(fit, df[c("s", "b", "f", "a")]), predict(fit, df))
  expect_true("a:fq" %in% nonzero_interactions(fit, "lambda.min"))
  # the model's terms and their parents on the raw columns
  mf <- model.matrix(formula(fit), df)
  b <- coef(fit)[-1, 1]
  expect_true(all(names(b)[b != 0] %in% colnames(mf)))
  raw <- lm.fit(cbind(1, mf), y)
  expect_lt(sum(raw$residuals^2), sum((y - predict(fit, df))^2))
})

test_that("tidy() and glance() of a fit follow the broom convention", {
  skip_if_not_installed("generics")
  set.seed(8)
  x <- matrix(rnorm(600), 150, dimnames = list(NULL, paste0("v", 1:4)))
  y <- x[, 1] + 2 * x[, 2] * x[, 3] + rnorm(150)
  fit <- cv_interactions(x, y, nfolds = 3, keep = 4)
  td <- generics::tidy(fit, s = "lambda.min", return_zeros = TRUE)
  b <- coef(fit, s = "lambda.min")
  expect_identical(td$term, rownames(b))
  expect_identical(td$estimate, as.vector(b[, 1]))
  # by default, as broom's tidy() of glmnet: the terms in the model
  kept <- generics::tidy(fit, s = "lambda.min")
  expect_identical(kept$term, rownames(b)[b[, 1] != 0 | rownames(b) == "(Intercept)"])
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
  expect_output(print(sm), "gaussian model at lambda.min .* interactions?")
  g <- generics::glance(fit)
  expect_identical(nrow(g), 1L)
  expect_identical(g$lambda.min, fit$lambda.min)
  expect_identical(g$interactions.1se, fit$nzero[[match(fit$lambda.1se, fit$lambda)]])
  # tibbles whatever is attached, as broom's
  for (tb in list(td, kept, g)) expect_s3_class(tb, "tbl_df")
})

test_that("coef() and predict() name the rule or lambda of each column", {
  set.seed(8)
  x <- matrix(rnorm(600), 150, dimnames = list(NULL, paste0("v", 1:4)))
  y <- x[, 1] + 2 * x[, 2] * x[, 3] + rnorm(150)
  fit <- cv_interactions(x, y, nfolds = 3, keep = 4)
  lam <- fit$lambda[c(5, 20)]
  for (g in list(NULL, 0, 0.5, 1)) {
    expect_identical(colnames(coef(fit, gamma = g)), fit$choice)
    expect_identical(colnames(predict(fit, x[1:2, ], gamma = g)), fit$choice)
    expect_identical(colnames(coef(fit, s = "lambda.1se", gamma = g)), "lambda.1se")
    expect_identical(colnames(predict(fit, x[0, ], s = "lambda.se", gamma = g)), "lambda.se")
    # as glmnet names them: by the names of s, else its values
    expect_identical(colnames(coef(fit, s = lam, gamma = g)), paste0("s=", format(lam)))
    expect_identical(colnames(predict(fit, x[1:2, ], s = c(a = lam[1]), gamma = g)), "a")
  }
  expect_equal(unname(predict(fit, x, s = lam)), unname(cbind(predict(fit, x, s = lam[1]), predict(fit, x, s = lam[2]))))
})

test_that("a formula is read as lm() reads one", {
  set.seed(12)
  n <- 150
  df <- data.frame(a = rexp(n), b = rnorm(n), f = factor(sample(c("p", "q"), n, TRUE)),
                   junk = rnorm(n), id = sprintf("r%03d", seq_len(n)), wt = runif(n, 0.5, 2))
  df$y <- exp(log(df$a) * df$b + (df$f == "q") + rnorm(n, sd = 0.5))
  fid <- rep_len(1:3, n)
  # the data frame's inputs, transformed as the formula says, with the
  # folds, weights and rows that subset keeps
  same <- function(fit, x, y, rows = seq_len(n), ...) {
    ref <- cv_interactions(x[rows, , drop = FALSE], y[rows], foldid = fid[rows], keep = 3, ...)
    expect_identical(names(fit$design), names(ref$design))
    expect_equal(predict(fit, df[rows, ]), predict(ref, x[rows, , drop = FALSE]), tolerance = 1e-12)
  }
  same(cv_interactions(log(y) ~ a + b + f, data = df, foldid = fid, keep = 3),
       df[c("a", "b", "f")], log(df$y))
  same(cv_interactions(log(y) ~ . - id - wt, data = df, foldid = fid, keep = 3),
       df[c("a", "b", "f", "junk")], log(df$y))
  lx <- data.frame(`log(a)` = log(df$a), b = df$b, f = df$f, check.names = FALSE)
  same(cv_interactions(log(y) ~ log(a) + b + f, data = df, foldid = fid, keep = 3,
                       weights = wt, subset = b > -1.5),
       lx, log(df$y), rows = which(df$b > -1.5), weights = df$wt[df$b > -1.5])
  # the data in the place of y, as before
  same(cv_interactions(log(y) ~ a + b + f, df, foldid = fid, keep = 3), df[c("a", "b", "f")],
       log(df$y))
  # rows with missing values left out, with a message, unless na.fail is asked
  na <- df
  na$b[3] <- NA
  expect_message(fit <- cv_interactions(log(y) ~ a + b + f, data = na, foldid = fid, keep = 3),
                 "1 row with missing values was left out \\(na.action = na.omit\\)")
  expect_length(fit$foldid, n - 1L)
  expect_error(cv_interactions(log(y) ~ a + b + f, data = na, na.action = na.fail),
               "cannot read the formula's variables: missing values")
  # a two-class response on the left; offset() terms reach predict()
  bin <- cv_interactions(factor(y > 2) ~ a + b + f, data = df, family = "binomial", nfolds = 3)
  expect_identical(bin$family, "binomial")
  off <- cv_interactions(log(y) ~ a + b + f + offset(0.5 * b), data = df, foldid = fid, keep = 3)
  ref <- cv_interactions(df[c("a", "b", "f")], log(df$y), offset = 0.5 * df$b, foldid = fid, keep = 3)
  expect_equal(predict(off, df), predict(ref, df, newoffset = 0.5 * df$b), tolerance = 1e-12)
  # what the formula cannot say
  cases <- list(
    list(quote(cv_interactions(y ~ a * b, data = df)), "lists the inputs.*not 'a:b'"),
    list(quote(cv_interactions(y ~ a + b - 1, data = df)), "has an intercept"),
    list(quote(cv_interactions(~ a + b, data = df)), "needs a response"),
    list(quote(cv_interactions(y ~ a + nope, data = df)), "cannot read the formula's variables.*nope"),
    list(quote(cv_interactions(y ~ a + b, data = df, response = "y")), "not both"),
    list(quote(cv_interactions(as.matrix(df[1:2]), df$y, data = df)), "go with a formula"))
  for (cs in cases) expect_error(eval(cs[[1]]), cs[[2]], class = "tessary_error_input")
})

# A simulated response: five main effects on x1-x5 and three products,
# among them (strong), with one parent among them (weak) or of other
# columns (none).
planted_data <- function(kind, family = "gaussian", n = 400, p = 20, seed = 1) {
  set.seed(seed)
  # bounded columns for counts: exp() of products of normal ones has tails
  # that a few rows dominate
  x <- matrix(if (family == "poisson") runif(n * p, -sqrt(3), sqrt(3)) else rnorm(n * p), n,
              dimnames = list(NULL, paste0("x", 1:p)))
  pairs <- switch(kind, strong = list(c(1, 2), c(2, 3), c(4, 5)),
                  weak = list(c(1, 6), c(2, 7), c(3, 8)),
                  none = list(c(6, 7), c(8, 9), c(10, 11)))
  f <- rowSums(x[, 1:5]) + Reduce(`+`, lapply(pairs, function(q) x[, q[1]] * x[, q[2]]))
  y <- switch(family,
              gaussian = f + rnorm(n, sd = sqrt(var(f) / 4)),
              binomial = rbinom(n, 1, plogis(f)),
              poisson = rpois(n, exp(0.4 * f)))
  list(x = x, y = y, planted = vapply(pairs, function(q) sprintf("x%d:x%d", q[1], q[2]), ""))
}

test_that("planted interactions are found under each kind of hierarchy and family", {
  skip_if(in_process(), "many lasso fits: too slow under valgrind")
  cases <- expand.grid(kind = c("strong", "weak", "none"),
                       family = c("gaussian", "binomial", "poisson"), stringsAsFactors = FALSE)
  for (k in seq_len(nrow(cases))) {
    d <- planted_data(cases$kind[k], cases$family[k], n = if (cases$family[k] == "binomial") 800 else 400)
    fit <- cv_interactions(d$x, d$y, family = cases$family[k], nfolds = 5)
    # the model predict() gives unless told otherwise
    found <- nonzero_interactions(fit, NULL)
    info <- paste(cases$kind[k], cases$family[k])
    expect_true(all(d$planted %in% found), info = info)
    expect_lte(length(setdiff(found, d$planted)), 2L)
  }
})

test_that("shifting the columns changes neither the terms nor the predictions", {
  skip_if(in_process(), "many lasso fits: too slow under valgrind")
  d <- planted_data("strong", p = 15)
  shift <- stats::setNames(runif(15, -50, 50), colnames(d$x))
  xs <- d$x + rep(shift, each = nrow(d$x))
  fid <- rep_len(1:5, nrow(d$x))
  a <- cv_interactions(d$x, d$y, foldid = fid)
  b <- cv_interactions(xs, d$y, foldid = fid)
  expect_identical(names(a$design), names(b$design))
  expect_identical(nonzero_interactions(a, "lambda.min"), nonzero_interactions(b, "lambda.min"))
  expect_equal(b$center - a$center, shift, tolerance = 1e-9)
  expect_equal(predict(b, xs[1:50, ]), predict(a, d$x[1:50, ]), tolerance = 1e-6)
  # the design centres raw rows itself
  expect_equal(unname(predict(b$design, xs[1:5, ])), unname(predict(a$design, d$x[1:5, ])),
               tolerance = 1e-9)
  expect_error(formula(b$design), "centred")
  # without centring, products of raw columns
  raw <- cv_interactions(xs, d$y, foldid = fid, center = FALSE)
  expect_null(raw$center)
  expect_identical(predict(raw$design, xs[1:3, ]), predict(interaction_design(xs)[names(raw$design)], xs[1:3, ]))
})

test_that("weights equal replicated rows; offsets and penalty factors reach the fit", {
  skip_if(in_process(), "many lasso fits: too slow under valgrind")
  d <- planted_data("weak", p = 12, n = 300)
  fid <- rep_len(1:5, 300)
  w <- rep(1:2, 150)
  twice <- rep(seq_len(300), w)
  a <- cv_interactions(d$x, d$y, weights = w, foldid = fid)
  b <- cv_interactions(d$x[twice, ], d$y[twice], foldid = fid[twice])
  expect_identical(names(a$design), names(b$design))
  expect_equal(a$lambda, b$lambda, tolerance = 1e-6)
  expect_equal(a$relaxed$cvm, b$relaxed$cvm, tolerance = 1e-5)
  expect_equal(predict(a, d$x[1:20, ]), predict(b, d$x[1:20, ]), tolerance = 1e-5)
  # a known part of the linear predictor
  off <- 3 * d$x[, 12]
  o <- cv_interactions(d$x[, -12], d$y + off, offset = off, foldid = fid)
  expect_error(predict(o, d$x[1:3, -12]), "newoffset")
  expect_equal(predict(o, d$x[1:3, -12], newoffset = off[1:3]) - off[1:3],
               predict(o, d$x[1:3, -12], newoffset = rep(0, 3)), tolerance = 1e-12)
  # a zero penalty keeps a main effect in every model
  pf <- cv_interactions(d$x, d$y, penalty.factor = c(x12 = 0), foldid = fid)
  expect_true(all(pf$fit$beta["x12", ] != 0))
})

test_that("the weights' scale does not matter, and equal weights are none", {
  skip_if(in_process(), "many lasso fits: too slow under valgrind")
  set.seed(41)
  n <- 200
  x <- matrix(rnorm(n * 20), n, 20, dimnames = list(NULL, paste0("x", 1:20))) + 3
  x[, 20] <- 1   # its products score 0: kept as unweighted screening keeps them
  eta <- (x[, 1] - 3) - (x[, 4] - 3) + (x[, 2] - 3) * (x[, 3] - 3)
  fid <- rep_len(1:5, n)
  w <- rep(c(1, 2, 3), length.out = n)
  for (family in c("gaussian", "binomial", "poisson")) {
    y <- switch(family, gaussian = eta + 2 * rnorm(n), binomial = rbinom(n, 1, plogis(eta)),
                poisson = rpois(n, exp(eta / 3)))
    fit <- function(weights)
      cv_interactions(x, y, family = family, weights = weights, foldid = fid, keep = 250)
    a <- fit(w)
    # weights of mean 1/n had left no model refitted, weights of 1,000
    # every one
    for (s in c(1 / sum(w), 1000)) {
      b <- fit(w * s)
      expect_identical(b$folds, a$folds)
      expect_equal(b$relaxed$cvm, a$relaxed$cvm, tolerance = 1e-8, info = family)
      expect_equal(coef(b), coef(a), tolerance = 1e-8, info = family)
    }
    # the folds' screening of weighted rows centred the products' factors
    # on all rows' means, and chose other candidates than unweighted rows
    e <- fit(rep(2, n))
    u <- fit(NULL)
    expect_identical(e$folds, u$folds)
    expect_equal(e$relaxed$cvm, u$relaxed$cvm, tolerance = 1e-8, info = family)
  }
})

test_that("repeated draws of folds average the draws' errors, in any order", {
  skip_if(in_process(), "many lasso fits: too slow under valgrind")
  d <- planted_data("weak", p = 10, n = 200)
  set.seed(8)
  f1 <- sample(rep_len(1:5, 200))
  f2 <- sample(rep_len(1:5, 200))
  one <- cv_interactions(d$x, d$y, foldid = f1, keep = 10)
  # a draw twice is that draw: its errors, their standard errors and the
  # main effects' lambda
  twice <- cv_interactions(d$x, d$y, foldid = cbind(f1, f1), keep = 10)
  expect_identical(twice$relaxed, one$relaxed)
  expect_identical(coef(twice), coef(one))
  expect_identical(twice$folds, c(one$folds, one$folds))
  # two draws in either order: the same fit, whose errors lie between
  # theirs where the path is the same
  ab <- cv_interactions(d$x, d$y, foldid = cbind(f1, f2), keep = 10)
  ba <- cv_interactions(d$x, d$y, foldid = cbind(f2, f1), keep = 10)
  expect_identical(ab$relaxed, ba$relaxed)
  expect_identical(coef(ab), coef(ba))
  expect_identical(dim(ab$foldid), c(200L, 2L))
  expect_identical(generics::glance(ab)$nfolds, 5L)
  # drawn: as reproducible as given, draw by draw from the seed
  set.seed(3)
  drawn <- cv_interactions(d$x, d$y, repeats = 3, keep = 10)
  expect_identical(dim(drawn$foldid), c(200L, 3L))
  expect_identical(cv_interactions(d$x, d$y, foldid = drawn$foldid, keep = 10)$relaxed,
                   drawn$relaxed)
  bad <- list(
    list(list(repeats = 0), "'repeats' must be a whole number from 1 to 100"),
    list(list(foldid = f1, repeats = 2), "a 'foldid' vector is one draw"),
    list(list(foldid = cbind(f1, f2), repeats = 3), "has 2 columns, one per draw, and 'repeats' is 3"),
    list(list(foldid = cbind(f1, rep_len(1:4, 200))), "as many folds as the others"))
  for (b in bad)
    expect_error(do.call(cv_interactions, c(list(d$x, d$y), b[[1]])), b[[2]], fixed = TRUE)
  blocks <- list(data.frame(d$x, y = d$y)[1:100, ], data.frame(d$x, y = d$y)[101:200, ])
  expect_error(cv_interactions(blocks, response = "y", repeats = 2, progress = FALSE),
               "one draw of folds", class = "tessary_error_blocks")
})

test_that("the fit is the same for any thread count and any future plan", {
  skip_if(in_process(), "many lasso fits: too slow under valgrind")
  skip_if_not_installed("future")
  withr::local_envvar(TESSARY_THREAD_WORK = "1")
  d <- planted_data("none", p = 15)
  fid <- rep_len(1:5, nrow(d$x))
  a <- cv_interactions(d$x, d$y, foldid = fid, threads = 1)
  same <- function(b) {
    expect_identical(b$relaxed, a$relaxed)
    expect_identical(b$folds, a$folds)
    expect_identical(coef(b), coef(a))
  }
  for (th in c(2, 4)) same(cv_interactions(d$x, d$y, foldid = fid, threads = th))
  old <- future::plan(future::multisession, workers = 2)
  on.exit(future::plan(old), add = TRUE)
  same(cv_interactions(d$x, d$y, foldid = fid, threads = 2))
  if (.Platform$OS.type == "unix") {
    future::plan(future::multicore, workers = 2)
    same(cv_interactions(d$x, d$y, foldid = fid))
  }
})

test_that("a search stopped inside the path chooses what the whole path chooses", {
  skip_if(in_process(), "many lasso fits: too slow under valgrind")
  # few columns, many rows: the path runs its 100 lambdas and the least
  # error lies well before its end
  set.seed(12)
  n <- 500
  x <- matrix(rnorm(n * 6), n, dimnames = list(NULL, letters[1:6]))
  fid <- rep_len(1:5, n)
  cases <- list(gaussian = x[, 1] + x[, 2] * x[, 3] + rnorm(n, sd = 2),
                binomial = rbinom(n, 1, plogis(x[, 1] + x[, 2] * x[, 3])))
  for (family in names(cases)) {
    y <- cases[[family]]
    short <- cv_interactions(x, y, foldid = fid, family = family)
    whole <- local({
      old <- tessary:::path_windows
      assignInNamespace("path_windows", numeric(), "tessary")
      on.exit(assignInNamespace("path_windows", old, "tessary"))
      cv_interactions(x, y, foldid = fid, family = family)
    })
    # a search that goes on through every window, each fold resuming from
    # the last (its matrices kept), ends where the whole path does
    resumed <- local({
      old <- list(w = tessary:::window_ends, m = tessary:::path_margin)
      assignInNamespace("window_ends", function(L, nlambda) c(15L, 30L, 45L), "tessary")
      assignInNamespace("path_margin", 1000L, "tessary")
      on.exit({
        assignInNamespace("window_ends", old$w, "tessary")
        assignInNamespace("path_margin", old$m, "tessary")
      })
      cv_interactions(x, y, foldid = fid, family = family)
    })
    # (each window's first lambda starts from the last one's model: the
    # same solutions to the solver's tolerance)
    expect_equal(resumed$relaxed$cvm, whole$relaxed$cvm, tolerance = 1e-5)
    expect_equal(resumed$main, whole$main, tolerance = 1e-12)
    K <- length(short$lambda)
    if (family == "gaussian") expect_lt(K, length(whole$lambda))
    expect_identical(short$lambda, whole$lambda[seq_len(K)])
    expect_equal(short$relaxed$cvm, whole$relaxed$cvm[seq_len(K), ], tolerance = 1e-12)
    for (r in c("lambda.min", "lambda.se", "lambda.1se", "lambda.sparse", "lambda.main",
                "gamma.min", "gamma.se", "gamma.sparse", "choice"))
      expect_identical(short[[r]], whole[[r]], info = paste(family, r))
    expect_equal(predict(short, x[1:9, ]), predict(whole, x[1:9, ]), tolerance = 1e-12)
    expect_equal(short$main$cvm, whole$main$cvm, tolerance = 1e-12)
    expect_equal(coef(short, s = short$lambda[K]), coef(whole, s = short$lambda[K]),
                 tolerance = 1e-12)
  }
})

test_that("lambda.sparse has the fewest interactions within 'se' standard errors; the default is the family's rule or, where the folds do not back its interactions, none", {
  skip_if(in_process(), "many lasso fits: too slow under valgrind")
  set.seed(21)
  n <- 400
  x <- matrix(rnorm(n * 30), n, dimnames = list(NULL, paste0("x", 1:30)))
  eta <- x[, 1] + x[, 2] + x[, 3] + 0.8 * x[, 1] * x[, 2]
  at_of <- function(fit, rule)
    c(match(fit[[rule]], fit$lambda), match(fit[[sub("lambda", "gamma", rule)]], fit$gamma))
  y <- rbinom(n, 1, plogis(eta))
  for (se in c(0.5, 1)) {
    fit <- cv_interactions(x, y, family = "binomial", nfolds = 5, se = se)
    cvm <- fit$relaxed$cvm
    best <- which(cvm == min(cvm), arr.ind = TRUE)[1, ]
    within <- cvm <= cvm[best[1], best[2]] + se * fit$relaxed$cvsd[best[1], best[2]]
    nz <- matrix(fit$nzero, nrow(cvm), ncol(cvm))
    at <- rbind(at_of(fit, "lambda.sparse"))
    # within the margin, no blend holds fewer interactions, and of those
    # holding as few none has a lower error
    expect_true(within[at])
    expect_identical(nz[at], min(nz[within]))
    expect_identical(cvm[at], min(cvm[within & nz == nz[at]]))
  }
  fits <- list(binomial = fit,
               poisson = cv_interactions(x, rpois(n, exp(eta / 2)), family = "poisson", nfolds = 5),
               gaussian = cv_interactions(x, eta + rnorm(n), nfolds = 5))
  for (family in names(fits)) {
    fit <- fits[[family]]
    from <- at_of(fit, tessary:::default_rule(family)$rule)
    to <- at_of(fit, "lambda.paired")
    # the step keeps the rule's model or no interaction
    expect_true(identical(to, from) || fit$nzero[to[1]] == 0, info = family)
    expect_identical(fit$se.paired, tessary:::default_rule(family)$paired)
    expect_true(fit$choice %in% c("lambda.paired", "lambda.main"), info = family)
    expect_identical(coef(fit), coef(fit, s = fit$choice))
    expect_identical(formula(fit), formula(fit, s = fit$choice))
    expect_output(print(fit), sprintf("use s = \"%s\"", fit$choice))
    expect_output(print(summary(fit)), sprintf("%s model at %s", family, fit$choice))
  }
  # the counts' step is none: their default is lambda.sparse
  expect_identical(at_of(fits$poisson, "lambda.paired"), at_of(fits$poisson, "lambda.sparse"))
  # the planted product is backed by every fold
  expect_true("x1:x2" %in% generics::tidy(fits$gaussian)$term)
})

test_that("the paired rule keeps products every fold backs and drops those that helped a few folds by chance", {
  # two models of one blend, fold by fold: no interaction, and three
  # interactions whose error is least
  folds_of <- function(e0, e3, size = rep(10, length(e0)), draw = 1L)
    lapply(seq_along(e0), function(k)
      list(err = matrix(c(e3[k], e0[k]), 2L, 1L), size = size[k], draw = draw))
  nzero <- c(3, 0)
  rule <- function(folds, k) {
    cvm <- tessary:::fold_summary(folds)$cvm
    tessary:::paired_rule(folds, cvm, c(1L, 1L), k, nzero)
  }
  # the folds differ in difficulty; every fold's error is 0.1 lower with
  # the products: kept at any k, where the spread of the errors (sd about
  # 1.3) would have let a se rule drop them
  steady <- folds_of(c(1, 2, 3, 4), c(0.9, 1.9, 2.9, 3.9))
  for (k in c(0, 1, 3)) expect_equal(unname(rule(steady, k)), c(1L, 1L))
  # one fold's error much lower, the others' higher: dropped at one
  # standard error of the excess, kept at none
  chance <- folds_of(c(1, 2, 3, 4), c(0.5, 2.2, 3.1, 4.1))
  expect_equal(unname(rule(chance, 1)), c(2L, 1L))
  expect_equal(unname(rule(chance, 0)), c(1L, 1L))
  # a model of one interaction within the margin, none outside it: the
  # products are kept as a whole, not pared to that one
  three <- lapply(seq_along(steady), function(k)
    list(err = matrix(c(steady[[k]]$err[1], steady[[k]]$err[1] + c(0.01, -0.01)[k %% 2 + 1],
                        steady[[k]]$err[2]), 3L, 1L), size = 10, draw = 1L))
  cvm <- tessary:::fold_summary(three)$cvm
  expect_equal(unname(tessary:::paired_rule(three, cvm, c(1L, 1L), 1, c(3, 1, 0))), c(1L, 1L))
  # a fold whose held-out rows weigh nothing counts for nothing
  zero <- folds_of(c(1, 2, 3, 4, 0), c(0.9, 1.9, 2.9, 3.9, 9), size = c(10, 10, 10, 10, 0))
  expect_equal(unname(rule(zero, 1)), c(1L, 1L))
  # two draws of folds: each draw's excess and standard error, averaged
  two <- c(steady, lapply(chance, function(f) replace(f, "draw", list(2L))))
  d <- tessary:::fold_summary(lapply(two, function(f) { f$err <- f$err - f$err[1, 1]; f }))
  expect_equal(d$cvm[2, 1], mean(c(0.1, mean(c(0.5, -0.2, -0.1, -0.1)))))
  expect_identical(unname(rule(two, 1)), if (d$cvm[2, 1] <= d$cvsd[2, 1]) c(2L, 1L) else c(1L, 1L))
})

test_that("the relaxed fit refits each lambda's terms as lm() and glm() do", {
  set.seed(6)
  n <- 200
  x <- matrix(rnorm(n * 12), n)
  w <- runif(n, 0.5, 2)
  eta <- x[, 1] - x[, 2] + 0.5 * x[, 3]
  cases <- list(gaussian = eta + rnorm(n), binomial = rbinom(n, 1, plogis(eta)),
                poisson = rpois(n, exp(eta / 2)))
  for (family in names(cases)) {
    y <- cases[[family]]
    g <- glmnet::glmnet(x, y, family = family, weights = w)
    r <- tessary:::relax_path(x, y, w, NULL, family, g)
    fam <- switch(family, gaussian = gaussian(), binomial = binomial(), poisson = poisson())
    for (l in unique(round(seq(1, length(g$lambda), length.out = 12)))) {
      s <- which(g$beta[, l] != 0)
      if (length(s) > sum(w) / if (family == "gaussian") 3 else 10) next
      ref <- suppressWarnings(glm.fit(cbind(1, x[, s, drop = FALSE]), y, weights = w, family = fam))
      expect_equal(unname(c(r$a0[l], r$beta[s, l])), unname(ref$coefficients), tolerance = 1e-6,
                   info = paste(family, l))
      expect_true(all(r$beta[-s, l] == 0))
    }
  }
})

test_that("every path sent to glmnet gives the fit the same terms, its numbers to glmnet's tolerance", {
  # the option routes every lasso path (main effects, folds, final) to
  # glmnet; the refits stay the package's own
  for (seed in 1:6) {
    set.seed(seed)
    n <- 250
    x <- matrix(rnorm(n * 7), n, 7, dimnames = list(NULL, paste0("v", 1:7)))
    family <- c("gaussian", "binomial", "poisson")[seed %% 3 + 1]
    eta <- 0.6 * x[, 1] - 0.4 * x[, 2] + 0.5 * x[, 1] * x[, 3]
    y <- switch(family, gaussian = eta + rnorm(n), binomial = rbinom(n, 1, plogis(eta)),
                poisson = rpois(n, exp(eta / 2)))
    w <- if (seed > 3) runif(n, 0.5, 2)
    fid <- rep_len(1:5, n)
    own <- cv_interactions(x, y, family = family, foldid = fid, keep = 15, weights = w)
    withr::local_options(tessary.solver = "glmnet")
    ref <- expect_silent(cv_interactions(x, y, family = family, foldid = fid, keep = 15,
                                         weights = w))
    withr::local_options(tessary.solver = NULL)
    info <- paste(family, seed)
    expect_identical(names(own$design), names(ref$design), info = info)
    expect_identical(match(own[[own$choice]], own$lambda), match(ref[[ref$choice]], ref$lambda),
                     info = info)
    expect_equal(own$lambda, ref$lambda, tolerance = 1e-10, info = info)
    a <- coef(own)
    b <- coef(ref)
    expect_identical(rownames(a)[a[, 1] != 0], rownames(b)[b[, 1] != 0], info = info)
    expect_equal(as.vector(a), as.vector(b), tolerance = 1e-4, info = info)
    k <- seq_len(min(length(own$cvm), length(ref$cvm)))
    expect_equal(own$cvm[k], ref$cvm[k], tolerance = 1e-3, info = info)
  }
})

test_that("the paths solve glmnet's problem: at its lambdas, its optimum; its own lambdas as glmnet's", {
  # glmnet's objective: the mean loss (a Gaussian response's ridge term
  # on the scale of its standard deviation) and the penalty on standardized
  # coefficients, the factors summing to the number of columns
  objective <- function(a0, b, lambda, x, y, w, off, pf, fam) {
    w <- w / sum(w)
    eta <- drop(x %*% b) + a0 + if (is.null(off)) 0 else off
    xs <- if (fam$standardize) sqrt(colSums(w * sweep(x, 2, colSums(w * x))^2)) else 1
    bs <- b * xs
    pf <- pf * length(pf) / sum(pf)
    sy <- 1
    loss <- switch(fam$family,
                   gaussian = {
                     yy <- y - if (is.null(off)) 0 else off
                     sy <- sqrt(sum(w * (yy - sum(w * yy))^2))
                     sum(w * (y - eta)^2) / 2
                   },
                   binomial = -sum(w * (y * eta - log1p(exp(eta)))),
                   poisson = -sum(w * (y * eta - exp(eta))))
    loss + lambda * sum(pf * (fam$alpha * abs(bs) + (1 - fam$alpha) / 2 * bs^2 / sy))
  }
  set.seed(8)
  # case 13: a Gaussian response of 520 columns, fitted from its rows'
  # residuals (the others from the columns' inner products)
  for (case in 1:13) {
    family <- c("gaussian", "binomial", "poisson")[(case - 1) %% 3 + 1]
    n <- c(60, 250)[(case - 1) %/% 3 %% 2 + 1]
    p <- if (case == 13) 520 else if (case > 6) 40 else 8
    x <- matrix(rnorm(n * p), n) * rep(runif(p, 0.5, 3), each = n) + rep(rnorm(p, 0, 3), each = n)
    x[, 2] <- rbinom(n, 1, 0.3)
    eta <- (x[, 1] - mean(x[, 1])) / sd(x[, 1]) + x[, 2] - 0.5 * x[, 2] * x[, 3] / sd(x[, 3])
    y <- switch(family, gaussian = eta + rnorm(n), binomial = rbinom(n, 1, plogis(eta)),
                poisson = rpois(n, exp(eta / 2)))
    w <- if (case %% 2) rep(1, n) else runif(n, 0.3, 2)
    off <- if (case %% 4 == 0) rnorm(n, sd = 0.3)
    pf <- c(0, runif(p - 1, 0.5, 2))
    fam <- list(family = family, alpha = if (case %% 5 == 0) 0.5 else 1,
                standardize = case %% 3 != 0)
    args <- list(x, y, family = family, weights = w, offset = off, penalty.factor = pf,
                 alpha = fam$alpha, standardize = fam$standardize)
    lambda <- do.call(glmnet::glmnet, args)$lambda
    ref <- suppressWarnings(do.call(glmnet::glmnet, c(args, list(lambda = lambda, thresh = 1e-12))))
    # as a fit's folds run it: models of at most a third as many terms as rows
    got <- tessary:::lasso_path(x, y, w, off, pf, fam, lambda, dfmax = floor(n / 3))
    k <- seq_len(min(length(got$lambda), length(ref$lambda)))
    expect_gte(length(k), 10)
    for (l in k) {
      o_got <- objective(got$a0[l], got$beta[, l], lambda[l], x, y, w, off, pf, fam)
      o_ref <- objective(ref$a0[l], ref$beta[, l], lambda[l], x, y, w, off, pf, fam)
      expect_lt(o_got - o_ref, 1e-5 * abs(o_ref), label = paste(case, family, l))
    }
    # a path of its own lambdas (the final path, the main effects'): glmnet's
    # sequence, from the least lambda of a model of only the unpenalised
    # column, and glmnet's end (a Poisson path's a little earlier: the last
    # lambdas add less than 1e-5 of the deviance)
    most <- floor(n / 3)
    dfm <- if (most < p) list(dfmax = most)
    own_ref <- suppressWarnings(do.call(glmnet::glmnet, c(args, dfm)))
    own <- tessary:::lasso_path(x, y, w, off, pf, fam, dfmax = min(most, p + 1), nlambda = 100)
    k <- seq_len(min(length(own$lambda), length(own_ref$lambda)))
    expect_lt(max(abs(own$lambda[k] / own_ref$lambda[k] - 1)), 1e-4, label = paste(case, family))
    expect_lt(max(abs(own$dev.ratio[k] - own_ref$dev.ratio[k])), 1e-3, label = paste(case, family))
    expect_lte(abs(length(own$lambda) - length(own_ref$lambda)),
               if (family == "poisson") 0.25 * length(own_ref$lambda) else 2)
    expect_true(all(own$beta[-1, 1] == 0) && own$beta[1, 1] != 0)
  }
  # a path ends after its first model of more than dfmax terms
  g <- tessary:::lasso_path(x, y, w, off, pf, fam, lambda, dfmax = 5)
  nz <- colSums(g$beta != 0)
  expect_true(all(nz[-length(nz)] <= 5) && nz[length(nz)] > 5)
})

test_that("a path that runs out of passes says so, and 'thresh' and 'maxit' reach it", {
  set.seed(12)
  n <- 150
  x <- matrix(rnorm(n * 8), n, dimnames = list(NULL, paste0("x", 1:8)))
  y <- x[, 1] - x[, 2] + x[, 1] * x[, 3] + rnorm(n)
  fam <- list(family = "gaussian", alpha = 1, standardize = TRUE, maxit = 30L)
  g <- tessary:::lasso_path(x, y, rep(1, n), NULL, rep(1, 8), fam, nlambda = 100)
  expect_false(g$converged)
  expect_lt(length(g$lambda), 100)
  fam$maxit <- NULL
  expect_true(tessary:::lasso_path(x, y, rep(1, n), NULL, rep(1, 8), fam, nlambda = 100)$converged)
  for (family in c("gaussian", "binomial")) {
    yy <- if (family == "binomial") as.double(y > 0) else y
    expect_warning(fit <- cv_interactions(x, yy, family = family, nfolds = 3, maxit = 40),
                   class = "tessary_warning_convergence")
    expect_s3_class(fit, "tessary_cv")
  }
  expect_warning(cv_interactions(x, y, nfolds = 3, maxit = 40), "raise 'maxit'")
  expect_no_warning(cv_interactions(x, y, nfolds = 3, thresh = 1e-10))
  expect_error(cv_interactions(x, y, maxit = 0), "'maxit' must be a whole number")
  expect_error(cv_interactions(x, y, thresh = -1), "'thresh' must be one positive number")
})

test_that("the folds' error and its standard error follow cv.glmnet's formulas", {
  set.seed(13)
  for (K in c(3, 5, 10)) {
    size <- runif(K, 20, 40)
    err <- lapply(seq_len(K), function(k) matrix(rexp(12), 4, 3))
    s <- tessary:::fold_summary(lapply(seq_len(K), function(k) list(err = err[[k]], size = size[k])))
    raw <- sapply(err, as.vector)                      # one column per fold
    cvm <- apply(raw, 1, weighted.mean, w = size)
    cvsd <- sqrt(apply((raw - cvm)^2, 1, weighted.mean, w = size) / (K - 1))
    expect_equal(as.vector(s$cvm), cvm, tolerance = 1e-12, info = K)
    expect_equal(as.vector(s$cvsd), cvsd, tolerance = 1e-12, info = K)
  }
})

test_that("a fold whose rows all weigh 0 counts for nothing, as in cv.glmnet()", {
  set.seed(14)
  n <- 200
  x <- matrix(rnorm(n * 4), n, dimnames = list(NULL, paste0("x", 1:4)))
  y <- x[, 1] + x[, 1] * x[, 2] + rnorm(n)
  fid <- rep_len(1:5, n)
  w <- ifelse(fid == 3, 0, 1)
  a <- cv_interactions(x, y, weights = w, foldid = fid)
  keep <- w > 0
  b <- cv_interactions(x[keep, ], y[keep], foldid = match(fid[keep], c(1, 2, 4, 5)))
  expect_true(all(is.finite(a$cvm)))
  expect_identical(names(a$design), names(b$design))
  expect_equal(a$lambda, b$lambda, tolerance = 1e-8)
  expect_equal(a$cvm, b$cvm, tolerance = 1e-8)
  expect_equal(predict(a, x), predict(b, x), tolerance = 1e-8)
})

test_that("a fit's folds show progress under Rscript with the README's two lines, in memory and over blocks", {
  skip_if_not_installed("progressr")
  skip_if(in_process(), "needs a child process")
  script <- tempfile(fileext = ".R")
  on.exit(unlink(script), add = TRUE)
  writeLines(c(
    "progressr::handlers(global = TRUE)",
    "options(progressr.enable = TRUE)",
    "library(tessary)",
    "set.seed(1)",
    "x <- data.frame(a = rnorm(120), b = rnorm(120), c = rnorm(120))",
    "x$y <- x$a * x$b + rnorm(120)",
    "fit <- cv_interactions(x[1:3], x$y, nfolds = 4, keep = 3)",
    "cat('in memory done\\n', file = stderr())",
    "fit <- cv_interactions(split(x, rep(1:3, 40)), response = 'y', nfolds = 4, keep = 3)"),
    script)
  out <- callr::rscript(script, show = FALSE, libpath = .libPaths(), fail_on_status = TRUE)
  err <- strsplit(out$stderr, "in memory done", fixed = TRUE)[[1]]
  expect_length(err, 2L)
  for (part in err) expect_match(part, "100%", fixed = TRUE)
})

test_that("a binary refit that separates the rows goes no further from the lasso than log(1e4)", {
  set.seed(15)
  n <- 120
  x <- matrix(rnorm(n * 5), n, dimnames = list(NULL, paste0("x", 1:5)))
  # x1 separates the classes but for two rows
  y <- as.double(x[, 1] > 0)
  y[order(abs(x[, 1]))[1:2]] <- 1 - y[order(abs(x[, 1]))[1:2]]
  g <- glmnet::glmnet(x, y, family = "binomial")
  r <- tessary:::relax_path(x, y, rep(1, n), NULL, "binomial", g)
  for (l in seq_along(g$lambda)) {
    lasso <- g$a0[l] + drop(x %*% g$beta[, l])
    refit <- r$a0[l] + drop(x %*% r$beta[, l])
    expect_lte(max(abs(refit - lasso)), log(1e4) + 1e-8, label = paste("lambda", l))
  }
  # where the lasso is not near 0 or 1, the refit is not pushed past 1e-4 of them
  fit <- cv_interactions(x, y, family = "binomial", nfolds = 5)
  p_fit <- predict(fit, x, type = "response", gamma = 0)
  p_lasso <- predict(fit, x, type = "response", gamma = 1)
  inside <- p_lasso > 0.1 & p_lasso < 0.9
  expect_true(all(p_fit[inside] > 1e-4 & p_fit[inside] < 1 - 1e-4))
})

test_that("a fit's screenings made at once give the fit of each selection screening its own rows", {
  skip_if(in_process(), "many lasso fits: too slow under valgrind")
  set.seed(31)
  n <- 240
  x <- data.frame(matrix(rnorm(n * 8), n), f = factor(sample(letters[1:4], n, TRUE)),
                  b = rbinom(n, 1, 0.3), r = c(rep(1, 6), rep(0, n - 6)))
  eta <- x$X1 - x$X2 + 0.8 * x$X1 * x$X2 + 0.6 * (x$f == "b") * x$X3 + 0.5 * x$b
  ys <- list(gaussian = eta + rnorm(n), binomial = rbinom(n, 1, plogis(eta)),
             poisson = rpois(n, exp(eta / 2)))
  fid <- rep_len(1:6, n)
  cases <- list(list(family = "gaussian", hierarchy = "none"),
                list(family = "gaussian", hierarchy = "weak", columns = c("X1", "X2", "X3", "f"),
                     with = c("X1", "f")),
                list(family = "binomial", hierarchy = "strong"),
                list(family = "poisson", hierarchy = "none", interaction_only = TRUE,
                     drop_constant = TRUE, min_support = 0, relax = FALSE))
  for (cs in cases) {
    fit <- function() do.call(cv_interactions, c(list(x, ys[[cs$family]], foldid = fid), cs))
    withr::with_options(list(tessary.fold_screening = FALSE), own <- fit())
    once <- fit()
    info <- paste(cs$family, cs$hierarchy)
    expect_identical(names(once$design), names(own$design), info = info)
    expect_identical(once$folds, own$folds, info = info)
    expect_equal(once$cvm, own$cvm, tolerance = 1e-10, info = info)
    expect_equal(coef(once), coef(own), tolerance = 1e-10, info = info)
  }
})

test_that("a rare binary input takes part in no candidate product unless min_support allows it", {
  set.seed(21)
  n <- 300
  x <- cbind(a = rnorm(n), b = rnorm(n), c = rnorm(n), d = 0)
  x[1:3, "d"] <- 1                           # three rows of one value
  y <- x[, "a"] + 0.5 * x[, "b"] + rnorm(n)
  y[1:3] <- y[1:3] + 15 * x[1:3, "b"]        # outliers on those rows alone
  fid <- rep_len(1:5, n)
  products <- function(f) {
    t <- f$design$terms
    inter <- !is.na(t$j)
    unique(c(f$design$inputs[t$i[inter]], f$design$inputs[t$j[inter]]))
  }
  def <- cv_interactions(x, y, foldid = fid)
  expect_false("d" %in% products(def))
  expect_false(any(grepl("\\bd\\b", unlist(def$folds))))
  all <- cv_interactions(x, y, foldid = fid, min_support = 0)
  expect_true("d" %in% products(all))         # where it fits the outliers
  expect_true(any(grepl("(^|:)d(:|$)", names(all$design))))
  # a least support of 2: three rows are enough
  few <- cv_interactions(x, y, foldid = fid, min_support = 2)
  expect_true("d" %in% products(few))
  for (bad in list(-1, 1.5, NA, "10", c(1, 2)))
    expect_error(cv_interactions(x, y, foldid = fid, min_support = bad), "'min_support'")
})

test_that("the main-effects lasso beside the path is the model where its folds' error is lower", {
  skip_if(in_process(), "many lasso fits: too slow under valgrind")
  set.seed(5)
  n <- 150
  p <- 40
  x <- matrix(rnorm(n * p), n, dimnames = list(NULL, paste0("x", 1:p)))
  fid <- rep_len(1:10, n)
  xc <- scale(x, scale = FALSE)
  # many weak main effects and no product: products enter the path before
  # the main effects are in
  eta <- drop(x[, 1:12] %*% rep(0.3, 12))
  cases <- list(gaussian = eta + rnorm(n), binomial = rbinom(n, 1, plogis(eta)),
                planted = eta + 2 * x[, 1] * x[, 2] + rnorm(n))
  for (case in names(cases)) {
    y <- cases[[case]]
    family <- if (case == "binomial") "binomial" else "gaussian"
    fit <- cv_interactions(x, y, foldid = fid, family = family)
    b <- coef(fit, s = "lambda.main")
    inter <- grepl(":", rownames(b), fixed = TRUE)
    expect_true(all(b[inter, 1] == 0), info = case)
    # the lasso on the main effects alone at its lambda, on all rows and on
    # each fold's training rows, that fold's held-out rows scored
    ref <- glmnet::glmnet(xc, y, family = family, lambda = fit$lambda.main, thresh = 1e-12)
    # (the fit's lasso runs to its own tolerance, thresh = 1e-7)
    expect_equal(as.vector(b[c("(Intercept)", colnames(x)), 1]), as.vector(coef(ref)),
                 tolerance = 1e-3, info = case)
    err <- vapply(1:10, function(k) {
      tr <- fid != k
      g <- glmnet::glmnet(xc[tr, ], y[tr], family = family, lambda = fit$lambda.main,
                          thresh = 1e-12)
      pr <- predict(g, xc[!tr, ], type = "response")
      if (family == "gaussian") mean((y[!tr] - pr)^2)
      else -2 * mean(y[!tr] * log(pr) + (1 - y[!tr]) * log(1 - pr))
    }, 0)
    expect_equal(fit$main$cvm, sum(err * tabulate(fid)) / n, tolerance = 1e-3, info = case)
    # the fit's model: the rule's unless the main-effects lasso's error is
    # lower (or, with a margin, not lower by enough)
    rule <- tessary:::default_choice(family)
    tab <- tessary:::rule_table(fit)
    lower <- tab["main", "measure"] < tab[sub("lambda.", "", rule), "measure"]
    wins <- fit$choice == "lambda.main"
    expect_true(fit$choice %in% c(rule, "lambda.main"), info = case)
    if (tessary:::default_rule(family)$margin == 0) expect_identical(wins, lower, info = case)
    else if (lower) expect_true(wins, info = case)
    expect_identical(predict(fit, x), predict(fit, x, s = fit$choice))
    expect_identical(coef(fit), coef(fit, s = fit$choice))
    expect_output(print(fit), sprintf("use s = \"%s\"", fit$choice))
    expect_identical(wins, case != "planted", info = case)
    if (case == "planted") expect_true("x1:x2" %in% generics::tidy(fit)$term)
  }
  expect_error(predict(fit, x, s = "lambda.main", gamma = 0.5), class = "tessary_error_input")
  expect_identical(predict(fit, x, s = "lambda.main", gamma = 1), predict(fit, x, s = "lambda.main"))
  expect_true(all(summary(fit, s = "lambda.main")$terms$order == 1L))
  expect_identical(generics::glance(fit)$interactions.main, 0)
  # a fit saved before there was a main-effects lasso beside the path
  old <- fit
  old[c("main", "lambda.main", "gamma.main", "lambda.paired", "gamma.paired", "se.paired")] <- NULL
  old$choice <- "lambda.min"
  expect_error(coef(old, s = "lambda.main"), class = "tessary_error_input")
  expect_error(coef(old, s = "lambda.paired"), "\"lambda.sparse\" or values", fixed = TRUE,
               class = "tessary_error_input")
  expect_identical(rownames(tessary:::rule_table(old)), c("min", "se", "1se", "sparse"))
  expect_identical(coef(old), coef(fit, s = "lambda.min"))
})
