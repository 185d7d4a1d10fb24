# What a user sees: every error names the user's call and says what is wrong
# in the user's terms; the entry points keep their own messages.
test_that("wrapper errors name the user's call and the argument at fault", {
  m3 <- mtcars[, 1:3]
  d <- interaction_design(as.matrix(m3))
  odd_frame <- data.frame(a = 1:2)
  odd_frame$m <- matrix(1:4, 2)
  colon <- suppressWarnings(interaction_design(cbind("a:b" = c(1, 3, 2), a = c(2, 1, 5), b = c(0, 2, 9))))
  edited <- d
  edited$terms$i[2] <- 7L
  fd <- interaction_design(data.frame(a = c(1, 2, 4), f = c("u", "v", "u")))
  cases <- list(
    list(quote(expand_order2(m3, classes = c(3, 3))), "expand_order2",
         "'classes' has 2 entries but 'x' has 3 columns"),
    list(quote(expand_order2(m3, classes = c(5L, NA, 7L))), "expand_order2",
         "'classes' must hold the codes 1, 2 or 3, one per column; found '5', 'NA', '7'"),
    list(quote(expand_order3(m3, classes = c(3L, 3L, 3L, 3L))), "expand_order3",
         "'classes' has 4 entries but 'x' has 3 columns"),
    list(quote(expand_order3(m3, x2 = matrix(0, 2, 2))), "expand_order3",
         "'x2' must be the second-order expansion of 'x': 32 rows and 6 columns, not 2 and 2"),
    list(quote(expand_interactions(m3, order = 4)), "expand_interactions", "'order' must be 2 or 3"),
    list(quote(expand_interactions(m3, threads = 0)), "expand_interactions", "'threads' must be"),
    list(quote(expand_order2(iris)), "expand_order2", "column 'Species' of 'x' is a factor"),
    list(quote(interaction_design(data.frame(a = 1:2, f = "k"))), "interaction_design",
         "column 'f' of 'x' is a character vector of one level: it has nothing to contrast"),
    list(quote(predict(fd, data.frame(a = 1, f = "w"))), "predict",
         "column 'f' of 'newdata' holds 'w', which is not among the levels the design learnt"),
    list(quote(predict(fd, data.frame(a = 1, f = 2))), "predict",
         "column 'f' of 'newdata' is a double vector, but it was a factor in the design's data"),
    list(quote(column_classes(list(1))), "column_classes", "'x' must be a matrix, a data frame"),
    list(quote(term_count(c(1, 4))), "term_count", "'classes' must hold the codes"),
    list(quote(interaction_design(m3, with = "zz")), "interaction_design",
         "'with' names columns that 'x' does not have: 'zz'"),
    list(quote(predict(d, m3[, 1:2])), "predict", "'newdata' lacks columns the design needs: 'disp'"),
    list(quote(d["mpg:zz"]), "[", "the design has no terms named 'mpg:zz'", "design"),
    list(quote(expand_order2(matrix(0, 0, 65536, dimnames = list(NULL, paste0("v", 1:65536))))),
         "expand_order2", "second-order expansion would have 2147516416 columns"),
    list(quote(expand_order2(data.frame(a = 1:2, o = ordered(c("p", "q"))))),
         "expand_order2", "column 'o' of 'x' is an ordered factor, not numeric"),
    list(quote(expand_interactions(data.frame(a = 1:2, z = c(1i, 2i)))),
         "expand_interactions", "column 'z' of 'x' is a complex vector, not numeric"),
    list(quote(expand_interactions(odd_frame)), "expand_interactions",
         "column 'm' of 'x' is a matrix column, not numeric: tessary multiplies numeric columns: give each"),
    list(quote(screen_interactions(cbind(a = 1, b = 2), 3)), "screen_interactions",
         "screening needs at least two rows to correlate over; 'x' has 1"),
    list(quote(screen_interactions(cbind(a = 1, b = 2)[0, ], numeric())), "screen_interactions",
         "screening needs at least two rows to correlate over; 'x' has 0"),
    list(quote(names(d) <- letters[1:9]), "names<-", "the names of a design's terms follow", "design"),
    list(quote(colon["a:b"]), "[", "more than one term of the design is named 'a:b'"),
    list(quote(predict(edited, m3)), "predict", "'object' is not a valid design: its term table holds factors outside 1..3",
         "design"),
    list(quote(d[c(-1, 2)]), "[", "a selection cannot mix positive and negative term indices"),
    list(quote(c(d, fd)), "c", "design 2 has other inputs", "design"),
    list(quote(hierarchy(d, "mpg:zz")), "hierarchy", "the design has no terms named 'mpg:zz'", "design"),
    list(quote(hierarchy(m3)), "hierarchy", "'design' must be a design", "design"),
    list(quote(term_groups(edited)), "term_groups", "'design' is not a valid design", "design"),
    list(quote(summary(edited)), "summary", "'object' is not a valid design", "design"),
    list(quote(formula(edited)), "formula", "'x' is not a valid design", "design"),
    list(quote(formula(fd[c("a:fv")])), "formula", "cannot write this design as a formula", "design")
  )
  for (case in cases) {
    e <- tryCatch(eval(case[[1]]), error = function(e) e)
    info <- deparse(case[[1]])[1]
    expect_s3_class(e, "error")
    # one class per kind, under one class for all
    kind <- if (length(case) > 3L) case[[4]] else "input"
    expect_s3_class(e, c(paste0("tessary_error_", kind), "tessary_error"), exact = FALSE)
    expect_true(inherits(e, paste0("tessary_error_", kind)), info = info)
    expect_identical(as.character(conditionCall(e)[[1]]), case[[2]], info = info)
    expect_match(conditionMessage(e), case[[3]], fixed = TRUE, info = info)
  }
})

