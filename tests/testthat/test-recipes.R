# Recipe steps: prep() learns a design, bake() builds it.
skip_if_not_installed("recipes")
suppressPackageStartupMessages(library(recipes))

boston <- function() {
  b <- MASS::Boston
  b$chas <- factor(b$chas, labels = c("no", "yes"))
  b
}

test_that("bake() is predict() of the learnt design, renamed by sep", {
  b <- boston()
  num <- setdiff(names(b), c("medv", "chas"))
  for (cols in list(num, c(num, "chas"))) {
    rec <- recipe(medv ~ ., data = b) |>
      step_interactions(all_of(cols), order = 2) |> prep(b[1:400, ])
    out <- bake(rec, b[401:506, ])
    d <- interaction_design(b[1:400, cols], main = FALSE, drop_constant = TRUE)
    m <- predict(d, b[401:506, cols])
    t <- as.data.frame(d)
    # the factor's dummy as step_dummy() names it, in the products too
    rn <- function(v) ifelse(v %in% "chasyes", "chas_yes", v)
    nm <- apply(cbind(rn(t$i_name), rn(t$j_name), rn(t$k_name)), 1,
                function(r) paste(r[!is.na(r)], collapse = "_x_"))
    dummy <- if ("chas" %in% cols) "chas_yes"
    expect_identical(names(out), c(setdiff(names(b), if ("chas" %in% cols) "chas"), dummy, nm))
    expect_identical(all(vapply(out, is.numeric, NA)), "chas" %in% cols)
    expect_identical(unname(as.matrix(out[nm])), unname(m) |> `attr<-`("order", NULL))
    if ("chas" %in% cols) expect_identical(out$chas_yes, as.double(b$chas[401:506] == "yes"))
    expect_identical(tidy(rec, 1)$terms, nm)
  }
  # formula names, originals removed, order 3
  rec <- recipe(medv ~ ., data = b) |>
    step_interactions(crim, rm, chas, sep = NULL, order = 3, keep_original_cols = FALSE) |>
    prep(b)
  out <- bake(rec, b[1:5, ])
  expect_false(any(c("crim", "rm", "chas") %in% names(out)))
  expect_true(all(c("crim:rm", "I(rm^2):chasyes", "I(crim^3)") %in% names(out)))
  expect_identical(out[["crim:rm"]], b$crim[1:5] * b$rm[1:5])
})

test_that("zero rows, empty selections, new data checks and the screening step", {
  b <- boston()
  rec <- recipe(medv ~ ., data = b) |> step_interactions(crim, rm) |> prep(b)
  expect_identical(nrow(bake(rec, b[0, ])), 0L)
  expect_identical(names(bake(rec, b[0, ])), c(names(b), "crim_x_crim", "crim_x_rm", "rm_x_rm"))
  expect_error(bake(rec, b[, setdiff(names(b), "rm")]), "rm")
  none <- recipe(medv ~ ., data = b) |> step_interactions(starts_with("zzz")) |> prep(b)
  expect_identical(bake(none, b[1:3, ]), tibble::as_tibble(b[1:3, ]))
  expect_error(recipe(medv ~ ., data = b) |> step_interactions(crim, order = 4), "'order' must be 2 or 3")
  expect_error(recipe(medv ~ ., data = b) |> step_interactions(crim, sep = ""), "'sep' must be")
  # screening: the outcome as a supervised step selects it, keep terms added
  set.seed(1)
  x <- data.frame(matrix(runif(300 * 8, 2, 3), 300, dimnames = list(NULL, paste0("v", 1:8))))
  x$y <- x$v1 + 6 * (x$v2 - mean(x$v2)) * (x$v3 - mean(x$v3)) + rnorm(300, sd = 0.2)
  s <- recipe(y ~ ., data = x) |> step_screen_interactions(all_predictors(), outcome = y, keep = 3) |>
    prep(x)
  td <- tidy(s, 1)
  expect_identical(nrow(td), 3L)
  expect_true("v2_x_v3" %in% td$terms)
  expect_false(anyNA(td$score))
  want <- screen_interactions(x[paste0("v", 1:8)], x$y, keep = 3, main = FALSE, drop_constant = TRUE)
  expect_identical(bake(s, x)[["v2_x_v3"]], predict(want, x)[, "v2:v3"])
  s2 <- recipe(y ~ ., data = x) |> step_screen_interactions(all_predictors(), outcome = "y", keep = 2)
  expect_identical(nrow(tidy(prep(s2, x), 1)), 2L)
  expect_error(recipe(y ~ ., data = x) |> step_screen_interactions(all_predictors()), "'outcome' is needed")
})

