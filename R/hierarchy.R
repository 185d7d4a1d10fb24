# Hierarchy: a term's parents are the terms one order lower made of its
# factors (a:b has a and b; I(a^2):b has I(a^2) and a:b; I(a^3) has
# I(a^2)); a set of terms is closed under it when every term's parents are
# in the set. Each parent of a term a design can hold is a term it can hold.

# The parents of each term of a term table, as tuples of factors.
parent_tuples <- function(i, j, k) {
  lapply(seq_along(i), function(s) {
    f <- c(i[s], j[s], k[s])
    f <- f[!is.na(f)]
    if (length(f) < 2L) return(list())
    unique(lapply(rev(seq_along(f)), function(drop) sort(f[-drop])))
  })
}

tuple_names <- function(d, tuples) {
  if (!length(tuples)) return(character())
  f <- vapply(tuples, function(v) c(v, rep(NA_integer_, 3L - length(v))), integer(3))
  native("termNames", enc_names(.subset2(d, "inputs")), f[1, ], f[2, ], f[3, ])
}

# Term names of the parents of each term of d.
term_parents <- function(d) {
  t <- .subset2(d, "terms")
  lapply(parent_tuples(t$i, t$j, t$k), function(p) tuple_names(d, p))
}

hierarchy <- function(d, terms) {
  check_design(d, "d")
  if (missing(terms)) terms <- seq_along(d)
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
  out
}

groups <- function(d) {
  check_design(d, "d")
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
