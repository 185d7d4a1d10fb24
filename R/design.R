# Designs: which columns to make, learnt once from training rows and applied
# to any new rows. A design holds the input column names, their classes,
# the options and the term table (1-based factor columns i <= j <= k, NA
# where a term has fewer factors), never any data.

interaction_design <- function(x, order = 2L, main = TRUE,
                               interaction_only = FALSE, columns = NULL,
                               with = NULL, drop_constant = FALSE, response = NULL,
                               threads = default_threads(), progress = TRUE, exclude = NULL) {
  threads <- as_threads(threads)
  if (!is.null(exclude) && (is_block_list(x) || is_summary(x)))
    abort("'exclude' leaves out columns of rows in memory: give the blocks without them")
  if (is_block_list(x)) x <- blocks_summary(x, response, block_progress(length(x), progress))
  if (is_summary(x)) {
    if (!is.null(response) && !identical(x$response$name, response))
      abort("the summary was made without the response '%s': give it to column_summary()", response)
    if (!identical(drop_constant, FALSE))
      abort("'drop_constant' needs the rows themselves, and a summary or a list of blocks holds only the columns' classes: build the design from a matrix or data frame")
    s <- summary_inputs(x)
    d <- design_from_classes(s$inputs, s$classes, order, main, interaction_only,
                             columns, with, factors = s$factors, groups = s$groups)
    d$values <- s$values
    d$coding <- summary_coding(x)
    return(d)
  }
  if (!is.null(response)) x <- split_response(x, response)$x
  x <- as_design(drop_columns(x, exclude), factors = NULL)
  make_design(x, order, main, interaction_only, columns, with, drop_constant,
              check_names = TRUE, threads = threads)
}

make_design <- function(x, order, main, interaction_only, columns, with,
                        drop_constant, check_names, threads) {
  as_flag(drop_constant, "drop_constant")
  inputs <- colnames(x)
  if (is.null(inputs)) inputs <- character()
  classes <- if (is_sparse(x)) native("checkColsBinarySparse", x)
             else native("checkColsBinary", x)
  factors <- attr(x, "factors")
  groups <- attr(x, "groups")
  classes <- dummies_binary(classes, groups)
  names(classes) <- inputs
  d <- design_from_classes(inputs, classes, order, main, interaction_only,
                           columns, with, check_names, factors, groups)
  d$values <- binary_values(x, unname(classes), groups)
  d$coding <- attr(x, "coding")
  if (!drop_constant) return(d)
  d$options$drop_constant <- TRUE
  keep <- !constant_terms(x, d$terms, classes, threads)
  if (all(keep)) return(d)
  d$terms <- lapply(d$terms, `[`, keep)
  d$names <- d$names[keep]
  d$full <- FALSE
  d
}

design_from_classes <- function(inputs, classes, order, main, interaction_only,
                                columns, with, check_names = TRUE, factors = NULL,
                                groups = NULL) {
  order <- as_order(order)
  as_flag(main, "main")
  as_flag(interaction_only, "interaction_only")
  if (check_names) {
    check_input_names(inputs)
    warn_ambiguous_names(inputs)
  }
  use <- column_mask(columns, inputs, "columns", factors, groups)
  wm <- column_mask(with, inputs, "with", factors, groups)
  grp <- factor_groups(groups)
  terms <- native("designTerms", unname(classes), order, main,
                  interaction_only, use, wm, grp)
  names(terms) <- c("i", "j", "k")
  new_design(inputs, classes,
             design_options(order, main, interaction_only, inputs, use, wm, FALSE),
             terms, is.null(use) && is.null(wm) &&
               (is.null(grp) || all(tabulate(grp[grp > 0L]) < 2L)),
             factors = factors, groups = groups)
}

# The factor group of each input for the term rule, which never multiplies
# two dummies of one factor (their columns are 0 on every row: the levels
# exclude each other, and model.matrix() makes none); NULL without factors.
factor_groups <- function(groups) {
  if (is.null(groups) || !any(groups > 0L)) return(NULL)
  as.integer(groups)
}

