# The interaction model as a parsnip model (parsnip, a suggested package):
# interaction_lasso() describes it, registered with parsnip the way
# parsnip's extension packages register theirs, for regression and
# classification, engine "tessary". The fit is cv_interactions() on the
# predictors as the workflow gives them (factors kept, coded by the
# design); the penalty is the fit's own cross-validated choice unless the
# model is given one.

interaction_lasso <- function(mode = "unknown", keep = NULL, hierarchy = NULL, order = NULL,
                              penalty = NULL, engine = "tessary") {
  need("parsnip", "interaction_lasso()")
  register_parsnip()
  modes <- c("unknown", "regression", "classification")
  if (!is.character(mode) || length(mode) != 1L || !mode %in% modes)
    abort("'mode' must be one of %s", paste0('"', modes, '"', collapse = ", "))
  args <- list(keep = rlang::enquo(keep), hierarchy = rlang::enquo(hierarchy),
               order = rlang::enquo(order), penalty = rlang::enquo(penalty))
  parsnip::new_model_spec("interaction_lasso", args = args, eng_args = NULL, mode = mode,
                          user_specified_mode = !missing(mode), method = NULL, engine = engine,
                          user_specified_engine = !missing(engine))
}

update.interaction_lasso <- function(object, parameters = NULL, keep = NULL, hierarchy = NULL,
                                     order = NULL, penalty = NULL, fresh = FALSE, ...) {
  args <- list(keep = rlang::enquo(keep), hierarchy = rlang::enquo(hierarchy),
               order = rlang::enquo(order), penalty = rlang::enquo(penalty))
  parsnip::update_spec(object = object, parameters = parameters, args_enquo_list = args,
                       fresh = fresh, cls = "interaction_lasso", ...)
}

# The model's arguments, checked when parsnip fits it (tune()
# placeholders are filled in by then): the errors a fit would raise, said
# before any work.
check_args.interaction_lasso <- function(object, call = rlang::caller_env()) {
  args <- lapply(object$args, rlang::eval_tidy)
  if (!is.null(args$keep)) as_keep(args$keep)
  if (!is.null(args$order)) as_order(args$order)
  if (!is.null(args$hierarchy) &&
      (!is.character(args$hierarchy) || length(args$hierarchy) != 1L ||
       !args$hierarchy %in% c("none", "weak", "strong")))
    abort("'hierarchy' must be \"none\", \"weak\" or \"strong\"")
  check_penalty(args$penalty)
  invisible(object)
}

# A penalty given to the model: one lambda, or NULL for the fit's choice.
check_penalty <- function(p) {
  if (!is.null(p) && (!is.numeric(p) || length(p) != 1L || is.na(p) || p < 0))
    abort("'penalty' must be one number, at least 0, or NULL for the fit's own choice")
}

# The engine's fit: the response as cv_interactions() takes it (a factor
# of two levels as 0/1, its second level the event, as glmnet takes it),
# the penalty kept for the predictions.
interaction_lasso_fit <- function(x, y, keep = 100L, hierarchy = "none", order = 2L,
                                  penalty = NULL, ...) {
  family <- "gaussian"
  if (is.factor(y)) {
    if (nlevels(y) != 2L)
      abort("a classification interaction_lasso() needs an outcome of two levels; it has %d", nlevels(y))
    y <- as.numeric(y == levels(y)[2L])
    family <- "binomial"
  }
  check_penalty(penalty)
  fit <- cv_interactions(as.data.frame(x), y, keep = keep, order = order, hierarchy = hierarchy,
                         family = family, progress = FALSE, ...)
  fit$penalty_given <- penalty
  fit
}

# The engine's predictions: means, or the event's probabilities, at the
# given penalty (the lasso there) or the fit's own choice.
interaction_lasso_predict <- function(object, new_data, type = "response") {
  s <- object$penalty_given
  as.vector(stats::predict(object, as.data.frame(new_data), s = s, type = type))
}

