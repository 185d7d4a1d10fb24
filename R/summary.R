# Column summaries: what a column's class depends on (its distinct values
# under == up to three, its NA/NaN entries up to three, each a value of its
# own), for one block of rows. Summaries of blocks merge with c() into the
# summary of the rows stacked, so a design can be learnt from data that is
# never in one place.

#
# A factor or character column is summarised by its levels instead: those
# of levels() for a factor, the sorted distinct values of a character
# column. Merged, a factor's levels are the union in the order first seen
# (as rbind() of the blocks gives them) and a character column's the sorted
# union (as factor() of the stacked column gives them).
#
# With `response`, that column is left out of the summary, which records its
# sum and sum of squares instead. Every summary records the row count of
# each block it merges, in block order, for expand_to_file(rows = ).
column_summary <- function(x, response = NULL) {
  if (is_block_list(x)) return(blocks_summary(x, response))
  resp <- NULL
  if (!is.null(response)) {
    split <- split_response(x, response)
    x <- split$x
    y <- split$y
    resp <- list(name = response, sum = sum(y), sumsq = sum(y * y))
  }
  levels <- NULL
  if (is.data.frame(x)) {
    fac <- vapply(x, function(v) (is.factor(v) || is.character(v)) && is.null(dim(v)), logical(1))
    if (any(fac)) {
      levels <- lapply(x[fac], function(v) {
        l <- if (is.factor(v)) levels(v) else sort(unique(v[!is.na(v)]))
        structure(l, kind = if (is.factor(v)) "factor" else "character")
      })
      x[fac] <- rep(list(numeric(nrow(x))), sum(fac))
    }
  }
  x <- as_design(x)
  n <- nrow(x)
  s <- if (is_sparse(x)) sparse_summary(x) else native("columnSummary", x)
  out <- new_summary(if (is.null(colnames(x))) character() else colnames(x),
                     as.double(n), s[[1]], s[[2]], s[[3]], levels, as.double(n), resp)
  out$sums <- column_sums(x)
  if (!is.null(levels)) out$sums[names(x) %in% names(levels) | colnames(x) %in% names(levels)] <- NA
  out
}

# Column sums, for the means that screening over blocks centres on.
column_sums <- function(x) {
  if (!is_sparse(x)) return(unname(colSums(x)))
  vapply(seq_len(ncol(x)), function(c) sum(x@x[x@p[c] + seq_len(x@p[c + 1L] - x@p[c])]), 0)
}

new_summary <- function(names, rows, values, nvalues, nans, levels = NULL,
                        block_rows = rows, response = NULL) {
  structure(list(names = names, rows = rows, values = values,
                 nvalues = nvalues, nans = nans, levels = levels,
                 block_rows = block_rows, response = response),
            class = "tessary_summary")
}

# A block's response column taken out: the rest of the block and the
# response as numbers.
split_response <- function(x, response, what = "'x'") {
  if (!is.character(response) || length(response) != 1L || is.na(response))
    abort("'response' must be one column name")
  nm <- colnames(x)
  at <- which(nm == response)
  if (length(at) != 1L)
    abort("%s has %s column named '%s'", what, if (length(at)) "more than one" else "no", response)
  y <- if (is.data.frame(x)) x[[at]] else x[, at]
  if (is.factor(y) || !(is.numeric(y) || is.logical(y)))
    abort("the response '%s' of %s must be numeric", response, what)
  list(x = if (is.data.frame(x)) x[-at] else x[, -at, drop = FALSE], y = as.double(y))
}

# Levels of two summaries' factor columns, merged.
merge_levels <- function(a, b, names, block) {
  if (is.null(a$levels) && is.null(b$levels)) return(NULL)
  fa <- names(a$levels)
  fb <- names(b$levels)
  odd <- setdiff(union(fa, fb), intersect(fa, fb))
  if (length(odd)) {
    bad <- odd[1]
    abort("block %d has column '%s' as %s where block 1 has it as %s", block, bad,
          if (bad %in% fb) "a factor" else "numbers", if (bad %in% fa) "a factor" else "numbers")
  }
  out <- lapply(fa, function(f) {
    la <- a$levels[[f]]
    lb <- b$levels[[f]]
    if (identical(attr(la, "kind"), "character") && identical(attr(lb, "kind"), "character"))
      structure(sort(union(la, lb)), kind = "character")
    else structure(union(la, lb), kind = "factor")
  })
  names(out) <- fa
  out
}