test_that("ambiguous term names warn once in the plain expanders, designs and screening", {
  expect_warning(expand_order2(cbind("a:b" = 1:3, c = 2:4)), "'a:b'")
  x <- cbind("a:b" = c(1, 3, 2, 5), a = c(2, 1, 5, 4), b = c(0, 2, 9, 1))
  expect_warning(interaction_design(x), "'a:b'.*ambiguous")
  expect_warning(screen_interactions(x, c(1, 2, 4, 3)), "'a:b'.*ambiguous")
  d <- suppressWarnings(interaction_design(x))
  expect_identical(sum(names(d) == "a:b"), 2L)
  expect_identical(unname(predict(d, x)[, which(names(d) == "a:b")[2]]), x[, "a"] * x[, "b"])
  expect_warning(expand_interactions(cbind(a = 1:3, a = c(2, 4, 1))), "'a'.*ambiguous")
  expect_silent(expand_order2(cbind(a = 1:3, b = c(2, 4, 1))))
})

test_that("row names are kept by every wrapper and by predict(), dense and sparse", {
  aq <- na.omit(airquality)
  e <- expand_interactions(aq)
  expect_identical(rownames(e), rownames(aq))
  expect_identical(rownames(expand_order3(aq)), rownames(aq))
  d <- interaction_design(aq)
  expect_identical(rownames(predict(d, aq[5:9, ])), rownames(aq)[5:9])
  s <- Matrix::Matrix(as.matrix(aq), sparse = TRUE)
  expect_identical(rownames(expand_interactions(s)), rownames(aq))
  expect_identical(rownames(predict(d, s[1:4, ])), rownames(aq)[1:4])
  expect_null(rownames(expand_interactions(data.frame(a = 1:3, b = c(2, 1, 5)))))
})

