# Screening: the interaction terms of a design ranked by the absolute
# correlation of their columns with a response, without building them; the
# result is a design of the main effects and the best `keep` terms.

screen_interactions <- function(x, y, keep = 100L, order = 2L, main = TRUE,
                                interaction_only = FALSE, columns = NULL,
                                with = NULL, drop_constant = FALSE,
                                center = TRUE, threads = default_threads(),
                                response = NULL, progress = TRUE, exclude = NULL) {
  threads <- as_threads(threads)
  if (missing(keep)) changed_default("screen_interactions", "keep", "100", "1000")
  if (!is.null(exclude) && is_block_list(x))
    abort("'exclude' leaves out columns of rows in memory: give the blocks without them")
  if (is_block_list(x)) {
    if (!missing(y)) abort("for a list of blocks, name the response column with 'response', not 'y'")
    p <- block_progress(2 * length(x), progress)
    # given, the threads of every block's pass; else a worker's own share
    # of cores (block_threads())
    return(screen_blocks(x, response, keep, order, main, interaction_only, columns, with,
                         drop_constant, center, if (!missing(threads)) threads, p))
  }
  if (!is.null(response)) {
    if (!missing(y)) abort("give the response as 'y' or as the column 'response', not both")
    split <- split_response(x, response)
    x <- split$x
    y <- split$y
  }
  x <- as_design(drop_columns(x, exclude), factors = NULL)
  bad <- nonfinite_inputs(x)
  if (length(bad))
    abort("%s %s of 'x' %s NA, NaN or infinite values; screening needs finite values",
          if (length(bad) > 1L) "columns" else "column", some(bad),
          if (length(bad) > 1L) "hold" else "holds")
  order <- as_order(order)
  check_screen_flags(main, interaction_only, drop_constant, center)
  keep <- as_keep(keep)
  y <- as_response(y, nrow(x))
  inputs <- colnames(x)
  if (is.null(inputs)) inputs <- character()
  check_input_names(inputs)
  warn_ambiguous_names(inputs)
  s <- screen_inputs(x, columns, with)
  r <- if (is_sparse(x))
    native("screenSparseTerms", x, y, unname(s$classes), order, interaction_only, s$use, s$with,
           s$grp, drop_constant, keep, threads, center)
  else
    native("screenTerms", x, y, unname(s$classes), order, interaction_only, s$use, s$with,
           s$grp, drop_constant, keep, threads, center, portable_kernel())
  screen_design(s, r, order, main, interaction_only, drop_constant, keep, center)
}

# What screening reads of the inputs x besides their values: the classes
# (a factor's dummies binary), the masks of `columns` and `with`, the
# factors' groups and the binary columns' values.
screen_inputs <- function(x, columns = NULL, with = NULL) {
  inputs <- colnames(x)
  if (is.null(inputs)) inputs <- character()
  classes <- native(if (is_sparse(x)) "checkColsBinarySparse" else "checkColsBinary", x)
  factors <- attr(x, "factors")
  groups <- attr(x, "groups")
  classes <- dummies_binary(classes, groups)
  names(classes) <- inputs
  s <- list(inputs = inputs, classes = classes, grp = factor_groups(groups), factors = factors,
            groups = groups, values = binary_values(x, unname(classes), groups),
            coding = attr(x, "coding"))
  screen_masks(s, columns, with)
}

# The inputs `s` (screen_inputs()) with the masks of another `columns` and
# `with`.
screen_masks <- function(s, columns = NULL, with = NULL) {
  s$use <- column_mask(columns, s$inputs, "columns", s$factors, s$groups)
  s$with <- column_mask(with, s$inputs, "with", s$factors, s$groups)
  s
}

# The design of a screening's kept terms `r` (their factors and scores, as
# the kernels give them) of the inputs `s` (screen_inputs()).
screen_design <- function(s, r, order, main, interaction_only, drop_constant, keep, center) {
  p <- if (main) length(s$inputs) else 0L
  terms <- list(i = c(seq_len(p), r[[1]]), j = c(rep(NA_integer_, p), r[[2]]),
                k = c(rep(NA_integer_, p), r[[3]]))
  new_design(s$inputs, s$classes,
             design_options(order, main, interaction_only, s$inputs, s$use, s$with,
                            drop_constant, keep, center),
             terms, full = FALSE, score = c(rep(NA_real_, p), r[[4]]),
             factors = s$factors, groups = s$groups, values = s$values) |>
    with_coding(s$coding)
}

# A design with the record of how its data's columns were coded (logical
# columns, ordered factors), which formula() reads, and the centres of its
# inputs when it was made of centred ones (NULL for raw inputs).
with_coding <- function(d, coding, center = NULL) {
  d$coding <- coding
  d$center <- center
  d
}

