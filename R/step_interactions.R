# step_interactions(): every product of the selected columns up to
# `order`, learnt at prep() as a design of those columns.

step_interactions <- function(recipe, ..., role = "predictor", trained = FALSE,
                              order = 2L, interaction_only = FALSE, with = NULL,
                              drop_constant = TRUE, sep = "_x_",
                              keep_original_cols = TRUE, novel = c("error", "zero"),
                              design = NULL, columns = NULL,
                              skip = FALSE, id = rand_id("interactions")) {
  need("recipes", "step_interactions()")
  check_step_args(order, interaction_only, drop_constant, sep, keep_original_cols)
  novel <- novel_arg(novel)
  recipes::add_step(recipe, step_interactions_new(
    terms = rlang::enquos(...), role = role, trained = trained, order = order,
    interaction_only = interaction_only, with = with, drop_constant = drop_constant,
    sep = sep, keep_original_cols = keep_original_cols, novel = novel, design = design,
    columns = columns, skip = skip, id = id))
}

step_interactions_new <- function(terms, role, trained, order, interaction_only, with,
                                  drop_constant, sep, keep_original_cols, novel, design,
                                  columns, skip, id) {
  recipes::step(subclass = "interactions", terms = terms, role = role, trained = trained,
                order = order, interaction_only = interaction_only, with = with,
                drop_constant = drop_constant, sep = sep,
                keep_original_cols = keep_original_cols, novel = novel, design = design,
                columns = columns, skip = skip, id = id)
}

prep.step_interactions <- function(x, training, info = NULL, ...) {
  check_prep_args(x, training)
  cols <- interaction_step_columns(x, training, info)
  design <- if (length(cols))
    interaction_design(as.data.frame(training[cols]), order = x$order, main = FALSE,
                       interaction_only = x$interaction_only, with = x$with,
                       drop_constant = x$drop_constant)
  check_step_names(design, x$sep)
  step_interactions_new(terms = x$terms, role = x$role, trained = TRUE, order = x$order,
                        interaction_only = x$interaction_only, with = x$with,
                        drop_constant = x$drop_constant, sep = x$sep,
                        keep_original_cols = x$keep_original_cols, novel = x$novel,
                        design = design, columns = cols, skip = x$skip, id = x$id)
}

bake.step_interactions <- function(object, new_data, ...) bake_interactions(object, new_data)

print.step_interactions <- function(x, width = max(20, options()$width - 35), ...) {
  recipes::print_step(x$columns, x$terms, x$trained,
                      title = sprintf("Interactions of order %d of ", x$order), width = width)
  invisible(x)
}

tidy.step_interactions <- function(x, ...) tidy_interactions(x)

required_pkgs.step_interactions <- function(x, ...) "tessary"

tunable.step_interactions <- function(x, ...) {
  tibble::tibble(name = "order",
                 call_info = list(list(pkg = "tessary", fun = "interaction_order")),
                 source = "recipe", component = "step_interactions", component_id = x$id)
}
