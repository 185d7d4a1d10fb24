# Normalising what users pass: every wrapper works on a double matrix or a
# dgCMatrix with column names.


# The design a wrapper works on: a double matrix or a dgCMatrix, always with
# column names (V1 ... Vp when it has none, as as.data.frame() names them).
# Integer and logical matrices, dense Matrix classes and data frames of
# numeric columns are converted; anything else is refused here with a
# message that names the argument. `name = FALSE` leaves the names alone
# (for x2, whose names are never read: naming it would copy it).
#
# `factors` says what to do with factor and character columns of a data
# frame: FALSE refuses them (the plain expanders, whose classes are one per
# column), NULL codes them with the levels they show. A coded frame carries
# its levels in the attribute "factors" and its inputs' factors in "groups".
# New rows for a design are read by design_rows() instead.
as_design <- function(x, arg = "x", name = TRUE, factors = FALSE) {
  if (is_sparse(x)) {
    x <- as_dgc(x, arg)
  } else if (is.data.frame(x)) {
    x <- frame_to_matrix(x, arg, factors)
  } else if (isS4(x) && methods::is(x, "Matrix")) {
    x <- as.matrix(x)
    storage.mode(x) <- "double"
  } else if (is.matrix(x)) {
    if (is.integer(x) || is.logical(x)) {
      storage.mode(x) <- "double"
    } else if (!is.double(x)) {
      abort("'%s' must be a numeric matrix, not of type '%s'", arg, typeof(x))
    }
  } else {
    abort("'%s' must be a matrix, a data frame or a dgCMatrix", arg)
  }
  if (name && ncol(x) > 0 && is.null(colnames(x)))
    colnames(x) <- paste0("V", seq_len(ncol(x)))
  x
}

is_sparse <- function(x) isS4(x) && methods::is(x, "sparseMatrix")

as_dgc <- function(x, arg) {
  if (!methods::is(x, "dgCMatrix")) {
    x <- tryCatch(methods::as(methods::as(methods::as(x, "CsparseMatrix"),
                                          "generalMatrix"), "dMatrix"),
                  error = function(e) NULL)
    if (!methods::is(x, "dgCMatrix"))
      abort("'%s': this sparse matrix class cannot be turned into a dgCMatrix", arg)
  }
  x
}

# Row names the results carry over, as model.matrix() does: a matrix's row
# names, and a data frame's unless they are the automatic 1..n.
input_row_names <- function(x) {
  if (is.data.frame(x)) {
    if (.row_names_info(x) > 0L) return(as.character(row.names(x)))
    return(NULL)
  }
  if (is_sparse(x)) return(x@Dimnames[[1]])
  rownames(x)
}

# Data-frame columns as numbers. Plain numeric, integer and logical columns
# are taken as they are; a classed column (Date, POSIXct, integer64, ...) by
# its class's own as.double() method (column_numbers()); factors, text and
# anything that does not convert to one number per row are refused by name
# unless `factors` is NULL, when factor and character columns are coded as
# the dummies of the levels they show (input_layout() names them).
frame_to_matrix <- function(x, arg, factors = FALSE) {
  cols <- unclass(x)
  nm <- names(x)
  n <- nrow(x)
  # an ordered factor is the number of its level (ordered_numbers()), a
  # factor or text column is coded as dummies
  ordinal <- !isFALSE(factors) & vapply(cols, function(v) is.ordered(v) && is.null(dim(v)), NA)
  coded <- !isFALSE(factors) & !ordinal &
    vapply(cols, function(v) (is.factor(v) || is.character(v)) && is.null(dim(v)), logical(1))
  numbers <- function(c) if (ordinal[c]) ordered_numbers(cols[[c]], levels(cols[[c]]), nm[c], arg)
                         else column_numbers(cols[[c]], nm[c], arg)
  if (!any(coded)) {
    m <- matrix(0, n, length(cols))
    for (c in seq_along(cols)) m[, c] <- numbers(c)
    dimnames(m) <- list(input_row_names(x), nm)
    attr(m, "coding") <- frame_coding(x, coded)
    return(m)
  }
  levels <- vector("list", length(cols))
  levels[coded] <- lapply(which(coded), function(c) factor_levels(cols[[c]], nm[c], arg))
  check_identifiers(nm[coded], vapply(cols[coded], function(v) length(unique(v[!is.na(v)])), 1),
                    n, arg)
  lay <- input_layout(nm, levels, arg)
  m <- matrix(0, n, length(lay$inputs))
  for (c in seq_along(cols)) {
    into <- which(lay$source == c)
    if (coded[c]) {
      m[, into] <- dummy_codes(cols[[c]], levels[[c]], lay$level[into], nm[c], arg, "error")
    } else {
      m[, into] <- numbers(c)
    }
  }
  dimnames(m) <- list(input_row_names(x), lay$inputs)
  attr(m, "factors") <- lay$factors
  attr(m, "groups") <- lay$groups
  attr(m, "coding") <- frame_coding(x, coded)
  m
}