# The options a design records: how its terms were chosen (`use` and `wm`
# are the masks of `columns` and `with`), and for a screened design how many
# were kept and how they were scored.
design_options <- function(order, main, interaction_only, inputs, use, wm, drop_constant,
                           keep = NULL, center = NULL) {
  o <- list(order = order, main = main, interaction_only = interaction_only,
            columns = if (!is.null(use)) inputs[use], with = if (!is.null(wm)) inputs[wm],
            drop_constant = drop_constant)
  if (!is.null(keep)) o[c("keep", "center")] <- list(keep, center)
  o
}

new_design <- function(inputs, classes, options, terms, full, score = NULL,
                       factors = NULL, groups = NULL, values = NULL) {
  # many names are made as they are read: most of them never are
  nm <- native(if (length(terms$i) >= lazy_names_from) "lazyTermNames" else "termNames",
               enc_names(inputs), terms$i, terms$j, terms$k)
  if (!length(factors)) factors <- groups <- NULL
  structure(list(inputs = inputs, classes = classes, options = options,
                 terms = terms, names = nm, full = full, score = score,
                 factors = factors, groups = groups, values = values),
            class = "tessary_design")
}

lazy_names_from <- 1000L

# Column names as the name builders read them (NA stays the text "NA").
enc_names <- function(v) {
  v[is.na(v)] <- "NA"
  v
}

check_input_names <- function(inputs) {
  bad <- inputs[is.na(inputs) | inputs == "" | duplicated(inputs)]
  if (length(bad))
    abort("a design matches new data by column name, so its input names must be unique and not empty or NA: %s",
          some(ifelse(is.na(bad), "NA", bad)))
}

# `columns` / `with`: names or positive indices of input columns, as a
# logical mask, or NULL for none given.
column_mask <- function(sel, inputs, arg, factors = NULL, groups = NULL) {
  if (is.null(sel)) return(NULL)
  p <- length(inputs)
  if (is.character(sel) && length(factors)) {
    # a factor's name stands for its dummies
    sel <- unlist(lapply(sel, function(s) {
      f <- match(s, names(factors))
      if (!is.na(f) && !s %in% inputs) inputs[groups == f] else s
    }), use.names = FALSE)
  }
  if (is.character(sel)) {
    at <- match(sel, inputs)
    if (anyNA(at)) abort("'%s' names columns that 'x' does not have: %s", arg,
                         some(sel[is.na(at)]))
  } else if (is.numeric(sel) && !is.object(sel)) {
    bad <- is.na(sel) | sel < 1 | sel > p | sel != round(sel)
    if (any(bad)) abort("'%s' holds indices outside 1..%d: %s", arg, p,
                        some(as.character(sel[bad])))
    at <- as.integer(sel)
  } else {
    abort("'%s' must be column names or positive column indices", arg)
  }
  mask <- logical(p)
  mask[at] <- TRUE
  mask
}

# drop_constant: terms of order 2 or 3 with a constant factor column, and
# terms whose column is constant on the design's rows, found without
# building the whole expansion at once.
constant_terms <- function(x, terms, classes, threads) {
  ord <- term_orders(terms)
  inter <- ord >= 2L
  const_in <- classes == 1L
  drop <- inter & (const_in[terms$i] | const_in[terms$j] %in% TRUE |
                   const_in[terms$k] %in% TRUE)
  look <- which(inter & !drop)
  if (!length(look)) return(drop)
  drop[look] <- native(if (is_sparse(x)) "constantSparseTerms" else "constantTerms", x,
                       terms$i[look], terms$j[look], terms$k[look], threads)
  drop
}

term_orders <- function(terms)
  1L + (!is.na(terms$j)) + (!is.na(terms$k))

