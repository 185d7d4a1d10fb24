# What the recipe steps (package recipes, a suggested dependency) share: a
# design learnt from the selected columns at prep(), built with predict()
# at bake(), its columns bound to the data. Each step lives in a file of its
# own (step_interactions.R, step_screen_interactions.R); the methods are
# registered for the generics of recipes and generics when those packages
# load.

rand_id <- function(prefix) recipes::rand_id(prefix)

check_step_args <- function(order, interaction_only, drop_constant, sep, keep_original_cols) {
  if (!is_tune(order)) as_order(order)
  as_flag(interaction_only, "interaction_only")
  as_flag(drop_constant, "drop_constant")
  as_flag(keep_original_cols, "keep_original_cols")
  if (!is.null(sep) && (!is.character(sep) || length(sep) != 1L || is.na(sep) || !nzchar(sep)))
    abort("'sep' must be one non-empty string, or NULL for the formula names")
}

# The selected columns, checked: numeric, logical, factor or character,
# or dates, date-times and time differences, taken as their numbers as
# everywhere (time_kinds()).
interaction_step_columns <- function(x, training, info) {
  cols <- recipes::recipes_eval_select(x$terms, training, info)
  ok <- vapply(training[cols], function(v) is.null(dim(v)) &&
                 (is.numeric(v) || is.logical(v) || is.factor(v) || is.character(v) ||
                    !is.na(time_kind(v))), logical(1))
  if (!all(ok))
    abort("the columns of an interaction step must be numeric, logical, factors, text or dates; not %s",
          some(cols[!ok]))
  unname(cols)
}

# What a step does with a level of a text column it did not learn: an
# error, or (novel = "zero") the reference level's coding, with a warning.
novel_arg <- function(novel) {
  if (identical(novel, c("error", "zero"))) return("error")
  if (!is.character(novel) || length(novel) != 1L || !novel %in% c("error", "zero"))
    abort("'novel' must be \"error\" or \"zero\"")
  novel
}

# At prep(), tune has put values where tune() stood: check them.
check_prep_args <- function(x, training) {
  as_order(x[["order"]])
  if (!is.null(x[["keep"]])) as_keep(x[["keep"]])
  if (!nrow(training))
    abort("the training data has no rows: a design learns its columns' classes from rows")
}

# The steps' names of the design's inputs: a factor's dummies as recipes'
# step_dummy() names them (chas_yes), the others as they are; with
# sep = NULL the formula names (chasyes).
names_in_step <- function(d, sep) {
  inputs <- .subset2(d, "inputs")
  groups <- .subset2(d, "groups")
  if (is.null(sep) || is.null(groups) || !any(groups > 0L)) return(inputs)
  factors <- .subset2(d, "factors")
  for (f in seq_along(factors)) {
    at <- which(groups == f)
    inputs[at] <- recipes::dummy_names(names(factors)[f], factors[[f]][-1L])[seq_along(at)]
  }
  inputs
}

# The dummies a step adds for its factor columns, as inputs of the design.
dummy_inputs <- function(d) {
  groups <- .subset2(d, "groups")
  if (is.null(groups)) integer() else which(groups > 0L)
}

# The new columns' names: the factors joined by `sep` (a_x_b, a_x_a for a
# square, a_x_a_x_b), or the formula names with sep = NULL.
interaction_step_names <- function(d, sep) {
  if (is.null(sep)) return(names(d))
  t <- .subset2(d, "terms")
  inputs <- names_in_step(d, sep)
  a <- inputs[t$i]
  b <- inputs[t$j]
  c <- inputs[t$k]
  ifelse(is.na(b), a, ifelse(is.na(c), paste(a, b, sep = sep), paste(a, b, c, sep = sep)))
}

