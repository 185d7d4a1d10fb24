# A plain-R reference for the column classes and both expansions, written
# from their definitions, and a generator of awkward random matrices.

ref_classes <- function(x) {
  vapply(seq_len(ncol(x)), function(j) {
    v <- x[, j]
    if (length(v) <= 1L) return(1L)
    # every NaN or NA is a value of its own; unique() takes 0 and -0 as one
    k <- length(unique(v[!is.na(v)])) + sum(is.na(v))
    as.integer(min(max(k, 1L), 3L))
  }, integer(1))
}

# Only code 2 marks a binary column; any other code, NA included, does not.
binary_codes <- function(cls) ifelse(!is.na(cls) & cls == 2L, 2L, 0L)

ref_matrix <- function(n, cols, names) {
  m <- matrix(0, n, length(cols))
  for (s in seq_along(cols)) m[, s] <- cols[[s]]
  dimnames(m) <- list(NULL, names)
  m
}

# The wrappers keep the input's row names; the entry points do not.
ref_rows <- function(m, x) {
  if (!is.null(rownames(x))) rownames(m) <- rownames(x)
  m
}

# The formula name of the term of factors f (1 to 3 column indices, in
# order) with column names nm: a, I(a^2), a:b, I(a^3), I(a^2):b, a:I(b^2),
# a:b:c. Powers are of the same column, not of equal names.
ref_name <- function(nm, f) {
  power <- function(c, e) paste0("I(", nm[c], "^", e, ")")
  switch(length(f),
    nm[f],
    if (f[1] == f[2]) power(f[1], 2) else paste0(nm[f[1]], ":", nm[f[2]]),
    if (f[1] == f[2] && f[2] == f[3]) power(f[1], 3)
    else if (f[1] == f[2]) paste0(power(f[1], 2), ":", nm[f[3]])
    else if (f[2] == f[3]) paste0(nm[f[1]], ":", power(f[2], 2))
    else paste0(nm[f[1]], ":", nm[f[2]], ":", nm[f[3]]))
}

ref_order2 <- function(x, cls) {
  cls <- binary_codes(cls)
  nm <- colnames(x)
  cols <- list()
  names <- character()
  for (i in seq_len(ncol(x))) for (j in i:ncol(x)) {
    if (i == j && cls[i] == 2L) next
    cols[[length(cols) + 1L]] <- x[, i] * x[, j]
    names <- c(names, ref_name(nm, c(i, j)))
  }
  ref_matrix(nrow(x), cols, names)
}

ref_order3 <- function(x, cls) {
  cls <- binary_codes(cls)
  nm <- colnames(x)
  cols <- list()
  names <- character()
  p <- ncol(x)
  for (i in seq_len(p)) for (j in i:p) for (k in j:p) {
    if (j < i || k < j) next
    if (i == j && cls[i] == 2L) next
    if (j == k && cls[j] == 2L) next
    cols[[length(cols) + 1L]] <- (x[, i] * x[, j]) * x[, k]
    names <- c(names, ref_name(nm, c(i, j, k)))
  }
  ref_matrix(nrow(x), cols, names)
}

awkward_values <- c(NaN, NA, 0, -0, Inf, -Inf, 1, -1, 2.5, 1e300, -1e-300)
awkward_names <- c("a", "b", "x1", "", "50%", "%s%d", "a b", "I(z)", "a")

random_column <- function(n) {
  pool <- switch(sample(3, 1),
    sample(awkward_values, 1),                       # constant
    sample(awkward_values, 2),                       # two values
    c(sample(awkward_values, 3), rnorm(2)))          # several
  pool[sample.int(length(pool), n, replace = TRUE)]
}

random_design <- function(n = sample(0:7, 1), p = sample(0:6, 1)) {
  x <- matrix(as.numeric(unlist(lapply(seq_len(p), function(j) random_column(n)))),
              n, p)
  if (p > 0) colnames(x) <- sample(awkward_names, p, replace = TRUE)
  if (n > 0 && runif(1) < 0.3) rownames(x) <- paste0("r", seq_len(n))
  x
}

# Runs f(...) in a fresh R process with the installed package, so that a
# crash fails the test instead of ending the run. Under valgrind
# (TESSARY_IN_PROCESS=1) the call runs in this process, where it is watched.
in_process <- function() identical(Sys.getenv("TESSARY_IN_PROCESS"), "1")
in_child <- function(f, ...) {
  if (in_process()) return(f(...))
  callr::r(f, args = list(...), libpath = .libPaths())
}

# A dense result as as.matrix() gives back its sparse counterpart: an n x 0
# result then has no dimnames at all.
ref_matrix_like <- function(m) {
  if (ncol(m) == 0) dimnames(m) <- NULL
  m
}

# The term table of a design, from its definition: main effects, pairs
# i <= j, triples i <= j <= k, no binary column twice, only `columns` in
# products, and with `with` only products that hold one of its columns.
ref_design <- function(x, order = 2L, main = TRUE, interaction_only = FALSE,
                       columns = NULL, with = NULL) {
  p <- ncol(x)
  nm <- colnames(x)
  bin <- ref_classes(x) == 2L | interaction_only
  use <- if (is.null(columns)) rep(TRUE, p) else seq_len(p) %in% match(columns, nm)
  w <- if (is.null(with)) NULL else seq_len(p) %in% match(with, nm)
  t <- list()
  if (main) for (i in seq_len(p)) t[[length(t) + 1L]] <- i
  ok <- function(f) all(use[f]) && (is.null(w) || any(w[f])) &&
    !any(bin[f[duplicated(f)]])
  for (i in seq_len(p)) for (j in i:p) if (j >= i && ok(c(i, j))) t[[length(t) + 1L]] <- c(i, j)
  if (order == 3L)
    for (i in seq_len(p)) for (j in i:p) for (k in j:p)
      if (j >= i && k >= j && ok(c(i, j, k))) t[[length(t) + 1L]] <- c(i, j, k)
  t
}

# Values and names of a design's terms on x, by plain R arithmetic.
ref_build <- function(t, x) {
  nm <- colnames(x)
  cols <- lapply(t, function(f) switch(length(f), x[, f[1]], x[, f[1]] * x[, f[2]],
                                       (x[, f[1]] * x[, f[2]]) * x[, f[3]]))
  names <- vapply(t, function(f) ref_name(nm, f), "")
  m <- ref_matrix(nrow(x), cols, names)
  rownames(m) <- rownames(x)
  attr(m, "order") <- lengths(t)
  m
}

# Random and awkward names repeat on purpose; the warning they raise is tested
# in test-errors.R, so loops over them muffle just that warning.
quiet_names <- function(expr) {
  withCallingHandlers(expr, warning = function(w) {
    if (grepl("term names are ambiguous", conditionMessage(w), fixed = TRUE))
      invokeRestart("muffleWarning")
  })
}

# A directory of the test's own, removed when the test ends.
scratch_dir <- function(env = parent.frame()) {
  dir <- tempfile("tf")
  dir.create(dir)
  withr::defer(unlink(dir, recursive = TRUE), envir = env)
  dir
}

# The lines of a file that may not exist yet.
readLines_or <- function(path) if (file.exists(path)) readLines(path, warn = FALSE) else character()
