test_that("data frames of numeric, integer and logical columns are accepted", {
  df <- data.frame(a = c(0, 1, 1), b = 1:3, c = c(TRUE, FALSE, NA))
  m <- cbind(a = c(0, 1, 1), b = c(1, 2, 3), c = c(1, 0, NA))
  expect_identical(column_classes(df), column_classes(m))
  expect_identical(expand_order2(df), expand_order2(m))
  expect_identical(expand_order3(df), expand_order3(m))
  expect_identical(expand_interactions(df, 3), expand_interactions(m, 3))
  rownames(df) <- c("x", "y", "z")
  expect_identical(rownames(expand_interactions(df)), c("x", "y", "z"))
})

test_that("the plain expanders refuse factor and character columns by name", {
  df <- data.frame(a = 1:3, g = factor(c("u", "v", "u")), s = c("p", "q", "r"))
  expect_error(expand_order2(df), "column 'g' .* factor.*interaction_design\\(\\)")
  expect_error(column_classes(df[, c("a", "s")]), "column 's' .* character")
  expect_error(expand_order2(list(a = 1:3)), "matrix, a data frame or a dgCMatrix")
})

test_that("columns without names are named V1 ... Vp", {
  m <- matrix(c(1, 2, 3, 5, 6, 7), 3)
  expect_identical(colnames(expand_order2(m)), c("I(V1^2)", "V1:V2", "I(V2^2)"))
  expect_identical(colnames(expand_interactions(m, main = TRUE))[1:2], c("V1", "V2"))
  expect_identical(colnames(expand_order2(Matrix::Matrix(m, sparse = TRUE))),
                   c("I(V1^2)", "V1:V2", "I(V2^2)"))
  expect_identical(colnames(expand_interactions(data.frame(m)))[1:2], c("X1", "X2"))
})

test_that("classed data-frame columns convert by their own as.double() or are refused", {
  day <- as.Date("2024-01-01") + c(0, 3, 9)
  when <- as.POSIXct("2024-01-01 10:00:00", tz = "UTC") + c(0, 60, 7200)
  df <- data.frame(d = day, t = when, lag = as.difftime(c(1, 2, 4), units = "days"))
  m <- cbind(d = as.double(day), t = as.double(when), lag = c(1, 2, 4))
  expect_identical(expand_interactions(df), expand_interactions(m))
  if (requireNamespace("bit64", quietly = TRUE)) {
    big <- data.frame(n = bit64::as.integer64(c(3, 5, 1e12)), y = c(1, 2, 3))
    e <- expand_interactions(big)
    expect_identical(unname(e[, "I(n^2)"]), c(9, 25, 1e24))
  }
  odd <- data.frame(a = 1:3)
  odd$l <- I(list(1, 2, 3))
  expect_error(expand_interactions(odd), "column 'l' of 'x'")
  odd <- data.frame(a = 1:3)
  odd$z <- structure(1:3, class = "unconvertible")
  as.double.unconvertible <- function(x, ...) stop("no")
  registerS3method("as.double", "unconvertible", as.double.unconvertible)
  expect_error(expand_interactions(odd), "column 'z' of 'x' is an 'unconvertible' column")
})

test_that("integer64 columns read right where bit64 is not loaded yet", {
  skip_if_not_installed("bit64")
  skip_if(in_process(), "needs a child process")
  f <- tempfile(fileext = ".rds")
  on.exit(unlink(f))
  saveRDS(data.frame(n = bit64::as.integer64(c(5, 3, 2^40)), y = c(1, 2, 3)), f)
  got <- callr::r(function(f) {
    x <- readRDS(f)
    loaded <- "bit64" %in% loadedNamespaces()
    list(loaded, tessary::expand_interactions(x)[, c("n", "I(n^2)")])
  }, args = list(f), libpath = .libPaths())
  expect_false(got[[1]])
  expect_identical(unname(got[[2]]), cbind(c(5, 3, 2^40), c(25, 9, 2^80)))
})

test_that("dense Matrix classes are taken like base matrices", {
  m <- cbind(a = c(1, 2, 4), b = c(0, 1, 0))
  dm <- Matrix::Matrix(m, sparse = FALSE)
  expect_true(methods::is(dm, "denseMatrix"))
  expect_identical(expand_interactions(dm), expand_interactions(m))
  expect_identical(column_classes(dm), column_classes(m))
})

test_that("an identifier column is refused by every entry point, and 'exclude' leaves it out", {
  set.seed(21)
  n <- 80
  df <- data.frame(id = sprintf("row%03d", seq_len(n)), a = rnorm(n), b = rnorm(n),
                   g = factor(sample(c("u", "v"), n, TRUE)), code = factor(sample(n)),
                   stringsAsFactors = FALSE)
  y <- df$a * df$b + rnorm(n)
  calls <- list(
    design = function(...) interaction_design(df, ...),
    screen = function(...) screen_interactions(df, y, keep = 3, ...),
    fit = function(...) cv_interactions(df, y, nfolds = 3, ...))
  for (k in names(calls)) {
    if (k == "fit") skip_if_not_installed("glmnet")
    expect_error(calls[[k]](), "columns 'id', 'code' of 'x' are text of about one value per row \\(80 distinct values in 80 rows; 80 distinct values in 80 rows\\)",
                 class = "tessary_error_input", info = k)
    got <- calls[[k]](exclude = c("id", "code"))
    expect_false(any(grepl("id|code", names(got$design %||% got))), info = k)
    expect_identical(names(calls[[k]](exclude = c(1, 5))$design %||% calls[[k]](exclude = c(1, 5))),
                     names(got$design %||% got), info = k)
  }
  expect_error(interaction_design(df, exclude = "nope"), "'exclude' names columns 'x' lacks: 'nope'")
  expect_error(interaction_design(df, exclude = 9), "positions \\(1 to 5\\)")
  expect_error(interaction_design(df, exclude = 1:5), "leaves out every column")
  # a factor of many levels that repeat is a factor
  df$code <- factor(sample(20, n, TRUE))
  expect_s3_class(interaction_design(df, exclude = "id"), "tessary_design")
})