# Names joined by `sep` may meet: a_x and b, a and x_b both give a_x_x_b.
check_step_names <- function(d, sep) {
  if (is.null(d)) return(invisible())
  nm <- c(names_in_step(d, sep)[dummy_inputs(d)], interaction_step_names(d, sep))
  twice <- unique(nm[duplicated(nm)])
  if (length(twice))
    abort("the names the step would give its columns meet: %s; choose another 'sep' (or sep = NULL for the formula names)",
          some(twice))
  invisible()
}

# The step's columns on new data: every selected column that is text is
# replaced by its dummies (numbers, as models take them), and the products
# follow; the numeric selected columns stay (a logical one as 0/1) unless
# keep_original_cols = FALSE.
bake_interactions <- function(object, new_data) {
  recipes::check_new_data(object$columns, object, new_data)
  d <- object$design
  text <- intersect(object$columns, names(.subset2(d, "factors")))
  drop <- if (object$keep_original_cols) text else object$columns
  keep <- new_data[setdiff(names(new_data), drop)]
  # the selected logical columns as the 0/1 numbers the products use, and
  # ordered factors as their level numbers
  ordinal <- .subset2(.subset2(d, "coding"), "ordered_levels")
  for (c in intersect(object$columns, names(keep))) {
    if (is.logical(keep[[c]])) keep[[c]] <- as.double(keep[[c]])
    else if (c %in% names(ordinal)) keep[[c]] <- ordered_numbers(keep[[c]], ordinal[[c]], c, "newdata")
  }
  if (is.null(d)) return(keep)
  # the selected columns read once, for the dummies and the products
  dm <- dummy_inputs(d)
  r <- frame_inputs(as.data.frame(new_data[object$columns]), .subset2(d, "inputs"),
                    .subset2(d, "groups"), .subset2(d, "factors"),
                    sort(union(used_inputs(d), dm)), "'newdata'", object$novel %||% "error",
                    .subset2(.subset2(d, "coding"), "kinds"),
                    .subset2(.subset2(d, "coding"), "ordered_levels"))
  dummies <- lapply(r$at[dm], function(c) r$x[, c])
  names(dummies) <- names_in_step(d, object$sep)[dm]
  cols <- if (length(d)) predict_columns(d, threads = default_threads(), r = r) else list()
  names(cols) <- interaction_step_names(d, object$sep)
  clash <- intersect(c(names(dummies), names(cols)), names(keep))
  if (length(clash))
    abort("the step would make columns that the data has already: %s", some(clash))
  # one vector per column, filled where it lies, straight into the tibble
  tibble::new_tibble(c(as.list(keep), dummies, cols), nrow = nrow(new_data))
}

tidy_interactions <- function(x) {
  if (isTRUE(x$trained) && !is.null(x$design)) {
    t <- as.data.frame(x$design)
    out <- tibble::tibble(terms = interaction_step_names(x$design, x$sep), order = t$order,
                          i_name = t$i_name, j_name = t$j_name, k_name = t$k_name,
                          score = if (is.null(t$score)) NA_real_ else t$score)
  } else {
    sel <- if (isTRUE(x$trained)) character() else recipes::sel2char(x$terms)
    out <- tibble::tibble(terms = sel, order = NA_integer_, i_name = NA_character_,
                          j_name = NA_character_, k_name = NA_character_, score = NA_real_)
  }
  out$id <- rep(x$id, nrow(out))
  out
}

# dials parameters: the highest order of the products, and how many
# screened interactions to keep.
interaction_order <- function(range = c(2L, 3L), trans = NULL) {
  need("dials", "interaction_order()")
  dials::new_quant_param(type = "integer", range = range, inclusive = c(TRUE, TRUE),
                         trans = trans, label = c(interaction_order = "Interaction order"),
                         finalize = NULL)
}

interactions_kept <- function(range = c(10L, 1000L), trans = NULL) {
  need("dials", "interactions_kept()")
  dials::new_quant_param(type = "integer", range = range, inclusive = c(TRUE, TRUE),
                         trans = trans, label = c(interactions_kept = "Interactions kept"),
                         finalize = NULL)
}