test_that("print, tidy, tunable, required_pkgs and the extension check", {
  skip_if_not_installed("dials")
  skip_if(in_process(), "recipes' own code: too slow under valgrind")
  b <- boston()
  rec <- recipe(medv ~ ., data = b) |> step_interactions(crim, rm) |>
    step_screen_interactions(all_numeric_predictors(), outcome = medv, keep = 4)
  shown <- function(x) paste(c(capture_output(m <- capture_messages(print(x))), m), collapse = "\n")
  expect_match(shown(rec), "Interactions of order 2 of: crim rm")
  before <- tidy(rec, 1)
  expect_identical(before$terms, c("crim", "rm"))
  expect_true(all(is.na(before$order)))
  p <- prep(rec, b)
  expect_match(shown(p), "Trained")
  expect_identical(names(tidy(p, 2)), c("terms", "order", "i_name", "j_name", "k_name", "score", "id"))
  expect_true("tessary" %in% required_pkgs(p))
  tn <- tunable(p$steps[[2]])
  expect_identical(tn$name, c("order", "keep"))
  for (k in seq_len(nrow(tn))) {
    info <- tn$call_info[[k]]
    param <- do.call(getExportedValue(info$pkg, info$fun), list())
    expect_s3_class(param, "quant_param")
  }
  expect_identical(dials::range_get(interaction_order()), list(lower = 2L, upper = 3L))
  expect_message(recipes::recipes_extension_check(pkg = "tessary"), "All steps have all method")
})

test_that("a workflow with the step and a glmnet lasso fits and predicts", {
  skip_if(in_process(), "recipes' own code: too slow under valgrind")
  for (p in c("workflows", "parsnip", "glmnet")) skip_if_not_installed(p)
  b <- boston()
  # the factor chas among the step's columns: its dummy is numeric, so the
  # model needs no step_dummy()
  rec <- recipe(medv ~ ., data = b[1:400, ]) |>
    step_interactions(all_predictors()) |>
    step_normalize(all_numeric_predictors())
  wf <- workflows::workflow(rec, parsnip::set_engine(parsnip::linear_reg(penalty = 0.01, mixture = 1), "glmnet"))
  fit <- parsnip::fit(wf, b[1:400, ])
  pred <- predict(fit, b[401:506, ])
  expect_identical(nrow(pred), 106L)
  expect_true(all(is.finite(pred$.pred)))
  expect_lt(sqrt(mean((pred$.pred - b$medv[401:506])^2)), 10)
})

test_that("baked columns share one matrix and behave as plain vectors", {
  b <- boston()
  rec <- recipe(medv ~ ., data = b) |> step_interactions(crim, rm, lstat) |> prep(b)
  out <- bake(rec, b)
  v <- out$rm_x_lstat
  expect_identical(v, b$rm * b$lstat)
  expect_identical(sum(v), sum(b$rm * b$lstat))
  f <- tempfile(fileext = ".rds")
  on.exit(unlink(f))
  saveRDS(out, f)
  expect_identical(readRDS(f), out)
  w <- out$crim_x_rm
  w[1] <- -1                              # a copy: the other columns stay
  expect_identical(out$crim_x_rm[1], b$crim[1] * b$rm[1])
  expect_identical(out$crim_x_crim[1:3], b$crim[1:3]^2)
  cols <- tessary:::predict_columns(rec$steps[[1]]$design, b[c("crim", "rm", "lstat")])
  cols[[2]][5] <- 0
  expect_identical(cols[[3]][1:5], (b$crim * b$lstat)[1:5])
  expect_identical(cols[[2]][c(4, 5)], c(b$crim[4] * b$rm[4], 0))
})

