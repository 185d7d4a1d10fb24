# Every entry point that takes rows reads the design's inputs by name and
# ignores every other column: extra columns of any type in any position,
# columns in any order, and any split into blocks give what the in-memory
# call on the design's own columns gives.

rows_fixture <- function(n, seed = 1) {
  set.seed(seed)
  data.frame(a = round(rnorm(n), 2), b = rpois(n, 3), on = rnorm(n) > 0,
             color = factor(sample(c("blue", "green", "red"), n, TRUE)),
             size = sample(c("S", "M"), n, TRUE), stringsAsFactors = FALSE)
}

# The same rows with extra columns of every type, in random places, and the
# design's own columns shuffled: text, a factor, a date, a list, a matrix
# column, a numeric column named like a dummy and one named like a square.
with_extras <- function(x, seed = 2) {
  set.seed(seed)
  n <- nrow(x)
  extra <- data.frame(id = sprintf("r%d", seq_len(n)), grp = factor(rep_len(c("u", "v"), n)),
                      when = as.Date("2020-01-01") + seq_len(n), colorred = rnorm(n),
                      `I(a^2)` = rnorm(n), check.names = FALSE, stringsAsFactors = FALSE)
  extra$lst <- as.list(seq_len(n))
  extra$mat <- matrix(seq_len(2 * n), n)
  all <- cbind(x, extra)
  all[sample(ncol(all))]
}

# Contiguous blocks of the given sizes.
split_rows <- function(x, sizes) {
  ends <- cumsum(sizes)
  lapply(seq_along(sizes), function(b) x[seq_len(sizes[b]) + ends[b] - sizes[b], , drop = FALSE])
}

test_that("predict() of a design reads its inputs by name, whatever else the rows hold", {
  x <- rows_fixture(40)
  for (order in 2:3) {
    d <- interaction_design(x, order = order)
    want <- predict(d, x)
    expect_identical(predict(d, with_extras(x)), want, info = order)
    expect_identical(predict(d, with_extras(x, 3)[25:40, ]), predict(d, x[25:40, ]), info = order)
    # a design reading only some inputs needs only theirs
    dk <- d[c("a:b", "I(a^2)")]
    expect_identical(predict(dk, with_extras(x)[c("b", "id", "a")]), predict(dk, x))
  }
  # numeric rows with text and a dummy-like name beside them (the case that
  # once swapped a and b)
  d <- interaction_design(data.frame(a = 1:4 + 0.5, b = c(2, 7, 1, 8)))
  nd <- data.frame(id = letters[1:4], b = c(2, 7, 1, 8), a = 1:4 + 0.5, grp = "g")
  expect_identical(predict(d, nd)[, "a"], 1:4 + 0.5)
  expect_identical(predict(d, nd), predict(d, nd[c("a", "b")]))
})

test_that("predict() of a fit and bake() of a step read rows by name too", {
  x <- rows_fixture(120)
  wide <- with_extras(x)
  skip_if_not_installed("glmnet")
  set.seed(4)
  num <- x[c("a", "b")]
  fit <- cv_interactions(num, num$a * num$b + rnorm(120), nfolds = 3, keep = 2)
  expect_identical(predict(fit, wide), predict(fit, num))
  expect_identical(predict(fit, wide[c("b", "id", "a")])[, 1], predict(fit, as.matrix(num))[, 1])
  skip_if_not_installed("recipes")
  rec <- recipes::prep(recipes::recipe(~ ., data = x) |>
                         step_interactions(a, b, color, size), x)
  want <- recipes::bake(rec, x)
  got <- recipes::bake(rec, wide[c(setdiff(names(wide), names(x)), rev(names(x)))])
  expect_identical(as.data.frame(got)[names(want)], as.data.frame(want))
})

test_that("a numeric column named like a dummy is never taken for it", {
  x <- rows_fixture(30)
  x$colorred <- round(rnorm(30), 1)
  expect_message(d <- interaction_design(x), "colorred.*colorred[.]1")
  inp <- d$inputs
  expect_true(all(c("colorred", "colorred.1", "colorgreen") %in% inp))
  m <- suppressMessages(predict(d, x))
  # the numeric column is squared and multiplied with the dummies; the two
  # dummies of one factor are never multiplied
  expect_true(all(c("I(colorred^2)", "colorgreen:colorred") %in% colnames(m)))
  expect_false("colorgreen:colorred.1" %in% colnames(m))
  expect_identical(m[, "colorred"], x$colorred)
  expect_identical(m[, "colorred.1"], as.double(x$color == "red"))
  expect_identical(unname(m[, "colorgreen:colorred"]), (x$color == "green") * x$colorred)
  # the data set that once made every call fail: factor V1 beside V12, V13
  set.seed(3)
  oz <- data.frame(V1 = factor(rep(1:3, 100)), V12 = rnorm(300), V13 = rnorm(300), V2 = rnorm(300))
  expect_message(d <- interaction_design(oz), "V12.*V12[.]1")
  m <- predict(d, oz[4:1])
  expect_identical(m[, "V12"], oz$V12)
  expect_identical(m[, "V12.1"], as.double(oz$V1 == "2"))
  expect_identical(m[, "V13.1"], as.double(oz$V1 == "3"))
  s <- suppressMessages(screen_interactions(oz, 3 * oz$V12 * oz$V13 + oz$V2, keep = 1))
  expect_identical(names(s)[length(s)], "V12:V13")
})

