# Hierarchy: a term's parents are the terms one order lower made of its
# factors (a:b has a and b; I(a^2):b has I(a^2) and a:b; I(a^3) has
# I(a^2)); a set of terms is closed under it when every term's parents are
# in the set. Each parent of a term a design can hold is a term it can hold.

# Term names of the parents of each term of d, vectorised over the term
# table: for a pair its two factors (one for a square), for a triple its
# pairs without the last, the middle and the first factor (each once).
term_parents <- function(d) {
  t <- .subset2(d, "terms")
  sub <- sub_terms(t)
  sub <- sub[sub$size == term_orders(t)[sub$s] - 1L, , drop = FALSE]
  nm <- if (nrow(sub))
    native("termNames", enc_names(.subset2(d, "inputs")), sub$i, sub$j, sub$k)
  else character()
  unname(split(nm, factor(sub$s, levels = seq_along(t$i))))
}

# A factor's dummies as one unit (as glinternet treats a factor): every
# term of the table `t` that holds a dummy comes with the same term of
# each other dummy of its factor (of every factor it holds, in every
# combination), each term once. `groups` gives each input's factor (0 for
# none); NULL leaves the table as it is.
factor_siblings <- function(t, groups) {
  if (is.null(groups) || !any(groups > 0L)) return(t)
  for (f in c("i", "j", "k")) {
    g <- groups[t[[f]]]
    at <- which(!is.na(g) & g > 0L)
    if (!length(at)) next
    sib <- lapply(at, function(s) which(groups == g[s]))
    rows <- c(seq_along(t$i), rep(at, lengths(sib)))
    t <- lapply(t, `[`, rows)
    t[[f]][-seq_len(length(rows) - sum(lengths(sib)))] <- unlist(sib)
    keep <- !duplicated(term_key(t$i, t$j, t$k))
    t <- lapply(t, `[`, keep)
  }
  t
}

# `d`, the design's former name, still works: R matches it to `design`.
hierarchy <- function(design, terms, factors = c("whole", "dummies")) {
  d <- design
  check_design(d, "design")
  factors <- match.arg(factors)
  if (missing(terms)) terms <- seq_along(d)
  # the names of a fit's coefficients, as coef() gives them, hold the
  # intercept, which no design has
  if (is.character(terms)) terms <- terms[terms != "(Intercept)"]
  at <- term_positions(d, terms)
  t <- .subset2(d, "terms")
  chosen <- lapply(t, `[`, at)
  # a factor's dummies together, so that formula() writes the closure
  if (factors == "whole") chosen <- factor_siblings(chosen, .subset2(d, "groups"))
  # every ancestor of the chosen terms
  sub <- sub_terms(chosen)
  sub <- sub[!duplicated(sub$key), , drop = FALSE]
  closed <- design_order(sub$i, sub$j, sub$k)$terms
  score <- .subset2(d, "score")
  if (!is.null(score))
    score <- score[match(term_key(closed$i, closed$j, closed$k), term_key(t$i, t$j, t$k))]
  out <- new_design(.subset2(d, "inputs"), .subset2(d, "classes"), .subset2(d, "options"),
                    closed, full = FALSE, score = score, factors = .subset2(d, "factors"),
                    groups = .subset2(d, "groups"), values = .subset2(d, "values"))
  if (isTRUE(.subset2(d, "full")) && length(out) == length(d)) out$full <- TRUE
  with_coding(out, .subset2(d, "coding"), .subset2(d, "center"))
}

term_groups <- function(design, factors = c("whole", "dummies")) {
  check_design(design, "design")
  factors <- match.arg(factors)
  t <- .subset2(design, "terms")
  keys <- term_key(t$i, t$j, t$k)
  # each term's group: the term and its ancestors, with the factor's
  # other dummies in their place (factors = "whole"), among the design's
  # terms
  one <- function(s) {
    own <- lapply(t, `[`, s)
    if (factors == "whole") own <- factor_siblings(own, .subset2(design, "groups"))
    sub <- sub_terms(own)
    pos <- match(sub$key, keys)
    sort(unique(pos[!is.na(pos)]))
  }
  if (factors == "dummies" || is.null(.subset2(design, "groups"))) {
    sub <- sub_terms(t)
    pos <- match(sub$key, keys)
    keep <- !is.na(pos)
    return(lapply(unname(split(pos[keep], factor(sub$s[keep], levels = seq_along(t$i)))), sort))
  }
  lapply(seq_along(t$i), one)
}

# The former name of term_groups(). dplyr exports a groups() too, and
# recipes attaches dplyr: a call of this one on anything but a design is
# dplyr's, so that neither package masks the other wherever it is
# attached.
groups <- function(design, ...) {
  if (!missing(design) && !inherits(design, "tessary_design") && isNamespaceLoaded("dplyr"))
    return(dplyr::groups(design))
  if (is.null(getOption("tessary.renamed.groups"))) {
    options(tessary.renamed.groups = TRUE)
    inform("groups() is now term_groups(); groups() still works on a design")
  }
  term_groups(design, ...)
}