test_that("tune() placeholders are tuned by tune_grid() in a workflow", {
  skip_if(in_process(), "recipes' own code: too slow under valgrind")
  for (p in c("workflows", "parsnip", "glmnet", "tune", "rsample", "dials")) skip_if_not_installed(p)
  # chas a factor among the step's columns: no step_dummy() is needed
  b <- boston()[c("medv", "crim", "rm", "lstat", "chas", "tax")]
  rec <- recipe(medv ~ ., data = b) |>
    step_screen_interactions(all_predictors(), outcome = vars(medv), keep = tune::tune(),
                             order = tune::tune()) |>
    step_normalize(all_numeric_predictors())
  params <- tune::extract_parameter_set_dials(rec)
  expect_identical(sort(params$name), c("keep", "order"))
  lasso <- parsnip::set_engine(parsnip::linear_reg(penalty = 0.01, mixture = 1), "glmnet")
  wf <- workflows::workflow(rec, lasso)
  set.seed(5)
  grid <- expand.grid(keep = c(2L, 5L), order = 2:3)
  res <- tune::tune_grid(wf, resamples = rsample::vfold_cv(b, v = 3), grid = grid,
                         metrics = yardstick::metric_set(yardstick::rmse))
  m <- tune::collect_metrics(res)
  expect_identical(nrow(m), 4L)
  expect_true(all(is.finite(m$mean)))
  best <- tune::finalize_workflow(wf, tune::select_best(res, metric = "rmse"))
  fit <- parsnip::fit(best, b)
  expect_true(all(is.finite(predict(fit, b[1:5, ])$.pred)))
  # both steps take tune(); left in place it is an error at prep()
  r2 <- recipe(medv ~ ., data = b) |> step_interactions(all_predictors(), order = tune::tune())
  expect_identical(tune::extract_parameter_set_dials(r2)$name, "order")
  expect_error(prep(r2, b), "tunable recipe")
  # the outcome as a name, as text and in vars() select the same column
  for (out in list(quote(medv), "medv", quote(vars(medv)))) {
    s <- eval(bquote(recipe(medv ~ ., data = b) |>
                       step_screen_interactions(all_predictors(), outcome = .(out), keep = 3)))
    expect_identical(nrow(tidy(prep(s, b), 1)), 3L)
  }
})

test_that("steps refuse zero training rows and names that meet", {
  b <- data.frame(a_x = c(1, 2, 3.5), b = c(2, 5, 1), a = c(1, 0, 3), x_b = c(4, 4, 1), y = 1:3)
  rec <- recipe(y ~ ., data = b) |> step_interactions(all_predictors())
  expect_error(prep(rec, b), "names the step would give its columns meet: 'a_x_x_b'")
  out <- bake(prep(recipe(y ~ ., data = b) |> step_interactions(all_predictors(), sep = NULL), b), b)
  expect_true("a_x:x_b" %in% names(out) && !anyDuplicated(names(out)))
  expect_error(prep(recipe(y ~ ., data = b) |> step_interactions(a, b), b[0, ]),
               "training data has no rows")
})

test_that("a level the step did not learn is an error, or with novel = \"zero\" the reference level", {
  set.seed(3)
  tr <- data.frame(a = rnorm(30), g = factor(rep(c("u", "v", "w"), 10)), y = rnorm(30))
  new <- data.frame(a = c(0.5, 1), g = factor(c("v", "z")), y = 0)
  for (step in c("interactions", "screen")) {
    make <- function(...) {
      rec <- recipe(y ~ ., data = tr)
      rec <- if (step == "interactions") step_interactions(rec, a, g, ...)
             else step_screen_interactions(rec, a, g, outcome = "y", keep = 3, ...)
      prep(rec, tr)
    }
    expect_error(bake(make(), new), "give novel = \"zero\"", info = step)
    expect_warning(out <- bake(make(novel = "zero"), new), class = "tessary_warning_novel_level")
    expect_identical(out$g_v, c(1, 0), info = step)
    expect_identical(out$g_w, c(0, 0), info = step)
    expect_error(make(novel = "drop"), "'novel' must be \"error\" or \"zero\"")
  }
})