# A design as this package made it. A hand-edited one is refused before a
# native routine reads its term table: the routines trust a design's table
# to fit its inputs, and the sparse path of a full design builds from the
# options alone.
check_design <- function(d, arg = "object") {
  if (!inherits(d, "tessary_design"))
    abort("'%s' must be a design: make one with interaction_design()", arg, .kind = "design")
  bad <- function(fmt, ...)
    abort("'%s' is not a valid design: %s; make it again with interaction_design() or screen_interactions()",
          arg, sprintf(fmt, ...), .kind = "design")
  f <- unclass(d)
  fields <- c("inputs", "classes", "options", "terms", "names", "full")
  if (!is.list(f) || !all(fields %in% names(f)))
    bad("it lacks %s", some(setdiff(fields, names(f))))
  inputs <- f$inputs
  p <- length(inputs)
  if (!is.character(inputs)) bad("its inputs are not column names")
  cls <- f$classes
  if (!is.numeric(cls) || length(cls) != p || anyNA(cls) || !all(cls %in% 1:3))
    bad("its classes are not one code 1, 2 or 3 per input")
  t <- f$terms
  if (!is.list(t) || !identical(names(t), c("i", "j", "k")))
    bad("its term table is not the columns i, j and k")
  T <- length(t$i)
  if (!all(vapply(t, function(v) is.integer(v) && !is.object(v) && length(v) == T, logical(1))))
    bad("the columns of its term table are not integer vectors of one length")
  # a factor that is NA throughout (k of a second-order design), or of no
  # terms, is inside; asking range() for it would warn, and catching that
  # warning took a twentieth of a small fit's time
  inside <- function(v) {
    if (anyNA(v)) v <- v[!is.na(v)]
    if (!length(v)) return(TRUE)
    r <- range(v)
    r[1] >= 1L && r[2] <= p
  }
  if (anyNA(t$i) || !inside(t$i) || !inside(t$j) || !inside(t$k))
    bad("its term table holds factors outside 1..%d", p)
  if (any(is.na(t$j) & !is.na(t$k))) bad("a term of its table has a third factor but no second")
  if (!is.character(f$names) || length(f$names) != T)
    bad("it has %d names for %d terms", length(f$names), T)
  if (!is.null(f$score) && (!is.numeric(f$score) || length(f$score) != T))
    bad("it has %d scores for %d terms", length(f$score), T)
  o <- f$options
  if (!is.logical(f$full) || length(f$full) != 1L || is.na(f$full))
    bad("its 'full' flag is not TRUE or FALSE")
  g <- f$groups
  if (!is.null(f$factors) && (!is.list(f$factors) || !is.integer(g) || length(g) != p ||
                              anyNA(g) || any(g < 0L | g > length(f$factors))))
    bad("its factors do not match its inputs")
  if (f$full) {
    want <- tryCatch(native("designTerms", as.integer(cls), o$order, o$main,
                            o$interaction_only, NULL, NULL, factor_groups(g)),
                     error = function(e) NULL)
    if (is.null(want) || !identical(unname(want), unname(t)))
      bad("its term table is not the full design its options describe")
  }
  invisible(d)
}

# Positions of the terms a selection names: names (a term's factors in any
# order: "tax:age" finds "age:tax"), positive or negative indices (zeros
# left out, as for vectors) or one logical per term.
term_positions <- function(d, i) {
  nm <- .subset2(d, "names")
  T <- length(nm)
  if (is.character(i)) {
    at <- match(i, nm)
    if (anyNA(at)) at[is.na(at)] <- match_term_keys(d, i[is.na(at)])
    if (anyNA(at)) abort("the design has no terms named %s", some(i[is.na(at)]), .kind = "design")
    times <- tabulate(match(nm, i), length(i))
    if (any(times > 1L))
      abort("more than one term of the design is named %s (an input name holds ':'): select by index",
            some(i[times > 1L]))
    return(at)
  }
  if (is.logical(i)) {
    if (length(i) != T || anyNA(i))
      abort("a logical selection must have one TRUE or FALSE per term (%d), without NA", T)
    return(which(i))
  }
  if (is.numeric(i) && !is.object(i)) {
    bad <- is.na(i) | abs(i) > T | i != round(i)
    if (any(bad)) abort("term indices must lie in -%d..%d; not %s", T, T,
                        some(as.character(i[bad])))
    if (any(i < 0) && any(i > 0))
      abort("a selection cannot mix positive and negative term indices")
    if (any(i < 0)) return(setdiff(seq_len(T), -as.integer(i)))
    return(as.integer(i[i > 0]))
  }
  abort("select terms by name, by index or by a logical vector")
}