test_that("file, block screening, fits and recipe steps read rows by name too", {
  skip_if_not_installed("bigmemory")
  skip_if_not_installed("future")
  x <- rows_fixture(92700)
  d <- interaction_design(x[1:500, ])
  want <- predict(d, x)
  attr(want, "order") <- NULL
  wide <- with_extras(x)
  future::plan(future::sequential)
  for (sizes in list(c(92700), c(46341, 46359), c(1, 0, 49000, 43699))) {
    f <- tempfile()
    bm <- expand_to_file(d, split_rows(wide, sizes), f, progress = FALSE)$x
    expect_identical(bm[, ], want, info = paste(sizes, collapse = " "))
    rm(bm)
    unlink(c(f, paste0(f, ".desc")))
  }
  # block screening: every column but the response is an input, a factor
  # and a text column among them; any split gives the stacked rows' scores
  num <- x[c("a", "size", "b", "color")]
  num$y <- x$a * x$b + (x$color == "red") * x$a + rnorm(nrow(x))
  inmem <- screen_interactions(num[1:4], num$y, keep = 4)
  for (sizes in list(c(92700), c(46341, 46359), c(10, 0, 92690))) {
    s <- screen_interactions(split_rows(num, sizes), response = "y", keep = 4)
    expect_identical(names(s), names(inmem), info = paste(sizes, collapse = " "))
    expect_equal(s$score, inmem$score, tolerance = 1e-10)
  }
  expect_true(all(c("a:b", "a:colorred") %in% names(inmem)))
  # an id column is refused before anything is built, and so is a text
  # column of fewer levels whose design would still be too large
  num$id <- sprintf("r%d", seq_len(nrow(num)))
  expect_error(screen_interactions(split_rows(num, c(50000, 42700)), response = "y"),
               "column 'id' of 'the blocks' is text of about one value per row \\(92,700 distinct values in 92,700 rows\\)")
  expect_error(interaction_design(num), "column 'id' of 'x' is text of about one value per row")
  num$id <- sprintf("r%d", seq_len(nrow(num)) %% 10000)
  expect_error(interaction_design(num), "column 'id' of 'x' is text of 10,000 levels.*tessary.max_terms")
})

test_that("every entry point codes numeric, logical, factor, ordered and text columns alike, an ordered factor as its level numbers", {
  set.seed(9)
  n <- 60
  df <- data.frame(x = round(rnorm(n), 1), lg = rnorm(n) > 0,
                   f = factor(sample(c("p", "q", "r"), n, TRUE)),
                   o = ordered(sample(c("lo", "mid", "hi"), n, TRUE), levels = c("lo", "mid", "hi")),
                   s = sample(c("u", "v"), n, TRUE), stringsAsFactors = FALSE)
  df$x[3] <- NA
  df$s[7] <- NA
  d <- interaction_design(df)
  want <- predict(d, df)
  # order 2: model.matrix() of the same rows, treatment contrasts for the
  # factor and the text, the ordered factor as its level numbers
  mf <- model.frame(~ ., transform(df, o = as.integer(o)), na.action = na.pass)
  mm <- model.matrix(~ .^2, mf)[, -1]
  colnames(mm) <- gsub("lgTRUE", "lg", colnames(mm))
  expect_identical(unname(want[, colnames(mm)]), unname(mm))
  # blocks, in memory and through a file
  blocks <- split_rows(df, c(20, 1, 0, 39))
  future::plan(future::sequential)
  db <- interaction_design(blocks)
  expect_identical(names(db), names(d))
  expect_identical(predict(db, df), want)
  skip_if_not_installed("bigmemory")
  f <- tempfile()
  on.exit(unlink(c(f, paste0(f, ".desc"))), add = TRUE)
  w <- want
  attr(w, "order") <- NULL
  expect_identical(expand_to_file(db, blocks, f, progress = FALSE)$x[, ], w)
  # the recipe step: the same values under its names, all numeric
  skip_if_not_installed("recipes")
  rec <- recipes::prep(recipes::recipe(~ ., data = df) |>
                         step_interactions(recipes::all_predictors(), sep = NULL), df)
  out <- recipes::bake(rec, df)
  expect_true(all(vapply(out, is.numeric, NA)))
  inter <- names(d)[as.data.frame(d)$order == 2]
  expect_identical(unname(as.matrix(out[inter])), unname(want[, inter]))
})

