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
# column), NULL codes them with the levels they show, and a named list of
# levels (a design's) codes the columns it names with those levels; other
# factor columns are then left out, as any column a design does not use.
# A coded frame carries its levels in the attribute "factors".
as_design <- function(x, arg = "x", name = TRUE, factors = FALSE, novel = "error") {
  if (is_sparse(x)) {
    x <- as_dgc(x, arg)
  } else if (is.data.frame(x)) {
    x <- frame_to_matrix(x, arg, factors, novel)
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
# its class's own as.double() method, whose package is loaded first where
# the class's storage is not its value (a fresh worker or a session that
# read the data with readRDS() has not loaded it, and the default method
# would give the raw bits); factors, text and anything that does not
# convert to one number per row are refused by name.
frame_to_matrix <- function(x, arg, factors = FALSE, novel = "error") {
  refuse <- function(bad, v) {
    hint <- if (is.factor(v) || is.character(v))
      "; expand_interactions(), interaction_design() and screen_interactions() code factors, the plain expanders do not"
    else if (!is.null(dim(v))) ": give each of its columns a column of its own" else ""
    abort("column '%s' of '%s' is %s, not numeric: tessary multiplies numeric columns%s",
          bad, arg, describe_column(v), hint)
  }
  cols <- unclass(x)
  nm <- names(x)
  coded <- list()
  learnt <- list()
  for (c in seq_along(cols)) {
    v <- cols[[c]]
    if ((is.factor(v) || is.character(v)) && is.null(dim(v)) && !isFALSE(factors)) {
      lev <- if (is.list(factors)) factors[[nm[c]]] else NULL
      if (is.list(factors) && is.null(lev)) {
        cols[c] <- list(NULL)   # a factor the design does not know: not its input
        next
      }
      if (is.null(lev)) lev <- factor_levels(v, nm[c], arg)
      learnt[[nm[c]]] <- lev
      coded[[c]] <- dummies(v, lev, nm[c], arg, novel)
      next
    }
    if (is.list(factors) && !is.null(factors[[nm[c]]]))
      abort("column '%s' of '%s' is %s, but it was a factor in the design's data",
            nm[c], arg, describe_column(v))
    if (!is.null(dim(v)) || is.factor(v) || is.character(v) || is.list(v) ||
        !(is.double(v) || is.integer(v) || is.logical(v)))
      refuse(nm[c], v)
    if (is.object(v)) {
      reader <- class_readers[intersect(class(v), names(class_readers))]
      for (pkg in reader)
        if (!requireNamespace(pkg, quietly = TRUE))
          abort("column '%s' of '%s' is of class '%s', whose values only the package '%s' can read: install.packages(\"%s\")",
                nm[c], arg, class(v)[1], pkg, pkg)
      d <- tryCatch(as.double(v), error = function(e) NULL, warning = function(w) NULL)
      if (!is.double(d) || length(d) != length(v) || is.object(d))
        refuse(nm[c], v)
      cols[[c]] <- d
    }
  }
  if (!length(learnt)) {
    m <- matrix(as.double(unlist(cols, use.names = FALSE)), nrow(x), length(cols))
    dimnames(m) <- list(input_row_names(x), nm)
    return(m)
  }
  # each factor's dummies in its column's place
  parts <- lapply(seq_along(nm), function(c) {
    if (c <= length(coded) && !is.null(coded[[c]])) return(coded[[c]])
    if (is.null(cols[[c]])) return(NULL)
    m <- matrix(as.double(cols[[c]]), nrow(x), 1L)
    colnames(m) <- nm[c]
    m
  })
  parts <- parts[!vapply(parts, is.null, logical(1))]
  m <- do.call(cbind, c(parts, list(deparse.level = 0)))
  if (is.null(m)) m <- matrix(0, nrow(x), 0)
  storage.mode(m) <- "double"
  rownames(m) <- input_row_names(x)
  attr(m, "factors") <- learnt
  attr(m, "groups") <- factor_groups(colnames(m), learnt)
  m
}

# For each input, the number of the factor whose dummy it is (0 for none).
factor_groups <- function(inputs, factors) {
  g <- integer(length(inputs))
  for (f in seq_along(factors)) {
    lev <- factors[[f]]
    g[match(paste0(names(factors)[f], lev[-1L]), inputs)] <- f
  }
  g
}

# A factor's levels as model.matrix() takes them: levels() of a factor, the
# sorted distinct values of a character column; the first is the reference.
factor_levels <- function(v, name, arg) {
  lev <- if (is.factor(v)) levels(v) else sort(unique(v[!is.na(v)]))
  if (length(lev) < 2L)
    abort("column '%s' of '%s' is %s of one level: it has nothing to contrast", name, arg,
          describe_column(v))
  lev
}

# Treatment dummies of v for the levels after the first, named as
# model.matrix() names them; NA stays NA. A value outside `lev` is an error
# naming it, or 0 in every dummy with novel = "zero".
dummies <- function(v, lev, name, arg, novel) {
  v <- as.character(v)
  at <- match(v, lev)
  fresh <- !is.na(v) & is.na(at)
  if (any(fresh)) {
    if (novel != "zero")
      abort("column '%s' of '%s' holds %s, which %s not among the levels the design learnt; give novel = \"zero\" to code %s as the reference level's",
            name, arg, some(v[fresh]), if (length(unique(v[fresh])) > 1L) "are" else "is",
            if (length(unique(v[fresh])) > 1L) "them" else "it")
    warn("column '%s' of '%s' holds %s, not among the levels the design learnt: its dummies are 0 there",
         name, arg, some(v[fresh]))
    at[fresh] <- 1L
  }
  m <- matrix(0, length(v), length(lev) - 1L)
  for (l in seq_len(length(lev) - 1L)) m[, l] <- as.double(at == l + 1L)
  colnames(m) <- paste0(name, lev[-1L])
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
