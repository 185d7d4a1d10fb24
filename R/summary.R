# Column summaries: what a column's class depends on (its distinct values
# under == up to three, its NA/NaN entries up to three, each a value of its
# own), for one block of rows. Summaries of blocks merge with c() into the
# summary of the rows stacked, so a design can be learnt from data that is
# never in one place.

#
# A factor or character column is summarised by its levels instead, with
# the count of rows at each: those of levels() for a factor, the distinct
# values of a character column in the order they appear. The summaries of
# blocks merge as rbind() of the blocks stacks them: where the first block
# has a factor, the stacked column is a factor whose levels are the union
# in the order first seen; otherwise it is text, whose levels are its sorted
# values (as factor() of the stacked column gives them). A logical column
# that is NA throughout (what read.csv() makes of an empty text column) is
# recorded as "empty": stacked with text it is text, with numbers numbers.
#
# With `response`, that column is left out of the summary, which records its
# sum and sum of squares instead. Every summary records the row count of
# each block it merges, in block order, for expand_to_file(rows = ).
column_summary <- function(x, response = NULL, progress = TRUE) {
  if (is_block_list(x)) return(blocks_summary(x, response, block_progress(length(x), progress)))
  resp <- NULL
  if (!is.null(response)) {
    split <- split_response(x, response)
    x <- split$x
    y <- split$y
    resp <- list(name = response, sum = sum(y), sumsq = sum(y * y))
  }
  levels <- NULL
  ordinal <- NULL
  kinds <- NULL
  if (is.data.frame(x)) {
    # dates, date-times and time differences are their numbers, and each
    # block must bring such a column as the same kind (time_kinds())
    kinds <- time_kinds(unclass(x))
    # an ordered factor is the number of its level, as a design reads it
    ord <- vapply(x, function(v) is.ordered(v) && is.null(dim(v)), NA)
    ordinal <- if (any(ord)) lapply(x[ord], levels)
    x[ord] <- lapply(x[ord], function(v) as.double(as.integer(v)))
    fac <- vapply(x, function(v) (is.factor(v) || is.character(v)) && is.null(dim(v)), logical(1))
    empty <- nrow(x) > 0L & vapply(x, empty_column, logical(1))
    if (any(fac | empty)) {
      levels <- lapply(x[fac | empty], function(v) {
        if (!is.factor(v) && !is.character(v))
          return(structure(character(), kind = "empty", counts = numeric()))
        l <- if (is.factor(v)) levels(v) else unique(v[!is.na(v)])
        structure(l, kind = if (is.factor(v)) "factor" else "character",
                  counts = as.double(tabulate(match(as.character(v), l), length(l))))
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
  if (!is.null(levels)) out$sums[colnames(x) %in% names(text_levels(out))] <- NA
  out$ordered <- ordinal
  if (length(kinds)) out$kinds <- kinds
  out
}

# A logical column that is NA throughout: what read.csv() makes of a column
# of empty text.
empty_column <- function(v) is.logical(v) && is.null(dim(v)) && all(is.na(v))

# What a summary's levels entry records: "factor", "character" or "empty"
# ("factor" for summaries from before the kinds were recorded).
level_kind <- function(v) {
  k <- attr(v, "kind")
  if (is.null(k)) "factor" else k
}

# The text columns of a summary and their levels as the stacked column's
# factor() has them (a character column's sorted), with "counts" of rows.
text_levels <- function(s) {
  l <- s$levels
  if (is.null(l)) return(list())
  kind <- vapply(l, level_kind, "")
  l <- l[kind != "empty"]
  kind <- kind[kind != "empty"]
  for (c in which(kind == "character")) {
    v <- l[[c]]
    o <- match(text_order(v), v)
    l[[c]] <- structure(v[o], kind = "character", counts = attr(v, "counts")[o])
  }
  l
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

# Levels of two summaries' text columns, merged as rbind() of the blocks
# stacks them (see column_summary()); counts add up by level.
merge_levels <- function(a, b, names, block) {
  if (is.null(a$levels) && is.null(b$levels)) return(NULL)
  kind <- function(s, f) {
    v <- s$levels[[f]]
    if (is.null(v)) "numeric" else level_kind(v)
  }
  out <- list()
  for (f in union(names(a$levels), names(b$levels))) {
    ka <- kind(a, f)
    kb <- kind(b, f)
    text <- c(ka, kb) %in% c("factor", "character")
    if (any(text) && any(c(ka, kb) == "numeric")) {
      as <- function(k) if (k == "factor") "a factor" else if (k == "character") "text" else "numbers"
      abort("block %d has column '%s' as %s where block 1 has it as %s", block, f, as(kb), as(ka))
    }
    if ("numeric" %in% c(ka, kb)) next   # numbers beside an empty column
    la <- a$levels[[f]]
    lb <- b$levels[[f]]
    lev <- union(as.vector(la), as.vector(lb))
    counts <- function(l) {
      n <- attr(l, "counts")[match(lev, l)]
      if (is.null(n)) n <- rep(NA_real_, length(lev))
      n[is.na(n) & !lev %in% l] <- 0
      n
    }
    k <- if (ka == "factor") "factor" else if (all(c(ka, kb) == "empty")) "empty" else "character"
    n <- counts(la) + counts(lb)
    # stacked as text, a factor's unused levels are gone
    seen <- if (k == "character") n > 0 else TRUE
    out[[f]] <- structure(lev[seen], kind = k, counts = n[seen])
  }
  if (!length(out)) return(NULL)
  out[intersect(names, names(out))]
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
  # ordered factors are their level numbers: every block's by the same levels
  for (v in intersect(names(a$ordered), names(b$ordered)))
    if (!identical(a$ordered[[v]], b$ordered[[v]]))
      abort("block %d has the ordered factor '%s' with levels other than block 1's: give every block the same levels",
            block, v)
  out$ordered <- c(a$ordered, b$ordered[setdiff(names(b$ordered), names(a$ordered))])
  # a date, date-time or time difference in one block is one in every
  # block that has rows (a block of none says nothing of its columns)
  if (a$rows > 0 && b$rows > 0) {
    for (v in union(names(a$kinds), names(b$kinds))) {
      ka <- if (v %in% names(a$kinds)) a$kinds[[v]] else "plain numbers"
      kb <- if (v %in% names(b$kinds)) b$kinds[[v]] else "plain numbers"
      if (!identical(ka, kb))
        abort("block %d has the column '%s' as %s where block 1 has it as %s: its numbers would be read on another scale",
              block, v, kb, ka)
    }
  }
  kinds <- if (a$rows > 0) a$kinds else b$kinds
  out$kinds <- if (length(kinds)) kinds
  out
}

# What a design made from a summary records of its columns' coding: the
# ordered factors and their levels, and the kinds of its date, date-time
# and time-difference columns (NULL for none).
summary_coding <- function(s) {
  out <- if (length(s$ordered)) list(ordered = names(s$ordered), ordered_levels = s$ordered)
  if (length(s$kinds)) out$kinds <- s$kinds
  out
}

# A summary as a design's inputs: numeric columns as they are, each factor
# column as the dummies of its levels after the first.
summary_inputs <- function(s) {
  cls <- summary_classes(s)
  tl <- text_levels(s)
  levels <- lapply(s$names, function(v) tl[[v]])
  for (c in which(!vapply(levels, is.null, logical(1))))
    if (length(levels[[c]]) < 2L)
      abort("column '%s' of the blocks is a factor of one level: it has nothing to contrast",
            s$names[c])
  text <- !vapply(levels, is.null, logical(1))
  check_identifiers(s$names[text], lengths(levels[text]), s$rows, "the blocks")
  lay <- input_layout(s$names, levels, "the blocks")
  numeric_in <- is.na(lay$level)
  classes <- dummies_binary(as.integer(cls[lay$source]), lay$groups)
  values <- matrix(NA_real_, 2L, length(lay$inputs))
  bin <- numeric_in & classes == 2L
  values[, bin] <- s$values[1:2, lay$source[bin]]
  names(classes) <- lay$inputs
  list(inputs = lay$inputs, classes = classes,
       factors = if (length(lay$factors)) lay$factors,
       groups = if (length(lay$factors)) lay$groups, values = unname(values),
       source = lay$source, level = lay$level)
}

# Classes of a summary's columns; a text column is binary (its dummies are
# never squared) once it has two levels, constant with one.
summary_classes <- function(s) {
  k <- s$nvalues + s$nans
  cls <- ifelse(k >= 3L, 3L, ifelse(k == 2L, 2L, 1L))
  tl <- text_levels(s)
  at <- match(names(tl), s$names)
  cls[at] <- ifelse(lengths(tl) >= 2L, 2L, 1L)
  names(cls) <- s$names
  cls
}

print.tessary_summary <- function(x, ...) {
  cls <- summary_classes(x)
  text <- x$names %in% names(text_levels(x))
  num <- cls[!text]
  cat(sprintf("<tessary_summary> %s rows, %d columns: %d constant, %d binary, %d multi-valued%s\n",
              format(x$rows, big.mark = ",", scientific = FALSE), length(cls),
              sum(num == 1L), sum(num == 2L), sum(num == 3L),
              if (any(text)) sprintf(", %d text (%s levels)", sum(text),
                                     paste(lengths(text_levels(x)), collapse = ", ")) else ""))
  invisible(x)
}

is_summary <- function(x) inherits(x, "tessary_summary")