test_that("a fit names every column with missing values at once, a factor's by its own name", {
  skip_if_not_installed("glmnet")
  set.seed(22)
  n <- 60
  df <- data.frame(a = rnorm(n), b = rnorm(n), g = factor(sample(c("u", "v", "w"), n, TRUE)),
                   c = rnorm(n))
  df$a[3] <- NA
  df$g[c(5, 9)] <- NA
  df$c[7] <- Inf
  expect_error(cv_interactions(df, rnorm(n), nfolds = 3),
               "in columns 'a', 'g', 'c': remove or impute", class = "tessary_error_input")
})

test_that("messy data frames through every entry point: the documented result, or an error naming every offending column", {
  skip_if_not_installed("glmnet")
  skip_if_not_installed("future")
  skip_if_not_installed("recipes")
  future::plan(future::sequential)
  set.seed(23)
  n <- 60
  base <- data.frame(a = rnorm(n), b = rnorm(n), g = factor(sample(c("u", "v"), n, TRUE)))
  y <- base$a * base$b + rnorm(n)
  na <- base
  na$a[3] <- NA
  na$g[5] <- NA
  cases <- list(
    id_text = list(data = cbind(base, id = sprintf("r%02d", seq_len(n)), stringsAsFactors = FALSE),
                   error = "column 'id' of '[^']+' is text of about one value per row"),
    id_factor = list(data = cbind(base, code = factor(seq_len(n))),
                     error = "column 'code' of '[^']+' is text of about one value per row"),
    na = list(data = na, error = "columns 'a', 'g'.*NA, NaN or infinite|NA, NaN or infinite values in columns 'a', 'g'"),
    dates = list(data = cbind(base, when = as.Date("2020-01-01") + seq_len(n))),
    text = list(data = cbind(base, t = sample(c("p", "q", "r"), n, TRUE), stringsAsFactors = FALSE)))
  # NA are missing values to a design, its predict() and the plain step, as
  # documented; the fits and screening refuse them, except a formula's
  # na.action, which leaves their rows out
  passes_na <- c("design", "predict", "formula", "step")
  d0 <- interaction_design(base)
  entry <- list(
    design = function(d) interaction_design(d),
    predict = function(d) predict(d0, d),
    fit = function(d) cv_interactions(d, y, nfolds = 3, keep = 3, progress = FALSE),
    formula = function(d) suppressMessages(cv_interactions(y ~ ., data = cbind(d, y = y), nfolds = 3, keep = 3)),
    blocks = function(d) {
      dy <- cbind(d, y = y)
      cv_interactions(list(dy[1:30, ], dy[31:60, ]), response = "y", nfolds = 3, keep = 3, progress = FALSE)
    },
    screen = function(d) screen_interactions(d, y, keep = 3),
    step = function(d) recipes::prep(step_interactions(recipes::recipe(y ~ ., data = cbind(d, y = y)),
                                                                recipes::all_predictors()), cbind(d, y = y)),
    screen_step = function(d) recipes::prep(step_screen_interactions(
      recipes::recipe(y ~ ., data = cbind(d, y = y)), recipes::all_predictors(), outcome = "y", keep = 3),
      cbind(d, y = y)))
  for (cs in names(cases)) for (e in names(entry)) {
    k <- cases[[cs]]
    err <- k$error
    # an identifier is only a problem to what learns a design from the rows
    if (e == "predict" && grepl("^id", cs)) err <- NULL
    if (cs == "na" && e %in% passes_na) err <- NULL
    info <- paste(cs, e)
    if (is.null(err)) {
      expect_error(entry[[e]](k$data), NA, info = info)
    } else {
      got <- tryCatch(entry[[e]](k$data), error = identity)
      expect_s3_class(got, "error")
      # the steps wrap the error in recipes' own, the message kept
      if (!e %in% c("step", "screen_step")) expect_s3_class(got, "tessary_error_input")
      expect_match(conditionMessage(got), err, info = info)
    }
  }
  # a formula leaves out what '- id' names, and the rows with NA, saying so
  fit <- cv_interactions(y ~ . - id, data = cbind(cases$id_text$data, y = y), nfolds = 3, keep = 3)
  expect_false(any(grepl("id", names(fit$design))))
  expect_message(cv_interactions(y ~ ., data = cbind(na, y = y), nfolds = 3, keep = 3),
                 "2 rows with missing values were left out")
})