check_screen_flags <- function(main, interaction_only, drop_constant, center) {
  as_flag(main, "main")
  as_flag(interaction_only, "interaction_only")
  as_flag(drop_constant, "drop_constant")
  as_flag(center, "center")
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

# Screening over row blocks, on the future workers of the user's plan():
# a first pass for the blocks' summaries (classes, column sums, the
# response's sums), a second for each block's sums per candidate about the
# means learnt (blockSums), merged in block order by the pairwise update of
# means and co-moments, then ranked as in memory.
screen_blocks <- function(blocks, response, keep, order, main, interaction_only, columns,
                          with, drop_constant, center, threads, progress) {
  if (is.null(response)) abort("screening a list of blocks needs the name of its 'response' column")
  order <- as_order(order)
  check_screen_flags(main, interaction_only, drop_constant, center)
  keep <- as_keep(keep)
  s <- blocks_summary(blocks, response, progress)
  N <- s$rows
  if (N < 2) abort("screening needs at least two rows to correlate over; the blocks have %.0f", N)
  check_input_names(s$names)
  si <- summary_inputs(s)
  inputs <- si$inputs
  warn_ambiguous_names(inputs)
  classes <- si$classes
  t <- screen_candidates(inputs, classes, order, interaction_only, columns, with, drop_constant,
                         si$factors, si$groups)
  # a numeric input's mean from its column's sum; a dummy's is the share of
  # rows at its level
  dummy <- !is.na(si$level)
  src <- si$source
  means <- s$sums[src] / N
  tl <- text_levels(s)
  for (c in which(dummy)) means[c] <- attr(tl[[s$names[src[c]]]], "counts")[si$level[c]] / N
  const <- classes == 1L & !dummy
  means[const] <- s$values[1, src[const]]   # a constant column centres to 0 exactly
  if (!center) means[] <- 0
  if (center && anyNA(means)) abort("the blocks hold NA, NaN or infinite values; screening needs finite values")
  # each worker holds seven numbers per candidate: past the memory limit
  # (a quarter of the machine's memory), candidates go in ranges, a pass
  # over the blocks each
  T <- length(t$i)
  per <- max(1, floor(screen_memory() / (7 * 8 * 2)))
  ranges <- split(seq_len(T), ceiling(seq_len(T) / per))
  if (!T) ranges <- list(integer())
  parts <- NULL
  for (r in ranges) {
    args <- list(response = response, inputs = inputs, groups = si$groups,
                 factors = si$factors, ordinal = s$ordered, kinds = s$kinds,
                 terms = lapply(t, `[`, r),
                 first = first_pass(s$block_rows, s),
                 means = unname(means), threads = threads)
    got <- run_blocks(blocks, screen_block, args, progress = progress)
    parts <- if (is.null(parts)) got else Map(function(a, b) {
      a$sums <- cbind(a$sums, b$sums)
      a
    }, parts, got)
  }
  m <- merge_block_sums(parts, T)
  if (!(m$myy > 0)) abort("the response '%s' is constant: it has no correlation to screen by", response)
  r <- rank_sums(m, t, keep, center, drop_constant)
  screened_design(inputs, classes, r, main, order, interaction_only, columns, with,
                  drop_constant, keep, center, si$factors, si$groups, si$values) |>
    with_coding(summary_coding(s))
}

# The candidates screening ranks, from the inputs' classes: the term rule's
# interactions for the options, less those of a constant input under
# drop_constant.
screen_candidates <- function(inputs, classes, order, interaction_only, columns, with,
                              drop_constant, factors, groups, check_names = TRUE) {
  d <- design_from_classes(inputs, classes, order, FALSE, interaction_only, columns, with,
                           check_names = check_names, factors = factors, groups = groups)
  t <- .subset2(d, "terms")
  if (drop_constant) {
    const <- classes == 1L
    bad <- const[t$i] | const[t$j] %in% TRUE | const[t$k] %in% TRUE
    t <- lapply(t, `[`, !bad)
  }
  t
}

# The best `keep` candidates by the merged sums' absolute correlation, in
# the candidates' order, with their scores.
rank_sums <- function(m, t, keep, center, drop_constant) {
  score <- abs(m$cw) / sqrt(m$m2 * m$myy)
  score[!m$wv | !is.finite(score) | (center & !m$rv)] <- 0
  drop <- drop_constant & !m$rv
  if (any(drop)) {
    t <- lapply(t, `[`, !drop)
    score <- score[!drop]
  }
  T <- length(score)
  best <- sort(order(-score, seq_len(T))[seq_len(min(keep, T))])
  list(t = t, best = best, score = score[best])
}

# The design of the main effects and the ranked candidates.
screened_design <- function(inputs, classes, r, main, order, interaction_only, columns, with,
                            drop_constant, keep, center, factors, groups, values) {
  t <- r$t
  best <- r$best
  p <- if (main) length(inputs) else 0L
  terms <- list(i = c(seq_len(p), t$i[best]), j = c(rep(NA_integer_, p), t$j[best]),
                k = c(rep(NA_integer_, p), t$k[best]))
  new_design(inputs, classes,
             design_options(order, main, interaction_only, inputs,
                            column_mask(columns, inputs, "columns", factors, groups),
                            column_mask(with, inputs, "with", factors, groups),
                            drop_constant, keep, center),
             terms, full = FALSE, score = c(rep(NA_real_, p), r$score),
             factors = factors, groups = groups, values = values)
}

# The blocks' sums per candidate merged in block order by the pairwise
# update of means and co-moments; counts are doubles, so that blocks of any
# size and totals past 2^31 rows merge exactly as small ones.
merge_block_sums <- function(parts, T) {
  parts <- Filter(function(b) as.double(b$n) > 0, parts)
  if (!length(parts))
    return(list(n = 0, ym = 0, myy = 0, mw = numeric(T), m2 = numeric(T), cw = numeric(T),
                wv = logical(T), rv = logical(T)))
  m <- Reduce(merge_sum_parts, parts)
  s <- m$sums
  list(n = m$n, ym = m$ym, myy = m$myy, mw = s[1, ], m2 = s[2, ], cw = s[3, ],
       wv = s[5, ] != 0, rv = s[7, ] != 0)
}

# Two blocks' sums as the sums of the blocks stacked (a's rows first): means
# and co-moments by the pairwise update, the first values a's, and whether
# a candidate or its residual varies.
merge_sum_parts <- function(a, b) {
  na <- as.double(a$n)
  nb <- as.double(b$n)
  if (!nb) return(a)
  if (!na) return(b)
  tot <- na + nb
  A <- a$sums
  B <- b$sums
  dw <- B[1, ] - A[1, ]
  dy <- b$ym - a$ym
  f <- na * nb / tot
  S <- A
  S[2, ] <- A[2, ] + B[2, ] + dw * dw * f
  S[3, ] <- A[3, ] + B[3, ] + dw * dy * f
  S[1, ] <- A[1, ] + dw * nb / tot
  S[5, ] <- as.double(A[5, ] != 0 | B[5, ] != 0 | B[4, ] != A[4, ])
  S[7, ] <- as.double(A[7, ] != 0 | B[7, ] != 0 | B[6, ] != A[6, ])
  list(n = tot, ym = a$ym + dy * nb / tot, myy = a$myy + b$myy + dy * dy * f, sums = S)
}

# Bytes the candidate sums of one pass may take on a worker: the option
# tessary.screen_memory, else a quarter of the machine's memory.
screen_memory <- function() {
  m <- getOption("tessary.screen_memory")
  if (is.numeric(m) && length(m) == 1L && !is.na(m) && m > 0) return(m)
  total <- tryCatch({
    l <- grep("^MemTotal:", readLines("/proc/meminfo"), value = TRUE)
    as.numeric(gsub("[^0-9]", "", l)) * 1024
  }, error = function(e) NA, warning = function(w) NA)
  if (length(total) != 1L || is.na(total)) total <- 8 * 2^30
  total / 4
}

# On a worker: one block's sums for every candidate.
screen_block <- function(block, k, args) {
  split <- split_response(block, args$response, "the block")
  check_pass(split$x, k, args$first, "it had in the first pass")
  inputs <- args$inputs
  if (is.data.frame(split$x)) {
    x <- frame_inputs(split$x, inputs, args$groups, args$factors, seq_along(inputs),
                      "the block", kinds = args$kinds, ordinal = args$ordinal)$x
  } else {
    x <- as_design(split$x, "the block")
    at <- match(inputs, colnames(x))
    if (anyNA(at))
      stop(sprintf("the block lacks the columns %s", some(inputs[is.na(at)])), call. = FALSE)
    x <- if (is_sparse(x)) as.matrix(x)[, at, drop = FALSE] else x[, at, drop = FALSE]
  }
  y <- split$y
  if (!all(is.finite(x)) || !all(is.finite(y)))
    stop("it holds NA, NaN or infinite values; screening needs finite values", call. = FALSE)
  t <- args$terms
  nb <- length(y)
  ym <- if (nb) mean(y) else 0
  list(n = nb, ym = ym, myy = sum((y - ym)^2),
       sums = native("blockSums", x, y, t$i, t$j, t$k, args$means, block_threads(args), NULL, 0L, NULL))
}

# Whether screening is to use its portable arithmetic where the CPU has a
# faster one: options(tessary.kernel = "portable") or the environment
# variable TESSARY_KERNEL=portable.
portable_kernel <- function() {
  k <- getOption("tessary.kernel", Sys.getenv("TESSARY_KERNEL", "auto"))
  identical(tolower(as.character(k)), "portable")
}

# The arithmetic dense screening runs here: "avx2" or "portable".
screen_kernel <- function()
  if (native("screenKernel", portable_kernel()) == 1L) "avx2" else "portable"
