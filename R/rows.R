# New rows for a design: the one way predict(), the recipe steps, the file
# writer's blocks and block screening read rows. The design's inputs are
# found by name and every other column is ignored, whatever its type or
# position; a factor input is found as its factor's column and coded with
# the levels the design learnt, its dummies named as the design names them.

# list(x, at): a double matrix (or dgCMatrix) and, for each input of d, the
# column of x that holds it (NA for inputs no term uses).
design_rows <- function(d, newdata, arg = "'newdata'", novel = "error") {
  newdata <- as_row(newdata)
  r <- if (is.data.frame(newdata)) {
    frame_inputs(newdata, .subset2(d, "inputs"), .subset2(d, "groups"),
                 .subset2(d, "factors"), used_inputs(d), arg, novel,
                 .subset2(.subset2(d, "coding"), "kinds"),
                 .subset2(.subset2(d, "coding"), "ordered_levels"))
  } else {
    unnamed <- is.null(colnames(newdata))
    x <- as_design(newdata, gsub("'", "", arg))
    list(x = x, at = match_inputs(d, x, unnamed, arg))
  }
  center_rows(r, .subset2(d, "center"), used_inputs(d))
}

# A design made of centred inputs (a fit's) holds their centres and takes
# raw rows: each input it uses is centred as it is read.
center_rows <- function(r, center, used) {
  if (is.null(center)) return(r)
  x <- r$x
  cols <- r$at[used]
  if (is_sparse(x)) {
    x <- as.matrix(x[, cols, drop = FALSE])
    r$at[] <- NA_integer_
    r$at[used] <- seq_along(used)
    cols <- seq_along(used)
  }
  r$x <- native("centerColumns", x, as.integer(cols), as.double(center[used]))
  r
}

# For each input of a design: the data-frame column it comes from (a
# dummy's factor, any other input itself), whether it is a dummy, and the
# level a dummy stands for (its place among its factor's dummies, after the
# reference; NA for the others).
input_sources <- function(inputs, groups, factors) {
  dummy <- if (is.null(groups)) logical(length(inputs)) else groups > 0L
  src <- inputs
  src[dummy] <- names(factors)[groups[dummy]]
  level <- rep(NA_integer_, length(inputs))
  if (any(dummy))
    level[dummy] <- as.integer(stats::ave(which(dummy), groups[dummy], FUN = seq_along)) + 1L
  list(source = src, dummy = dummy, level = level)
}

# The inputs `used` (positions in `inputs`) of the data frame x, as the
# columns of a double matrix in that order; `at` maps every input to its
# column there. `groups` and `factors` say which inputs are dummies of
# which factor (none when NULL); `kinds`, which were dates, date-times or
# time differences (time_kinds()).
frame_inputs <- function(x, inputs, groups, factors, used, arg, novel = "error", kinds = NULL,
                         ordinal = NULL) {
  sources <- input_sources(inputs, groups, factors)
  src <- sources$source
  dummy <- sources$dummy
  want <- unique(src[used])
  nm <- names(x)
  if (is.null(nm)) nm <- character(length(x))
  pos <- match(want, nm)
  if (anyNA(pos))
    abort("%s lacks columns the design needs: %s", arg, some(want[is.na(pos)]))
  twice <- want[want %in% nm[duplicated(nm)]]
  if (length(twice))
    abort("%s has more than one column named %s: which one the design reads would be a guess",
          arg, some(twice))
  n <- nrow(x)
  m <- matrix(0, n, length(used))
  label <- gsub("'", "", arg)
  for (s in seq_along(want)) {
    v <- .subset2(x, pos[s])
    into <- which(src[used] == want[s])
    is_f <- dummy[used[into[1]]]
    text <- (is.factor(v) || is.character(v)) && is.null(dim(v))
    if (is_f) {
      if (!text)
        abort("column '%s' of %s is %s, but it was a factor in the design's data",
              want[s], arg, describe_column(v))
      f <- groups[used[into[1]]]
      m[, into] <- dummy_codes(v, factors[[f]], sources$level[used[into]], want[s], label, novel)
    } else if (want[s] %in% names(ordinal)) {
      # an ordered factor in training: its level numbers, by label
      if (!text)
        abort("column '%s' of %s is %s, but it was an ordered factor in the design's data",
              want[s], arg, describe_column(v))
      m[, into] <- ordered_numbers(v, ordinal[[want[s]]], want[s], label)
    } else {
      if (text)
        abort("column '%s' of %s is %s, but it was numeric in the design's data",
              want[s], arg, describe_column(v))
      was <- if (want[s] %in% names(kinds)) kinds[[want[s]]] else NA_character_
      now <- time_kind(v)
      if (!identical(was, now))
        abort("column '%s' of %s is %s, but it was %s in the design's data: its numbers would be read on another scale",
              want[s], arg, if (is.na(now)) describe_column(v) else now,
              if (is.na(was)) "plain numbers" else was)
      m[, into] <- column_numbers(v, want[s], label)
    }
  }
  dimnames(m) <- list(input_row_names(x), inputs[used])
  at <- rep(NA_integer_, length(inputs))
  at[used] <- seq_along(used)
  list(x = m, at = at)
}