# How a data frame's columns were coded, for formula(): its logical
# columns and, where factors are coded, its ordered factors (NULL when
# there is nothing to record).
frame_coding <- function(x, coded) {
  cols <- unclass(x)
  nm <- names(x)
  logical_cols <- nm[vapply(cols, function(v) is.logical(v) && is.null(dim(v)), logical(1))]
  kinds <- time_kinds(cols)
  ordinal <- vapply(cols, function(v) is.ordered(v) && is.null(dim(v)), NA)
  out <- if (any(coded) || any(ordinal))
    list(logical = logical_cols, ordered = nm[ordinal])
  else if (length(logical_cols)) list(logical = logical_cols)
  if (length(kinds)) out$kinds <- kinds
  if (any(ordinal)) out$ordered_levels <- stats::setNames(lapply(cols[ordinal], levels), nm[ordinal])
  out
}

# An ordered factor as the numbers of its levels, 1 for the lowest, by
# the levels `lev` a design learnt (new rows' levels are matched by name,
# so a factor that lacks some levels, or is a plain factor or text of the
# same labels, reads the same). A label not among them is an error naming
# it. A score of k ordered levels is one input, which the lasso's main
# effect takes as a trend and whose products with other inputs are the
# candidates, where k - 1 treatment dummies of one score each gave
# products of single levels, many of them stand-ins for main effects.
ordered_numbers <- function(v, lev, name, arg) {
  code <- match(as.character(v), lev)
  fresh <- !is.na(v) & is.na(code)
  if (any(fresh))
    abort("column '%s' of '%s' holds %s, which %s not among the levels of the ordered factor the design learnt (%s)",
          name, arg, some(as.character(v)[fresh]),
          if (length(unique(as.character(v)[fresh])) > 1L) "are" else "is", some(lev))
  as.double(code)
}

# Dates, date-times and time differences are taken as their numbers (days,
# seconds, the difference's units), as model.matrix() takes them, and new
# rows must bring each such column as the same kind: a plain number read
# where a Date was learnt, or a Date where a number was, would be off by
# the scale of the other. The kind of each such column of a frame's, by
# name.
time_kinds <- function(cols) {
  k <- vapply(cols, time_kind, "")
  k[!is.na(k)]
}

time_kind <- function(v) {
  if (!is.null(dim(v))) return(NA_character_)
  if (inherits(v, "Date")) return("a Date column")
  if (inherits(v, "POSIXct")) return("a date-time (POSIXct) column")
  if (inherits(v, "difftime")) return(sprintf("a time difference in %s", units(v)))
  NA_character_
}