# Stored values of each column, with one implicit zero where a column has
# fewer entries than rows.
sparse_summary <- function(x) native("sparseColumnSummary", x)

c.tessary_summary <- function(...) {
  parts <- list(...)
  for (k in seq_along(parts))
    if (!inherits(parts[[k]], "tessary_summary"))
      abort("argument %d is not a column summary: make one with column_summary()", k)
  Reduce(function(a, b) merge_summaries(a, b[[1]], b[[2]]),
         Map(list, parts[-1], seq_along(parts)[-1]), parts[[1]])
}

merge_summaries <- function(a, b, block) {
  if (!identical(length(a$names), length(b$names)))
    abort("block %d has %d columns but block 1 has %d", block,
          length(b$names), length(a$names))
  bad <- which(a$names != b$names)
  if (length(bad))
    abort("block %d has column '%s' where block 1 has '%s' (column %d): blocks must have the same columns in the same order",
          block, b$names[bad[1]], a$names[bad[1]], bad[1])
  p <- length(a$names)
  # b's values that a lacks (values within one summary are distinct already)
  fresh <- !is.na(b$values)
  for (r in 1:3) for (q in 1:3)
    fresh[r, ] <- fresh[r, ] & !((b$values[r, ] == a$values[q, ]) %in% TRUE)
  both <- rbind(a$values, ifelse(fresh, b$values, NA_real_))
  # per column, the known values first, then at most three kept
  o <- order(col(both), is.na(both), row(both))
  both <- matrix(both[o], 6L)[1:3, , drop = FALSE]
  if (!identical(a$response$name, b$response$name))
    abort("block %d has the response %s where block 1 has %s", block,
          if (is.null(b$response)) "none" else sprintf("'%s'", b$response$name),
          if (is.null(a$response)) "none" else sprintf("'%s'", a$response$name))
  resp <- if (!is.null(a$response))
    list(name = a$response$name, sum = a$response$sum + b$response$sum,
         sumsq = a$response$sumsq + b$response$sumsq)
  out <- new_summary(a$names, a$rows + b$rows, both,
                     as.integer(colSums(!is.na(both))),
                     as.integer(pmin(3L, a$nans + b$nans)),
                     merge_levels(a, b, a$names, block),
                     c(a$block_rows, b$block_rows), resp)
  if (!is.null(a$sums) && !is.null(b$sums)) out$sums <- a$sums + b$sums
  out
}

# A summary as a design's inputs: numeric columns as they are, each factor
# column as the dummies of its levels after the first.
summary_inputs <- function(s) {
  cls <- summary_classes(s)
  bin_values <- function(c) if (cls[[c]] == 2L) s$values[1:2, c] else c(NA_real_, NA_real_)
  if (is.null(s$levels))
    return(list(inputs = s$names, classes = cls,
                values = vapply(seq_along(cls), bin_values, numeric(2))))
  values <- matrix(NA_real_, 2L, 0L)
  inputs <- character()
  classes <- integer()
  for (c in seq_along(s$names)) {
    lev <- s$levels[[s$names[c]]]
    if (is.null(lev)) {
      inputs <- c(inputs, s$names[c])
      classes <- c(classes, cls[[c]])
      values <- cbind(values, bin_values(c))
      next
    }
    if (length(lev) < 2L)
      abort("column '%s' of the blocks is a factor of one level: it has nothing to contrast",
            s$names[c])
    inputs <- c(inputs, paste0(s$names[c], lev[-1L]))
    classes <- c(classes, rep(2L, length(lev) - 1L))
    values <- cbind(values, matrix(NA_real_, 2L, length(lev) - 1L))
  }
  factors <- lapply(s$levels, as.vector)
  names(classes) <- inputs
  list(inputs = inputs, classes = classes, factors = factors,
       groups = factor_groups(inputs, factors), values = unname(values))
}

summary_classes <- function(s) {
  k <- s$nvalues + s$nans
  cls <- ifelse(k >= 3L, 3L, ifelse(k == 2L, 2L, 1L))
  names(cls) <- s$names
  cls
}

print.tessary_summary <- function(x, ...) {
  cls <- summary_classes(x)
  cat(sprintf("<tessary_summary> %s rows, %d columns: %d constant, %d binary, %d multi-valued\n",
              format(x$rows, big.mark = ",", scientific = FALSE), length(cls),
              sum(cls == 1L), sum(cls == 2L), sum(cls == 3L)))
  invisible(x)
}

is_summary <- function(x) inherits(x, "tessary_summary")