test_that("drop_constant leaves out products that are constant on the design's rows", {
  ir <- model.matrix(~ . - 1, iris)
  for (x in list(ir, Matrix::Matrix(ir, sparse = TRUE))) {
    d <- interaction_design(x, drop_constant = TRUE)
    full <- interaction_design(x)
    gone <- setdiff(names(full), names(d))
    expect_setequal(gone, c("Speciessetosa:Speciesversicolor", "Speciessetosa:Speciesvirginica",
                            "Speciesversicolor:Speciesvirginica"))
    expect_identical(names(d), names(full)[names(full) %in% names(d)])
  }
  x <- cbind("(Intercept)" = 1, a = c(1, 2, 3, 4), b = c(0, 1, 1, 0), z = c(0, 0, 0, 5))
  x[4, "b"] <- 1
  e <- expand_interactions(x, order = 3, drop_constant = TRUE)
  expect_false(any(grepl("Intercept).", colnames(e), fixed = TRUE)))
  expect_true(all(c("(Intercept)", "a", "b", "z") %in% colnames(e)))
  # b:z is 0, 0, 0, 5 and stays; a product that is all zeros does not
  y <- cbind(a = c(0, 1, 0, 2), b = c(3, 0, 4, 0), c = c(1, 2, 3, 5))
  dy <- interaction_design(y, drop_constant = TRUE)
  expect_false("a:b" %in% names(dy))
  expect_true(all(c("a:c", "b:c", "I(a^2)") %in% names(dy)))
  expect_identical(colnames(expand_interactions(y, drop_constant = TRUE)), names(dy))
  # a dgCMatrix drops what the same rows as a dense matrix drop: zeros
  # stored or not, -0, NaN, NA and infinite values against implicit zeros
  set.seed(11)
  vals <- c(0, -0, 1, 2, -1, NaN, NA, Inf, -Inf, 1e300, 3.5)
  for (trial in 1:60) {
    n <- sample(1:9, 1)
    m <- sapply(1:sample(2:6, 1), function(c) switch(sample(3, 1),
      sample(vals, n, TRUE) * (runif(n) < 0.5), rep(sample(vals, 1), n) * (runif(n) < 0.8),
      sample(c(0, 1), n, TRUE)))
    m <- matrix(m, n, dimnames = list(NULL, paste0("v", seq_len(length(m) / n))))
    s <- as(as(m, "CsparseMatrix"), "generalMatrix")
    if (length(s@x)) s@x[sample(length(s@x), 1)] <- 0      # an explicit zero
    for (order in 2:3)
      expect_identical(names(interaction_design(s, order = order, drop_constant = TRUE)),
                       names(interaction_design(as.matrix(s), order = order, drop_constant = TRUE)),
                       info = paste(trial, order))
  }
})

test_that("messages name the user's column, in the user's terms", {
  df <- data.frame(a = c(1.5, 2, 3, 4), f = factor(c("u", "v", "w", "u")), y = c(1, 3, 2, 5))
  d <- interaction_design(df[1:2])
  cases <- list(
    list(quote(predict(d, df["a"])), "lacks columns the design needs: 'f'$"),
    list(quote(predict(d, data.frame(a = factor(df$a), f = df$f))),
         "column 'a' of 'newdata' is a factor, but it was numeric in the design's data"),
    list(quote(predict(d, data.frame(a = df$a, f = 1:4))),
         "column 'f' of 'newdata' is an integer vector, but it was a factor in the design's data"))
  for (case in cases) expect_error(eval(case[[1]]), case[[2]], info = case[[2]])
  skip_if_not_installed("glmnet")
  set.seed(1)
  x <- matrix(rnorm(200), 50, dimnames = list(NULL, c("p", "q", "r", "s")))
  x[7, "r"] <- NA
  expect_error(cv_interactions(x, rnorm(50)), "in column 'r'")
  y <- c(1, 1, rep(0, 48))
  x[7, "r"] <- 0
  expect_error(cv_interactions(x, y, family = "binomial"), "holds 48 zeros and 2 ones")
  fit <- cv_interactions(x, x[, 1] + x[, 2] * x[, 3] + rnorm(50, sd = 0.1), nfolds = 3)
  b <- coef(fit, s = "lambda.min")
  kept <- rownames(b)[b[, 1] != 0]
  expect_true("(Intercept)" %in% kept)
  expect_identical(names(hierarchy(fit$design, kept)),
                   names(hierarchy(fit$design, setdiff(kept, "(Intercept)"))))
})

test_that("file, block and dependency errors are of their own kinds", {
  skip_if_not_installed("bigmemory")
  future::plan(future::sequential)
  x <- cbind(a = 1:6 + 0.5, b = c(0, 1, 0, 1, 1, 0))
  d <- interaction_design(x)
  f <- tempfile()
  on.exit(unlink(c(f, paste0(f, ".desc"))), add = TRUE)
  expand_to_file(d, list(x), f, progress = FALSE)
  expect_error(expand_to_file(d, list(x), f, progress = FALSE), class = "tessary_error_file")
  expect_error(expand_to_file(d, list(x), file.path(tempfile(), "no", "f"), progress = FALSE),
               class = "tessary_error_file")
  expect_error(expand_to_file(d, list(x, function() stop("gone")), tempfile(), progress = FALSE),
               "block 2: gone", class = "tessary_error_block")
  expect_error(tessary:::need("tessary.no.such.package", "this"), "install.packages",
               class = "tessary_error_dependency")
  # native errors are classed and name the user's call too
  e <- tryCatch(expand_order3(mtcars[, 1:3], x2 = matrix(0, 2, 2)), error = identity)
  expect_s3_class(e, "tessary_error_input")
})