test_that("dates and date-times are their numbers, and new rows must bring them as the same kind", {
  set.seed(4)
  n <- 120
  x <- data.frame(a = rnorm(n), when = as.Date("2020-01-01") + sample(900, n),
                  at = as.POSIXct("2021-06-01", tz = "UTC") + runif(n, 0, 1e6), b = rnorm(n))
  y <- x$a + x$b * as.numeric(x$when) / 1000 + rnorm(n)
  num <- transform(x, when = as.numeric(when), at = as.numeric(at))
  swaps <- list(
    list(transform(x, when = as.numeric(when)), "'when' of 'new(data|x)' is a double vector, but it was a Date column"),
    list(transform(x, at = as.Date(at)), "'at' of 'new(data|x)' is a Date column, but it was a date-time \\(POSIXct\\) column"))
  # a design: the numbers model.matrix() takes
  d <- interaction_design(x)
  mm <- model.matrix(~ a + when + at + b, x)[, -1]
  expect_equal(unname(predict(d, x)[, colnames(mm)]), unname(mm))
  for (s in swaps) expect_error(predict(d, s[[1]]), s[[2]])
  expect_error(predict(interaction_design(num), x),
               "'when' of 'newdata' is a Date column, but it was plain numbers")
  # a fit
  skip_if_not_installed("glmnet")
  fit <- cv_interactions(x, y, nfolds = 3)
  expect_equal(predict(fit, x), predict(cv_interactions(num, y, foldid = fit$foldid), num),
               tolerance = 1e-8)
  for (s in swaps) expect_error(predict(fit, s[[1]]), s[[2]])
  # the steps
  skip_if_not_installed("recipes")
  for (step in c("interactions", "screen")) {
    rec <- recipes::recipe(y ~ ., data = cbind(x, y = y))
    rec <- if (step == "interactions") step_interactions(rec, recipes::all_predictors())
           else step_screen_interactions(rec, recipes::all_predictors(), outcome = "y", keep = 5)
    p <- recipes::prep(rec)
    expect_s3_class(recipes::bake(p, x), "tbl_df")
    for (s in swaps) expect_error(recipes::bake(p, s[[1]]), s[[2]], info = step)
  }
})

test_that("an ordered factor is its level numbers in designs, fits, steps and blocks alike", {
  skip_if_not_installed("glmnet")
  set.seed(5)
  n <- 200
  score <- function() ordered(sample(1:10, n, TRUE), levels = 1:10)
  df <- data.frame(a = rnorm(n), s1 = score(), s2 = score(), g = factor(sample(c("u", "v"), n, TRUE)))
  num <- transform(df, s1 = as.numeric(s1), s2 = as.numeric(s2))
  y <- df$a + as.numeric(df$s1) / 3 * df$a + rnorm(n)
  d <- interaction_design(df)
  expect_identical(predict(d, df), predict(interaction_design(num), num))
  fid <- rep_len(1:5, n)
  fit <- cv_interactions(df, y, foldid = fid)
  expect_identical(predict(fit, df), predict(cv_interactions(num, y, foldid = fid), num))
  future::plan(future::sequential)
  blocks <- split(cbind(df, y = y), rep(1:2, each = n / 2))
  expect_lt(max(abs(predict(cv_interactions(blocks, response = "y", foldid = fid, progress = FALSE), df) -
                    predict(fit, df))), 1e-8)
  expect_identical(predict(interaction_design(lapply(blocks, `[`, -5)), df), predict(d, df))
  # new rows are read by their labels; an unknown one is an error naming it
  relabelled <- transform(df[1:4, ], s1 = factor(as.character(s1)))
  expect_identical(predict(d, relabelled), predict(d, df[1:4, ]))
  bad <- transform(df[1:3, ], s1 = factor(c("1", "11", "2")))
  expect_error(predict(d, bad), "'s1' of 'newdata' holds '11', which is not among the levels")
  expect_error(predict(d, transform(df, s1 = as.numeric(s1))), "'s1' of 'newdata' is a double vector, but it was an ordered factor")
  expect_error(formula(d), "the ordered factors 's1', 's2' with polynomial contrasts")
  other <- blocks
  other[[2]]$s1 <- ordered(as.character(other[[2]]$s1), levels = 10:1)
  expect_error(column_summary(other), "block 2 has the ordered factor 's1' with levels other than block 1's")
  skip_if_not_installed("recipes")
  rec <- recipes::prep(recipes::recipe(y ~ ., data = cbind(df, y = y)) |>
                         step_interactions(recipes::all_predictors(), sep = NULL))
  out <- recipes::bake(rec, df)
  expect_identical(out$s1, as.numeric(df$s1))
  expect_identical(out[["a:s1"]], unname(predict(d, df)[, "a:s1"]))
})
