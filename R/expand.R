expand_order2 <- function(x, classes = column_classes(x),
                          threads = default_threads()) {
  x <- as_design(x)
  classes <- as_classes(classes, ncol(x))
  threads <- as_threads(threads)
  warn_ambiguous_names(colnames(x))
  if (is_sparse(x)) {
    k <- class_counts(classes)
    return(keep_row_names(native("expandSparseOrder2", x, classes, k$p2, k$p3, threads,
                                 many_names(x, classes, 2L)), x))
  }
  # the term kernel of every design; many names are made as they are read
  t <- native("designTerms", unname(classes), 2L, FALSE, FALSE, NULL, NULL, NULL)
  inputs <- if (is.null(colnames(x))) character() else enc_names(colnames(x))
  nm <- native(if (length(t[[1]]) >= lazy_names_from) "lazyTermNames" else "termNames",
               inputs, t[[1]], t[[2]], t[[3]])
  native("expandTerms", x, t[[1]], t[[2]], t[[3]], nm, rownames(x), threads, FALSE)
}

expand_order3 <- function(x, classes = column_classes(x),
                          x2 = expand_order2(x, classes, threads),
                          threads = default_threads()) {
  x <- as_design(x)
  classes <- as_classes(classes, ncol(x))
  threads <- as_threads(threads)
  sparse <- is_sparse(x)
  x2 <- if (sparse) as_dgc(x2, "x2") else as_design(x2, "x2", name = FALSE)
  k <- class_counts(classes)
  t2 <- term_count(classes, 2L)
  if (nrow(x2) != nrow(x) || ncol(x2) != t2)
    abort("'x2' must be the second-order expansion of 'x': %d rows and %.0f columns, not %d and %d",
          nrow(x), t2, nrow(x2), ncol(x2))
  if (!missing(x2)) warn_ambiguous_names(colnames(x))
  keep_row_names(native(if (sparse) "expandSparseOrder3" else "expandToOrder3Threads",
                        x, x2, classes, k$p2, k$p3, threads, many_names(x, classes, 3L)), x)
}

# The names of the terms of one order, made as they are read, when there are
# many; NULL (the expander makes them) when there are few.
many_names <- function(x, classes, order) {
  if (term_count(classes, order) < lazy_names_from) return(NULL)
  t <- native("designTerms", unname(classes), order, FALSE, FALSE, NULL, NULL, NULL)
  these <- if (order == 2L) seq_along(t[[1]]) else which(!is.na(t[[3]]))
  inputs <- if (is.null(colnames(x))) character() else enc_names(colnames(x))
  native("lazyTermNames", inputs, t[[1]][these], t[[2]][these], t[[3]][these])
}

expand_interactions <- function(x, order = 2L, main = TRUE,
                                interaction_only = FALSE, columns = NULL, with = NULL,
                                drop_constant = FALSE,
                                threads = default_threads()) {
  threads <- as_threads(threads)
  x <- as_design(x, factors = NULL)
  warn_ambiguous_names(colnames(x))
  d <- make_design(x, order, main, interaction_only, columns, with, drop_constant,
                   check_names = FALSE, threads = threads)
  build(d, x, seq_len(ncol(x)), threads)
}

# The input's row names on an expansion (the entry points leave them out).
keep_row_names <- function(m, x) {
  rn <- if (is_sparse(x)) x@Dimnames[[1]] else rownames(x)
  if (is.null(rn)) return(m)
  if (is_sparse(m)) m@Dimnames[[1]] <- rn else rownames(m) <- rn
  m
}
