# Hierarchy: a term's parents are the terms one order lower made of its
# factors (a:b has a and b; I(a^2):b has I(a^2) and a:b; I(a^3) has
# I(a^2)); a set of terms is closed under it when every term's parents are
# in the set. Each parent of a term a design can hold is a term it can hold.

# Term names of the parents of each term of d, vectorised over the term
# table: for a pair its two factors (one for a square), for a triple its
# pairs without the last, the middle and the first factor (each once).
term_parents <- function(d) {
  t <- .subset2(d, "terms")
  T <- length(t$i)
  two <- !is.na(t$j) & is.na(t$k)
  three <- !is.na(t$k)
  # factors in ascending order
  a <- pmin(t$i, t$j, t$k)
  c <- pmax(t$i, t$j, t$k)
  b <- t$i + t$j + t$k - a - c
  lo <- pmin(t$i, t$j)
  hi <- pmax(t$i, t$j)
  s2 <- which(two)
  s3 <- which(three)
  # candidate parents, (term, slot, factors), in each term's order
  keep3 <- list(rep(TRUE, length(s3)), b[s3] != c[s3], a[s3] != b[s3])
  cand <- data.frame(
    s = c(s2, s2, s3, s3, s3),
    slot = rep(1:5, c(length(s2), length(s2), length(s3), length(s3), length(s3))),
    f1 = c(lo[s2], hi[s2], a[s3], a[s3], b[s3]),
    f2 = c(rep(NA_integer_, 2L * length(s2)), b[s3], c[s3], c[s3]),
    keep = c(rep(TRUE, length(s2)), hi[s2] != lo[s2], keep3[[1]], keep3[[2]], keep3[[3]]))
  cand <- cand[cand$keep, , drop = FALSE]
  cand <- cand[order(cand$s, cand$slot), , drop = FALSE]
  nm <- if (nrow(cand))
    native("termNames", enc_names(.subset2(d, "inputs")), as.integer(cand$f1),
           as.integer(cand$f2), rep(NA_integer_, nrow(cand)))
  else character()
  unname(split(nm, factor(cand$s, levels = seq_len(T))))
}

hierarchy <- function(design, terms, d) {
  if (!missing(d)) design <- renamed_argument(d, "d", "design")
  d <- design
  check_design(d, "design")
  if (missing(terms)) terms <- seq_along(d)
  # the names of a fit's coefficients, as coef() gives them, hold the
  # intercept, which no design has
  if (is.character(terms)) terms <- terms[terms != "(Intercept)"]
  at <- term_positions(d, terms)
  t <- .subset2(d, "terms")
  # every ancestor of the chosen terms, as sorted tuples
  todo <- lapply(at, function(s) { f <- c(t$i[s], t$j[s], t$k[s]); sort(f[!is.na(f)]) })
  seen <- list()
  while (length(todo)) {
    f <- todo[[1]]
    todo <- todo[-1]
    key <- paste(f, collapse = ".")
    if (!is.null(seen[[key]])) next
    seen[[key]] <- f
    if (length(f) >= 2L)
      todo <- c(todo, unique(lapply(seq_along(f), function(drop) f[-drop])))
  }
  f <- vapply(seen, function(v) c(v, rep(NA_integer_, 3L - length(v))), integer(3))
  f <- matrix(f, 3L)
  ord <- colSums(!is.na(f))
  o <- order(ord, f[1, ], f[2, ], f[3, ], na.last = FALSE)
  f <- f[, o, drop = FALSE]
  closed <- list(i = f[1, ], j = f[2, ], k = f[3, ])
  score <- .subset2(d, "score")
  if (!is.null(score))
    score <- score[match(term_key(closed$i, closed$j, closed$k), term_key(t$i, t$j, t$k))]
  out <- new_design(.subset2(d, "inputs"), .subset2(d, "classes"), .subset2(d, "options"),
                    closed, full = FALSE, score = score, factors = .subset2(d, "factors"),
                    groups = .subset2(d, "groups"), values = .subset2(d, "values"))
  if (isTRUE(.subset2(d, "full")) && length(out) == length(d)) out$full <- TRUE
  with_coding(out, .subset2(d, "coding"))
}

groups <- function(design, d) {
  if (!missing(d)) design <- renamed_argument(d, "d", "design")
  d <- design
  check_design(d, "design")
  t <- .subset2(d, "terms")
  keys <- term_key(t$i, t$j, t$k)
  lapply(seq_along(keys), function(s) {
    f <- c(t$i[s], t$j[s], t$k[s])
    f <- sort(f[!is.na(f)])
    anc <- list(f)
    frontier <- list(f)
    while (length(frontier)) {
      nxt <- list()
      for (g in frontier) if (length(g) >= 2L)
        nxt <- c(nxt, unique(lapply(seq_along(g), function(drop) g[-drop])))
      nxt <- unique(nxt)
      anc <- c(anc, nxt)
      frontier <- nxt
    }
    anc <- unique(anc)
    pos <- match(vapply(anc, function(g) { g <- c(g, rep(NA_integer_, 3L - length(g)))
      term_key(g[1], g[2], g[3]) }, character(1)), keys)
    sort(pos[!is.na(pos)])
  })
}