# A term's factors in ascending order, NA last: the columns i, j, k of a
# sorted term table, vectorised (three sorts of at most three numbers).
sorted_factors <- function(i, j, k) {
  big <- .Machine$integer.max
  f <- lapply(list(i, j, k), function(v) { v <- as.double(v); v[is.na(v)] <- big; v })
  lo <- pmin(f[[1]], f[[2]], f[[3]])
  hi <- pmax(f[[1]], f[[2]], f[[3]])
  mid <- f[[1]] + f[[2]] + f[[3]] - lo - hi   # doubles: no overflow
  out <- lapply(list(lo, mid, hi), function(v) { v[v == big] <- NA; as.integer(v) })
  names(out) <- c("i", "j", "k")
  out
}

# A term's factors as one key, whatever their order.
term_key <- function(i, j, k) {
  if (!length(i)) return(character())
  f <- sorted_factors(i, j, k)
  paste(f$i, f$j, f$k, sep = ".")
}

# Terms in design order: by order, then by their sorted factors; the table
# returned has its factors sorted, and `o` is the order taken.
design_order <- function(i, j, k) {
  f <- sorted_factors(i, j, k)
  o <- order(term_orders(f), f$i, f$j, f$k)
  list(terms = lapply(f, `[`, o), o = o)
}

# Every term made of some of each term's factors, the term itself
# included: for a sorted (a, b, c) the terms a, b, c, a:b, a:c, b:c and
# a:b:c, each once. `s` is the term each came from; `size` its order; in
# each term, the larger sub-terms come in the order "without the last",
# "without the middle", "without the first" factor.
sub_terms <- function(t) {
  f <- sorted_factors(t$i, t$j, t$k)
  s <- seq_along(f$i)
  na <- rep(NA_integer_, length(s))
  parts <- list(
    list(s, f$i, f$j, f$k, 3L, 1L), list(s, f$i, f$j, na, 2L, 2L),
    list(s, f$i, f$k, na, 2L, 3L), list(s, f$j, f$k, na, 2L, 4L),
    list(s, f$i, na, na, 1L, 5L), list(s, f$j, na, na, 1L, 6L), list(s, f$k, na, na, 1L, 7L))
  all <- do.call(rbind, lapply(parts, function(p)
    data.frame(s = p[[1]], i = p[[2]], j = p[[3]], k = p[[4]],
               size = rep(p[[5]], length(s)), slot = rep(p[[6]], length(s)))))
  # a sub-term needs all its factors; a term's own size bounds its parts
  all <- all[!is.na(all$i) & (all$size < 2L | !is.na(all$j)) & (all$size < 3L | !is.na(all$k)), ]
  all$key <- paste(all$i, all$j, all$k, sep = ".")
  all <- all[order(all$s, -all$size, all$slot), ]
  all[!duplicated(all[c("s", "key")]), c("s", "i", "j", "k", "size", "key")]
}

# Positions of the terms that names would have with their factors in
# another order; NA where a name is no term of the design.
match_term_keys <- function(d, names) {
  inputs <- .subset2(d, "inputs")
  parse_one <- function(s) {
    f <- integer()
    for (part in strsplit(s, ":", fixed = TRUE)[[1]]) {
      power <- regmatches(part, regexec("^I\\((.*)\\^([23])\\)$", part))[[1]]
      if (length(power)) {
        at <- match(power[2], inputs)
        f <- c(f, rep(at, as.integer(power[3])))
      } else {
        f <- c(f, match(part, inputs))
      }
    }
    if (anyNA(f) || !length(f) || length(f) > 3L) return(NA_character_)
    f <- c(f, rep(NA_integer_, 3L - length(f)))
    term_key(f[1], f[2], f[3])
  }
  want <- vapply(names, parse_one, character(1))
  t <- .subset2(d, "terms")
  match(want, term_key(t$i, t$j, t$k))
}

# The columns of design d on new rows, `arg` naming them in messages as
# the user's call does.
design_columns <- function(d, newdata, arg, novel = "error", threads = default_threads()) {
  r <- design_rows(d, newdata, arg, novel = novel)
  warn_new_values(d, r$x, r$at)
  build(d, r$x, r$at, threads)
}

# A named numeric vector, such as x[7, ], is one row.
as_row <- function(v) {
  if (is.null(dim(v)) && is.atomic(v) && (is.numeric(v) || is.logical(v)) &&
      !is.object(v) && !is.null(names(v)))
    return(matrix(as.double(v), 1L, length(v), dimnames = list(NULL, names(v))))
  v
}