# One data-frame column as doubles, or an error naming it. A classed
# column is read by its class's as.double() method, whose package is
# loaded first where the class's storage is not its value (a fresh worker
# or a session that read the data with readRDS() has not loaded it, and the
# default method would give the raw bits).
column_numbers <- function(v, name, arg) {
  refuse <- function() {
    hint <- if (is.factor(v) || is.character(v))
      "; expand_interactions(), interaction_design() and screen_interactions() code factors, the plain expanders do not"
    else if (!is.null(dim(v))) ": give each of its columns a column of its own" else ""
    abort("column '%s' of '%s' is %s, not numeric: tessary multiplies numeric columns%s",
          name, arg, describe_column(v), hint)
  }
  if (!is.null(dim(v)) || is.factor(v) || is.character(v) || is.list(v) ||
      !(is.double(v) || is.integer(v) || is.logical(v)))
    refuse()
  if (!is.object(v)) return(v)
  reader <- class_readers[intersect(class(v), names(class_readers))]
  for (pkg in reader)
    if (!requireNamespace(pkg, quietly = TRUE))
      abort("column '%s' of '%s' is of class '%s', whose values only the package '%s' can read: install.packages(\"%s\")",
            name, arg, class(v)[1], pkg, pkg, .kind = "dependency")
  d <- tryCatch(as.double(v), error = function(e) NULL, warning = function(w) NULL)
  if (!is.double(d) || length(d) != length(v) || is.object(d)) refuse()
  d
}

# The inputs of a frame whose columns `names` carry `levels` (NULL for a
# numeric column, the levels of a factor column): each numeric column as
# itself, each factor column in its place as the dummies of its levels after
# the first, named as model.matrix() names them, factor and level pasted.
# A dummy whose name is already another input's (a numeric `colorred` beside
# the factor `color` with level "red", or `V12` of the factor `V1` beside a
# column `V12`) gets ".1", ".2", ... appended, the first free one in column
# order, and a message says so once; the data's own names never change.
# Per input: `source` (its column), `level` (the level a dummy stands for,
# NA for a numeric input) and `groups` (the number of its factor, 0 for
# none); `factors` is the list of levels by factor name.
input_layout <- function(names, levels, arg = "x") {
  is_f <- !vapply(levels, is.null, logical(1))
  len <- ifelse(is_f, pmax(lengths(levels) - 1L, 0L), 1L)
  check_layout_size(names, len, is_f, arg)
  source <- rep(seq_along(names), len)
  level <- unlist(lapply(seq_along(names), function(c)
    if (is_f[c]) seq_len(len[c]) + 1L else NA_integer_), use.names = FALSE)
  inputs <- unlist(lapply(seq_along(names), function(c)
    if (is_f[c]) paste0(names[c], levels[[c]][-1L]) else names[c]), use.names = FALSE)
  if (is.null(inputs)) inputs <- character()
  if (is.null(level)) level <- integer()
  dummy <- !is.na(level)
  clash <- which(dummy & (inputs %in% inputs[!dummy] | duplicated(inputs)))
  if (length(clash)) {
    old <- inputs[clash]
    taken <- inputs[-clash]
    for (s in seq_along(clash)) {
      k <- 1L
      while (paste0(old[s], ".", k) %in% taken) k <- k + 1L
      inputs[clash[s]] <- paste0(old[s], ".", k)
      taken <- c(taken, inputs[clash[s]])
    }
    inform("the dummies %s share their names with other columns, so they are named %s",
           some(old), some(inputs[clash]))
  }
  fidx <- cumsum(is_f) * is_f
  factors <- lapply(levels[is_f], as.vector)
  names(factors) <- names[is_f]
  list(inputs = inputs, source = source, level = level,
       groups = as.integer(ifelse(dummy, fidx[source], 0L)), factors = factors)
}

# A factor's levels as model.matrix() takes them: levels() of a factor, the
# sorted distinct values of a character column; the first is the reference.
factor_levels <- function(v, name, arg) {
  lev <- if (is.factor(v)) levels(v) else text_order(unique(v[!is.na(v)]))
  if (length(lev) < 2L)
    abort("column '%s' of '%s' is %s of one level: it has nothing to contrast", name, arg,
          describe_column(v))
  lev
}

