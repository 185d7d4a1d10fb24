expand_order2 <- function(x, classes = column_classes(x),
                          threads = default_threads()) {
  x <- as_design(x)
  classes <- as_classes(classes)
  k <- class_counts(classes)
  entry <- if (is_sparse(x)) "expandSparseOrder2" else "expandToOrder2Threads"
  native(entry, x, classes, k$p2, k$p3, as_threads(threads))
}

expand_order3 <- function(x, classes = column_classes(x),
                          x2 = expand_order2(x, classes, threads),
                          threads = default_threads()) {
  x <- as_design(x)
  classes <- as_classes(classes)
  sparse <- is_sparse(x)
  x2 <- if (sparse) as_dgc(x2, "x2") else as_design(x2, "x2", name = FALSE)
  k <- class_counts(classes)
  entry <- if (sparse) "expandSparseOrder3" else "expandToOrder3Threads"
  native(entry, x, x2, classes, k$p2, k$p3, as_threads(threads))
}

expand_interactions <- function(x, order = 2L, main = TRUE,
                                interaction_only = FALSE,
                                threads = default_threads()) {
  order <- as_order(order)
  for (flag in c("main", "interaction_only")) {
    v <- get(flag)
    if (!is.logical(v) || length(v) != 1L || is.na(v))
      stop(sprintf("'%s' must be TRUE or FALSE", flag), call. = FALSE)
  }
  x <- as_design(x)
  threads <- as_threads(threads)
  # Passing every column as binary leaves out all squares and cubes.
  classes <- if (interaction_only) rep(2L, ncol(x)) else column_classes(x)
  k <- class_counts(classes)
  if (!is_sparse(x))
    return(native("expandInteractions", x, classes, k$p2, k$p3,
                  order, main, threads))
  x2 <- native("expandSparseOrder2", x, classes, k$p2, k$p3, threads)
  # as for dense results, row names are not carried over
  if (main) x@Dimnames[1] <- list(NULL)
  parts <- list(if (main) x, x2,
                if (order == 3) native("expandSparseOrder3", x, x2, classes,
                                       k$p2, k$p3, threads))
  parts <- parts[!vapply(parts, is.null, logical(1))]
  out <- if (length(parts) == 1L) parts[[1]] else do.call(cbind, parts)
  attr(out, "order") <- rep(c(1L, 2L, 3L)[c(main, TRUE, order == 3)],
                            vapply(parts, ncol, integer(1)))
  out
}
