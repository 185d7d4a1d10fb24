# The interaction model as a parsnip model: its fits and predictions are
# cv_interactions()'s on the same rows and folds, in a workflow tuned by
# tune_grid() too.
for (p in c("parsnip", "workflows", "recipes", "tune", "rsample", "dials", "yardstick"))
  skip_if_not_installed(p)

parsnip_rows <- function(n = 240, seed = 3) {
  set.seed(seed)
  df <- data.frame(a = rnorm(n), b = rnorm(n), c = rnorm(n), f = factor(sample(c("u", "v", "w"), n, TRUE)))
  df$y <- df$a + df$b * df$c + (df$f == "v") * df$a + rnorm(n)
  df$cl <- factor(ifelse(df$a + 2 * df$b * df$c + rnorm(n) > 0, "yes", "no"))
  df
}
inputs <- c("a", "b", "c", "f")

test_that("a parsnip fit is cv_interactions() on the same rows and folds, in either mode", {
  df <- parsnip_rows()
  reg <- parsnip::fit(parsnip::set_mode(interaction_lasso(keep = 6, order = 2), "regression"),
                      y ~ a + b + c + f, data = df)
  engine <- parsnip::extract_fit_engine(reg)
  expect_s3_class(engine, "tessary_cv")
  ref <- cv_interactions(df[inputs], df$y, keep = 6, foldid = engine$foldid)
  expect_equal(predict(reg, df)$.pred, as.vector(predict(ref, df)), tolerance = 1e-12)
  # a penalty given: the lasso there, not the fit's own choice
  lam <- ref$lambda[8]
  pen <- parsnip::fit(parsnip::set_mode(interaction_lasso(keep = 6, penalty = lam), "regression"),
                      y ~ a + b + c + f, data = df)
  expect_equal(predict(pen, df)$.pred,
               as.vector(predict(parsnip::extract_fit_engine(pen), df, s = lam)), tolerance = 1e-12)
  # classification: the second level is the event, as glmnet has it
  cls <- parsnip::fit(parsnip::set_mode(interaction_lasso(keep = 6), "classification"),
                      cl ~ a + b + c + f, data = df)
  e <- parsnip::extract_fit_engine(cls)
  expect_identical(e$family, "binomial")
  pr <- predict(cls, df, type = "prob")
  expect_named(pr, c(".pred_no", ".pred_yes"))
  ref <- cv_interactions(df[inputs], as.numeric(df$cl == "yes"), keep = 6, family = "binomial",
                         foldid = e$foldid)
  expect_equal(pr$.pred_yes, as.vector(predict(ref, df, type = "response")), tolerance = 1e-12)
  expect_equal(pr$.pred_no + pr$.pred_yes, rep(1, nrow(df)))
  expect_identical(predict(cls, df)$.pred_class,
                   factor(ifelse(pr$.pred_yes > 0.5, "yes", "no"), levels = c("no", "yes")))
  # augment(): the rows and the fitted values
  au <- generics::augment(ref, df[1:5, ], type.predict = "response")
  expect_s3_class(au, "tbl_df")
  expect_equal(au$.fitted, as.vector(predict(ref, df[1:5, ], type = "response")))
  expect_error(generics::augment(ref), "needs the rows")
  # what the engine cannot fit
  df$three <- factor(sample(c("p", "q", "r"), nrow(df), TRUE))
  expect_error(parsnip::fit(parsnip::set_mode(interaction_lasso(), "classification"), three ~ a + b, data = df),
               "two levels")
  # the model's arguments, checked before any work
  bad <- list(list(penalty = -1), "'penalty' must be one number", list(keep = -2), "keep",
              list(order = 5), "order", list(hierarchy = "both"), "'hierarchy' must be")
  for (k in seq(1, length(bad), 2))
    expect_error(parsnip::fit(parsnip::set_mode(do.call(interaction_lasso, bad[[k]]), "regression"),
                              y ~ a + b, data = df), bad[[k + 1]])
})

test_that("tuned in a workflow with the package's steps, the finalised model predicts as cv_interactions()", {
  df <- parsnip_rows(300, 5)
  model <- parsnip::set_mode(interaction_lasso(keep = tune::tune(), hierarchy = tune::tune()), "regression")
  tun <- tune::tunable(model)
  expect_identical(tun$name, c("keep", "hierarchy", "order", "penalty"))
  expect_identical(tun$call_info[[2]], list(pkg = "tessary", fun = "interaction_hierarchy"))
  expect_identical(interaction_hierarchy()$values, c("none", "weak", "strong"))
  rec <- step_interactions(recipes::recipe(y ~ a + b + c + f, data = df), a, b, keep_original_cols = TRUE)
  wf <- workflows::add_model(workflows::add_recipe(workflows::workflow(), rec), model)
  set.seed(2)
  folds <- rsample::vfold_cv(df[c(inputs, "y")], v = 5)
  grid <- data.frame(keep = c(3L, 6L), hierarchy = c("none", "weak"))
  res <- tune::tune_grid(wf, folds, grid = grid)
  best <- tune::select_best(res, metric = "rmse")
  fin <- parsnip::fit(tune::finalize_workflow(wf, best), df)
  e <- parsnip::extract_fit_engine(workflows::extract_fit_parsnip(fin))
  baked <- recipes::bake(recipes::prep(rec, df), df)
  x <- as.data.frame(baked[setdiff(names(baked), "y")])
  ref <- cv_interactions(x, df$y, keep = best$keep, hierarchy = best$hierarchy, foldid = e$foldid)
  expect_equal(predict(fin, df)$.pred, as.vector(predict(ref, x)), tolerance = 1e-10)
})

test_that("the model is registered when parsnip loads after tessary", {
  skip_if_not_installed("callr")
  df <- parsnip_rows(120, 7)
  model <- parsnip::set_mode(interaction_lasso(keep = 3), "regression")
  got <- callr::r(function(model, df) {
    loadNamespace("tessary")
    f <- parsnip::fit(model, y ~ a + b + c + f, data = df)
    list(pred = predict(f, df)$.pred, foldid = parsnip::extract_fit_engine(f)$foldid)
  }, list(model, df))
  ref <- cv_interactions(df[inputs], df$y, keep = 3, foldid = got$foldid)
  expect_equal(got$pred, as.vector(predict(ref, df)), tolerance = 1e-12)
})