# The inputs the terms of d read, ascending.
used_inputs <- function(d) {
  t <- .subset2(d, "terms")
  which(tabulate(c(t$i, t$j, t$k), length(.subset2(d, "inputs"))) > 0L)
}

# Where each input column of the design sits in x: by name, or by position
# for unnamed data with exactly the design's column count. Only the columns
# that the terms use must be present.
match_inputs <- function(d, x, unnamed, arg = "'newdata'") {
  inputs <- .subset2(d, "inputs")
  if (unnamed) {
    if (ncol(x) != length(inputs))
      abort("%s has no column names and %d columns, but the design has %d inputs: name its columns",
            arg, ncol(x), length(inputs))
    return(seq_along(inputs))
  }
  at <- match(inputs, colnames(x))
  used <- used_inputs(d)
  seen <- colnames(x)
  twice <- intersect(unique(seen[duplicated(seen)]), inputs[used])
  if (length(twice))
    abort("%s has more than one column named %s: which one the design reads would be a guess",
          arg, some(twice))
  missing_cols <- used[is.na(at[used])]
  if (length(missing_cols))
    abort("%s lacks columns the design needs: %s", arg, some(inputs[sort(missing_cols)]))
  at
}

# A column that was binary in the design's rows and shows a third value in
# the new ones: its square stays out of the design, which may surprise.
warn_new_values <- function(d, x, at, arg = "'newdata'") {
  cls <- .subset2(d, "classes")
  vals <- .subset2(d, "values")
  used <- used_inputs(d)
  groups <- .subset2(d, "groups")
  bin <- used[cls[used] == 2L & (if (is.null(groups)) TRUE else groups[used] == 0L)]
  if (!length(bin)) return(invisible())
  if (!is.null(vals)) {
    # the two values the design saw; NA and NaN in new rows are missing
    # values, not a recoding
    seen <- vals[, bin, drop = FALSE]
    other <- bin[native("otherValues", x, as.integer(at[bin]), seen)]
    if (length(other)) {
      inputs <- .subset2(d, "inputs")
      show <- vapply(other, function(c) paste(format(vals[!is.na(vals[, c]), c]), collapse = " and "),
                     character(1))
      warn("%s in %s %s values other than the %s of the design's data (%s): a recoded column changes what its products mean%s",
           some(inputs[other]), arg, if (length(other) == 1L) "holds" else "hold",
           if (length(other) == 1L) "two" else "two of each", paste(show, collapse = "; "),
           if (isTRUE(.subset2(d, "options")$interaction_only)) ""
           else if (length(other) == 1L) ", and the design still leaves out its square"
           else ", and the design still leaves out their squares", .kind = "new_values")
    }
    return(invisible())
  }
  if (isTRUE(.subset2(d, "options")$interaction_only) || nrow(x) < 3L) return(invisible())
  sub <- if (is_sparse(x)) dgc_columns(x, at[bin]) else x[, at[bin], drop = FALSE]
  now <- if (is_sparse(sub)) native("checkColsBinarySparse", sub)
         else native("checkColsBinary", sub)
  grown <- bin[now == 3L]
  if (length(grown))
    warn("%s binary in the design's data but %s more than two values in %s; the design still leaves out %s",
         some(.subset2(d, "inputs")[sort(grown)]),
         if (length(grown) == 1L) "takes" else "take", arg,
         if (length(grown) == 1L) "its square" else "their squares", .kind = "new_values")
  invisible()
}

# The two values of each binary input on the design's rows (NA where it has
# fewer, and for the other inputs): what predict() checks new rows against.
binary_values <- function(x, classes, groups) {
  p <- length(classes)
  out <- matrix(NA_real_, 2L, p)
  bin <- which(classes == 2L & (if (is.null(groups)) TRUE else groups == 0L))
  if (!length(bin)) return(out)
  if (is_sparse(x)) {
    s <- sparse_summary(dgc_columns(x, bin))
  } else {
    s <- native("columnSummary", x[, bin, drop = FALSE])
  }
  out[, bin] <- s[[1]][1:2, , drop = FALSE]
  out
}

