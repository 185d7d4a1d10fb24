# Screening: the interaction terms of a design ranked by the absolute
# correlation of their columns with a response, without building them; the
# result is a design of the main effects and the best `keep` terms.

screen_interactions <- function(x, y, keep = 1000L, order = 2L, main = TRUE,
                                interaction_only = FALSE, columns = NULL,
                                with = NULL, drop_constant = FALSE,
                                center = TRUE, threads = default_threads()) {
  threads <- as_threads(threads)
  x <- as_design(x, factors = NULL)
  order <- as_order(order)
  as_flag(main, "main")
  as_flag(interaction_only, "interaction_only")
  as_flag(drop_constant, "drop_constant")
  as_flag(center, "center")
  keep <- as_keep(keep)
  y <- as_response(y, nrow(x))
  inputs <- colnames(x)
  if (is.null(inputs)) inputs <- character()
  check_input_names(inputs)
  warn_ambiguous_names(inputs)
  sparse <- is_sparse(x)
  classes <- native(if (sparse) "checkColsBinarySparse" else "checkColsBinary", x)
  factors <- attr(x, "factors")
  groups <- attr(x, "groups")
  classes[groups > 0L] <- 2L
  names(classes) <- inputs
  use <- column_mask(columns, inputs, "columns", factors)
  wm <- column_mask(with, inputs, "with", factors)
  # products of two dummies of one factor are 0 on every row and score 0:
  # screen enough more to keep `keep` others
  extra <- same_factor_bound(groups, length(inputs), order)
  r <- native(if (sparse) "screenSparseTerms" else "screenTerms", x, y, unname(classes),
              order, interaction_only, use, wm, drop_constant, keep + extra, threads, center)
  if (extra > 0) {
    names(r) <- c("i", "j", "k", "score")
    ok <- !same_factor(r[1:3], groups)
    ok[ok] <- rank(-r$score[ok], ties.method = "first") <= keep   # best first, then design order
    r <- lapply(r, `[`, ok)
  }
  p <- if (main) length(inputs) else 0L
  terms <- list(i = c(seq_len(p), r[[1]]), j = c(rep(NA_integer_, p), r[[2]]),
                k = c(rep(NA_integer_, p), r[[3]]))
  new_design(inputs, classes,
             list(order = order, main = main, interaction_only = interaction_only,
                  columns = if (!is.null(use)) inputs[use],
                  with = if (!is.null(wm)) inputs[wm],
                  drop_constant = drop_constant, keep = keep, center = center),
             terms, full = FALSE, score = c(rep(NA_real_, p), r[[4]]),
             factors = factors, groups = groups,
             values = binary_values(x, unname(classes), groups))
}

# At most how many candidates hold two dummies of one factor.
same_factor_bound <- function(groups, p, order) {
  if (is.null(groups) || !any(groups > 0L)) return(0)
  m <- tabulate(groups[groups > 0L])
  pairs <- sum(choose(m, 2))
  pairs + if (order == 3L) pairs * p else 0
}

as_keep <- function(keep) {
  if (!is.numeric(keep) || is.object(keep) || length(keep) != 1L || is.na(keep) ||
      keep < 0 || (is.finite(keep) && keep != round(keep)))
    abort("'keep' must be one count of terms to keep, 0 or more (Inf for all)")
  as.double(keep)
}

as_response <- function(y, n) {
  if (is.factor(y))
    abort("'y' is a factor; screening needs a numeric response (a 0/1 response is fine: as.integer(y) - 1)")
  if (is.data.frame(y) || is.list(y) || !(is.numeric(y) || is.logical(y)) ||
      is.object(y) && !is.numeric(unclass(y)))
    abort("'y' must be a numeric or logical vector")
  if (is.matrix(y) && ncol(y) != 1L) abort("'y' must be one response: a vector, not a matrix of %d columns", ncol(y))
  if (length(y) != n)
    abort("'y' has %d values but 'x' has %d rows", length(y), n)
  if (n < 2L)
    abort("screening needs at least two rows to correlate over; 'x' has %d", n)
  y <- as.double(y)
  bad <- which(!is.finite(y))
  if (length(bad))
    abort("'y' holds NA, NaN or infinite values (first at element %d)", bad[1])
  if (all(y == y[1L]))
    abort("'y' is constant: it has no correlation to screen by")
  y
}
