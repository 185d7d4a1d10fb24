# step_screen_interactions(): the supervised step, which screens the
# candidate products of the selected columns against the outcome at prep()
# and keeps the best `keep`.

step_screen_interactions <- function(recipe, ..., outcome, keep = 100L, order = 2L,
                                     center = TRUE, role = "predictor", trained = FALSE,
                                     interaction_only = FALSE, with = NULL,
                                     drop_constant = TRUE, sep = "_x_",
                                     keep_original_cols = TRUE, novel = c("error", "zero"),
                                     design = NULL, columns = NULL, skip = FALSE,
                                     id = rand_id("screen_interactions")) {
  need("recipes", "step_screen_interactions()")
  if (missing(outcome)) abort("'outcome' is needed: the column that screening correlates with")
  check_step_args(order, interaction_only, drop_constant, sep, keep_original_cols)
  novel <- novel_arg(novel)
  if (!is_tune(keep)) as_keep(keep)
  as_flag(center, "center")
  recipes::add_step(recipe, step_screen_interactions_new(
    terms = rlang::enquos(...), outcome = outcome_quos(rlang::enquo(outcome)), keep = keep,
    order = order, center = center, role = role, trained = trained,
    interaction_only = interaction_only, with = with, drop_constant = drop_constant,
    sep = sep, keep_original_cols = keep_original_cols, novel = novel, design = design,
    columns = columns, outcome_name = NULL, skip = skip, id = id))
}

step_screen_interactions_new <- function(terms, outcome, keep, order, center, role, trained,
                                         interaction_only, with, drop_constant, sep,
                                         keep_original_cols, novel, design, columns,
                                         outcome_name, skip, id) {
  recipes::step(subclass = "screen_interactions", terms = terms, outcome = outcome,
                keep = keep, order = order, center = center, role = role, trained = trained,
                interaction_only = interaction_only, with = with,
                drop_constant = drop_constant, sep = sep,
                keep_original_cols = keep_original_cols, novel = novel, design = design,
                columns = columns, outcome_name = outcome_name, skip = skip, id = id)
}

# A tune() placeholder, which tune replaces by a value before prep().
is_tune <- function(x) is.call(x) && identical(x[[1]], quote(tune))

# The outcome as recipes' selectors take it: a column (`y`, "y") or, as
# recipes' extension packages write it, vars(y).
outcome_quos <- function(q) {
  e <- rlang::quo_get_expr(q)
  if (is.call(e) && deparse(e[[1]]) %in% c("vars", "dplyr::vars"))
    return(lapply(as.list(e)[-1], rlang::new_quosure, env = rlang::quo_get_env(q)))
  list(q)
}


prep.step_screen_interactions <- function(x, training, info = NULL, ...) {
  check_prep_args(x, training)
  cols <- interaction_step_columns(x, training, info)
  outcome <- unname(recipes::recipes_eval_select(x$outcome, training, info))
  if (length(outcome) != 1L)
    abort("'outcome' must select one column, not %d", length(outcome))
  cols <- setdiff(cols, outcome)
  y <- training[[outcome]]
  if (is.factor(y)) {
    if (nlevels(droplevels(y)) != 2L)
      abort("the outcome '%s' is a factor of %d levels: screening needs a numeric or two-class outcome",
            outcome, nlevels(droplevels(y)))
    y <- as.double(droplevels(y) == levels(droplevels(y))[2])
  }
  design <- if (length(cols))
    screen_interactions(as.data.frame(training[cols]), y, keep = x$keep, order = x$order,
                        main = FALSE, interaction_only = x$interaction_only, with = x$with,
                        drop_constant = x$drop_constant, center = x$center)
  check_step_names(design, x$sep)
  step_screen_interactions_new(
    terms = x$terms, outcome = x$outcome, keep = x$keep, order = x$order, center = x$center,
    role = x$role, trained = TRUE, interaction_only = x$interaction_only, with = x$with,
    drop_constant = x$drop_constant, sep = x$sep, keep_original_cols = x$keep_original_cols,
    novel = x$novel, design = design, columns = cols, outcome_name = outcome, skip = x$skip,
    id = x$id)
}

bake.step_screen_interactions <- function(object, new_data, ...) bake_interactions(object, new_data)

print.step_screen_interactions <- function(x, width = max(20, options()$width - 35), ...) {
  recipes::print_step(x$columns, x$terms, x$trained,
                      title = sprintf("Screened interactions (%s kept, order %d) of ",
                                      format(x$keep), x$order), width = width)
  invisible(x)
}

tidy.step_screen_interactions <- function(x, ...) tidy_interactions(x)

required_pkgs.step_screen_interactions <- function(x, ...) "tessary"

tunable.step_screen_interactions <- function(x, ...) {
  tibble::tibble(name = c("order", "keep"),
                 call_info = list(list(pkg = "tessary", fun = "interaction_order"),
                                  list(pkg = "tessary", fun = "interactions_kept")),
                 source = "recipe", component = "step_screen_interactions",
                 component_id = x$id)
}