# The levels of a character column: its distinct values sorted, as
# factor() of the column has them (in memory and for the stacked blocks).
text_order <- function(values) sort(values)

# Dummies are binary, whatever their rows show (NA, or one level only):
# never squared.
dummies_binary <- function(classes, groups) {
  if (!is.null(groups)) classes[groups > 0L] <- 2L
  classes
}

# A text column of about as many distinct values as rows is an
# identifier, not a factor: its dummies would each mark a row or two, make
# a design of the square of their number and stand for nothing in new rows.
# Refused, all such columns named, before anything is coded: more distinct
# values than half the rows, and more than 20.
check_identifiers <- function(names, distinct, n, arg) {
  id <- distinct > max(20, n / 2)
  if (!any(id)) return(invisible())
  abort("%s %s of '%s' %s text of about one value per row (%s): an identifier is no factor; leave %s out (the argument 'exclude', or '- %s' in a formula), or code %s with fewer levels",
        if (sum(id) > 1L) "columns" else "column", some(names[id]), arg,
        if (sum(id) > 1L) "are" else "is",
        paste(sprintf("%s distinct values in %s rows", fmt_count(distinct[id]), fmt_count(n)),
              collapse = "; "),
        if (sum(id) > 1L) "them" else "it", names[id][1], if (sum(id) > 1L) "them" else "it")
}

# Columns of `x` left out by name or position before anything is coded
# (glmnet's `exclude`, for the columns of the data).
drop_columns <- function(x, exclude, arg = "x") {
  if (is.null(exclude) || !length(exclude)) return(x)
  nm <- colnames(x)
  at <- if (is.character(exclude) && !anyNA(exclude)) {
    bad <- setdiff(exclude, nm)
    if (length(bad)) abort("'exclude' names columns '%s' lacks: %s", arg, some(bad))
    match(exclude, nm)
  } else if (is.numeric(exclude) && !anyNA(exclude) && all(exclude == round(exclude)) &&
             all(exclude >= 1 & exclude <= NCOL(x))) {
    as.integer(exclude)
  } else {
    abort("'exclude' must name columns of '%s', or give their positions (1 to %d)", arg, NCOL(x))
  }
  at <- unique(at)
  if (length(at) >= NCOL(x)) abort("'exclude' leaves out every column of '%s'", arg)
  x[, -at, drop = FALSE]
}

# A text column with thousands of levels (an id, say) makes as many dummies
# and the square of that many products: counted before anything is built,
# and refused past options(tessary.max_terms) (50 million by default) terms
# of second order. Numeric columns alone are never refused here: screening
# ranks that many candidates without a term table.
check_layout_size <- function(names, len, is_f, arg) {
  if (!any(is_f)) return(invisible())
  p <- sum(as.double(len))
  terms <- p + p * (p + 1) / 2
  most <- getOption("tessary.max_terms", 5e7)
  if (!is.numeric(most) || length(most) != 1L || is.na(most)) most <- 5e7
  if (terms <= most) return(invisible())
  big <- which(is_f)[which.max(len[is_f])]
  abort("column '%s' of '%s' is text of %s levels: its dummies make %s inputs and %s second-order terms, more than the %s a design may hold (options(tessary.max_terms)); leave the column out, or code it with fewer levels",
        names[big], arg, fmt_count(len[big] + 1), fmt_count(p), fmt_count(terms), fmt_count(most))
}

fmt_count <- function(v) format(v, big.mark = ",", scientific = FALSE, trim = TRUE)