interaction_lasso_prob <- function(object, new_data) {
  p <- interaction_lasso_predict(object, new_data)
  data.frame(1 - p, p)
}

# The model's hierarchy as a dials parameter, for tune_grid().
interaction_hierarchy <- function(values = c("none", "weak", "strong")) {
  need("dials", "interaction_hierarchy()")
  dials::new_qual_param(type = "character", values = values,
                        label = c(interaction_hierarchy = "Interaction hierarchy"),
                        finalize = NULL)
}

# Registration with parsnip's model environment, once per session: from
# interaction_lasso(), and when parsnip loads after tessary (a worker of a
# tuning run loads the packages a workflow needs, then fits).
register_parsnip <- function() {
  if (!requireNamespace("parsnip", quietly = TRUE)) return(invisible(FALSE))
  current <- parsnip::get_model_env()$models
  if ("interaction_lasso" %in% current) return(invisible(TRUE))
  parsnip::set_new_model("interaction_lasso")
  for (mode in c("regression", "classification")) {
    parsnip::set_model_mode("interaction_lasso", mode)
    parsnip::set_model_engine("interaction_lasso", mode, "tessary")
  }
  parsnip::set_dependency("interaction_lasso", "tessary", "tessary")
  args <- list(keep = c("tessary", "interactions_kept"), hierarchy = c("tessary", "interaction_hierarchy"),
               order = c("tessary", "interaction_order"), penalty = c("dials", "penalty"))
  for (a in names(args))
    parsnip::set_model_arg("interaction_lasso", "tessary", parsnip = a, original = a,
                           func = list(pkg = args[[a]][1], fun = args[[a]][2]), has_submodel = FALSE)
  for (mode in c("regression", "classification")) {
    parsnip::set_fit("interaction_lasso", mode, "tessary", list(
      interface = "data.frame", protect = c("x", "y"),
      func = c(pkg = "tessary", fun = "interaction_lasso_fit"), defaults = list()))
    # the design codes factors itself: the predictors as they are
    parsnip::set_encoding("interaction_lasso", mode, "tessary", list(
      predictor_indicators = "none", compute_intercept = FALSE, remove_intercept = FALSE,
      allow_sparse_x = FALSE))
  }
  parsnip::set_pred("interaction_lasso", "regression", "tessary", "numeric", list(
    pre = NULL, post = NULL, func = c(pkg = "tessary", fun = "interaction_lasso_predict"),
    args = list(object = quote(object$fit), new_data = quote(new_data))))
  parsnip::set_pred("interaction_lasso", "classification", "tessary", "class", list(
    pre = NULL,
    post = function(result, object) factor(object$lvl[1L + (result > 0.5)], levels = object$lvl),
    func = c(pkg = "tessary", fun = "interaction_lasso_predict"),
    args = list(object = quote(object$fit), new_data = quote(new_data))))
  parsnip::set_pred("interaction_lasso", "classification", "tessary", "prob", list(
    pre = NULL,
    post = function(result, object) stats::setNames(result, object$lvl),
    func = c(pkg = "tessary", fun = "interaction_lasso_prob"),
    args = list(object = quote(object$fit), new_data = quote(new_data))))
  invisible(TRUE)
}

# augment() in broom's convention: the rows with the model's fitted
# values beside them as .fitted, on the link scale or the response's.
augment.tessary_cv <- function(x, newdata, s = NULL, gamma = NULL,
                               type.predict = c("link", "response"), ...) {
  if (missing(newdata)) abort("augment() of a fit needs the rows: augment(fit, newdata = rows)")
  type.predict <- match.arg(type.predict)
  fitted <- as.vector(stats::predict(x, newdata, s = s, gamma = gamma, type = type.predict))
  out <- tibble::as_tibble(as.data.frame(newdata))
  out$.fitted <- fitted
  out
}
