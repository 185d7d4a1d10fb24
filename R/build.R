# Building a design's columns on rows: the one flow of predict(),
# expand_interactions(), the recipe steps and the file writer's blocks.

# The one flow every expansion goes through: the design's terms built on
# the rows of x, whose column at[c] holds the design's input c.
build <- function(d, x, at, threads) {
  t <- .subset2(d, "terms")
  nm <- .subset2(d, "names")
  i <- at[t$i]
  j <- at[t$j]
  k <- at[t$k]
  if (!is_sparse(x))
    return(native("expandTerms", x, i, j, k, nm, rownames(x), threads, TRUE))
  out <- if (isTRUE(.subset2(d, "full")) && length(nm)) sparse_full(d, x, at, threads)
         else native("expandSparseTerms", x, i, j, k, nm, threads)
  out@Dimnames <- list(x@Dimnames[[1]], if (length(nm)) nm)
  attr(out, "order") <- term_orders(t)
  out
}

# A whole design on sparse rows: the row walks of the full expansions, which
# cost the products that exist rather than the factors' entries per term.
sparse_full <- function(d, x, at, threads) {
  o <- .subset2(d, "options")
  if (!identical(at, seq_len(ncol(x)))) x <- dgc_columns(x, at)
  cls <- if (o$interaction_only) rep(2L, ncol(x)) else unname(.subset2(d, "classes"))
  k <- class_counts(cls)
  native("expandSparseFull", x, cls, k$p2, k$p3, o$order, o$main, threads)
}

# Columns of a dgCMatrix, slot by slot (Matrix's `[` goes through CHOLMOD,
# which refuses matrices of 2^31 - 1 rows).
dgc_columns <- function(x, cols) {
  p <- x@p
  from <- p[cols] + 1
  len <- p[cols + 1L] - p[cols]
  take <- sequence(len, from)
  out <- x
  out@i <- x@i[take]
  out@x <- x@x[take]
  out@p <- c(0L, as.integer(cumsum(len)))
  out@Dim <- c(x@Dim[1L], length(cols))
  out@Dimnames <- list(x@Dimnames[[1]], x@Dimnames[[2]][cols])
  out
}

# The design's columns of newdata as a list of vectors, one per term, for a
# tibble: the same flow as predict(); the vectors are views of one block,
# so that thousands of columns cost one allocation.
predict_columns <- function(d, newdata, threads = default_threads(),
                            r = design_rows(d, newdata)) {
  x <- r$x
  at <- r$at
  warn_new_values(d, x, at)
  if (is_sparse(x)) x <- as.matrix(x)
  t <- .subset2(d, "terms")
  native("expandTermsList", x, at[t$i], at[t$j], at[t$k], as_threads(threads))
}