# Treatment dummies of v for the levels at positions `at` of `lev` (each
# after the first), one column each; NA stays NA. A value outside `lev` is
# an error naming it, or 0 in every dummy with novel = "zero".
dummy_codes <- function(v, lev, at, name, arg, novel) {
  v <- as.character(v)
  code <- match(v, lev)
  fresh <- !is.na(v) & is.na(code)
  if (any(fresh)) {
    if (novel != "zero")
      abort("column '%s' of '%s' holds %s, which %s not among the levels the design learnt; give novel = \"zero\" to code %s as the reference level's",
            name, arg, some(v[fresh]), if (length(unique(v[fresh])) > 1L) "are" else "is",
            if (length(unique(v[fresh])) > 1L) "them" else "it")
    warn("column '%s' of '%s' holds %s, not among the levels the design learnt: its dummies are 0 there",
         name, arg, some(v[fresh]), .kind = "novel_level")
    code[fresh] <- 1L
  }
  m <- matrix(0, length(v), length(at))
  for (l in seq_along(at)) m[, l] <- as.double(code == at[l])
  m
}

# Classes stored in doubles that are not their values, and the packages
# whose as.double() methods read them.
class_readers <- c(integer64 = "bit64")

# "a factor", "an ordered factor", "a matrix column", ... for a message.
describe_column <- function(v) {
  what <- if (is.data.frame(v)) "data frame column"
    else if (!is.null(dim(v))) "matrix column"
    else if (is.ordered(v)) "ordered factor"
    else if (is.factor(v)) "factor"
    else if (is.list(v)) "list"
    else if (is.object(v)) paste0("'", class(v)[1], "' column")
    else paste(typeof(v), "vector")
  paste(if (grepl("^'?[aeiou]", what)) "an" else "a", what)
}

as_order <- function(order) {
  if (!is.numeric(order) || length(order) != 1L || is.na(order) ||
      !order %in% c(2, 3))
    abort("'order' must be 2 or 3")
  as.integer(order)
}

as_flag <- function(v, what) {
  if (!is.logical(v) || length(v) != 1L || is.na(v))
    abort("'%s' must be TRUE or FALSE", what)
  v
}

# Column class codes for a wrapper: 1, 2 or 3, no NA, one per column of x
# (when p is given).
as_classes <- function(classes, p = NULL) {
  if (is.numeric(classes) && !is.object(classes)) {
    ok <- !is.na(classes) & classes %in% 1:3
    if (!all(ok))
      abort("'classes' must hold the codes 1, 2 or 3, one per column; found %s",
            some(as.character(classes[!ok])))
    classes <- as.integer(classes)
  } else {
    abort("'classes' must be an integer vector of column class codes (1, 2 or 3)")
  }
  if (!is.null(p) && length(classes) != p)
    abort("'classes' has %d %s but 'x' has %d %s", length(classes),
          if (length(classes) == 1L) "entry" else "entries", p,
          if (p == 1L) "column" else "columns")
  unname(classes)
}

# p2 counts the binary columns, p3 all others.
class_counts <- function(classes) {
  p2 <- sum(classes == 2L)
  list(p2 = as.integer(p2), p3 = as.integer(length(classes) - p2))
}

# Term names are ambiguous when an input name holds ':' or two inputs share
# a name; the plain expanders say so once and go on.
warn_ambiguous_names <- function(names) {
  bad <- unique(c(names[!is.na(names) & grepl(":", names, fixed = TRUE)],
                  names[duplicated(names)]))
  if (length(bad))
    warn("the column names %s are duplicated or hold ':', so some term names are ambiguous",
         some(bad))
}

# The columns of the data behind the coded inputs `x` that hold NA, NaN or
# infinite values, each once, in column order: a factor's dummies are NA
# where it is, and are named as the factor's column.
nonfinite_inputs <- function(x) {
  n <- nrow(x)
  bad <- if (is_sparse(x)) which(!is.finite(x@x)) else which(!is.finite(x))
  if (!length(bad)) return(character())
  col <- if (is_sparse(x)) findInterval(bad - 1, x@p, rightmost.closed = FALSE)
         else (bad - 1) %/% n + 1
  src <- colnames(x)
  g <- attr(x, "groups")
  if (!is.null(g)) src[g > 0L] <- names(attr(x, "factors"))[g[g > 0L]]
  unique(src[sort(unique(col))])
}
