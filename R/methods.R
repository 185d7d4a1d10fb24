# The generics users reach for on a design: length(), names(), as.data.frame(),
# `[`, print(), predict(), summary(), formula() and c().

length.tessary_design <- function(x) length(.subset2(x, "names"))

names.tessary_design <- function(x) .subset2(x, "names")

`names<-.tessary_design` <- function(x, value)
  abort("the names of a design's terms follow from its inputs' names: rename the columns of the data before making the design, or the columns of its expansion",
        .kind = "design")

as.data.frame.tessary_design <- function(x, row.names = NULL, optional = FALSE, ...) {
  t <- .subset2(x, "terms")
  inputs <- .subset2(x, "inputs")
  out <- data.frame(term = .subset2(x, "names"), order = term_orders(t),
                    i = t$i, j = t$j, k = t$k,
                    i_name = inputs[t$i], j_name = inputs[t$j],
                    k_name = inputs[t$k], stringsAsFactors = FALSE)
  out$parents <- term_parents(x)
  score <- .subset2(x, "score")
  if (!is.null(score)) out$score <- score
  if (!is.null(row.names)) row.names(out) <- row.names
  out
}

`[.tessary_design` <- function(x, i) {
  if (missing(i)) return(x)
  at <- term_positions(x, i)
  T <- length(x)
  terms <- lapply(.subset2(x, "terms"), `[`, at)
  score <- .subset2(x, "score")
  out <- unclass(x)
  out$terms <- terms
  out$names <- .subset2(x, "names")[at]
  out$full <- isTRUE(out$full) && identical(at, seq_len(T))
  if (!is.null(score)) out$score <- score[at]
  structure(out, class = "tessary_design")
}

print.tessary_design <- function(x, ...) {
  t <- .subset2(x, "terms")
  o <- .subset2(x, "options")
  ord <- term_orders(t)
  inputs <- .subset2(x, "inputs")
  cat(sprintf("<tessary_design> %d columns from %d inputs\n", length(ord), length(inputs)))
  counts <- vapply(1:3, function(k) sum(ord == k), numeric(1))
  cat(sprintf("  terms by order: %s\n",
              paste(sprintf("%d: %d", 1:3, counts)[c(TRUE, TRUE, o$order == 3 || counts[3] > 0)],
                    collapse = ", ")))
  opts <- c(sprintf("order = %d", o$order), sprintf("main = %s", o$main),
            if (o$interaction_only) "interaction_only = TRUE",
            if (!is.null(o$columns)) sprintf("columns = %d inputs", length(o$columns)),
            if (!is.null(o$with)) sprintf("with = %s", some(o$with, 3L)),
            if (isTRUE(o$drop_constant)) "drop_constant = TRUE")
  cat("  options:", paste(opts, collapse = ", "), "\n")
  if (!is.null(.subset2(x, "center")))
    cat("  inputs centred on the means of the rows it was made of; predict() centres new rows\n")
  nm <- .subset2(x, "names")
  if (length(nm))
    cat("  names:", paste(utils::head(nm, 6L), collapse = " "),
        if (length(nm) > 6L) "..." else "", "\n")
  invisible(x)
}

predict.tessary_design <- function(object, newdata, novel = c("error", "zero"),
                                   threads = default_threads(), ...) {
  check_design(object)
  if (missing(newdata)) abort("'newdata' is needed: the design holds no data")
  novel <- match.arg(novel)
  design_columns(object, newdata, "'newdata'", novel, as_threads(threads))
}


summary.tessary_design <- function(object, ...) {
  check_design(object)
  t <- .subset2(object, "terms")
  inputs <- .subset2(object, "inputs")
  cls <- .subset2(object, "classes")
  groups <- .subset2(object, "groups")
  kind <- ifelse(cls == 1L, "constant", ifelse(cls == 2L, "binary", "multi-valued"))
  if (!is.null(groups)) kind[groups > 0L] <- "dummy"
  ord <- term_orders(t)
  structure(list(
    inputs = table(factor(kind, levels = c("constant", "binary", "multi-valued", "dummy"))),
    factors = .subset2(object, "factors"),
    terms = table(factor(ord, levels = 1:3)),
    options = .subset2(object, "options"),
    screened = !is.null(.subset2(object, "score")),
    score = if (!is.null(.subset2(object, "score"))) summary(.subset2(object, "score")[ord >= 2L])),
    class = "summary.tessary_design")
}

print.summary.tessary_design <- function(x, ...) {
  cat(sprintf("tessary design: %d terms from %d inputs%s\n", sum(x$terms), sum(x$inputs),
              if (x$screened) ", screened" else ""))
  cat("inputs by class:", paste(sprintf("%s %d", names(x$inputs), x$inputs)[x$inputs > 0],
                                collapse = ", "), "\n")
  if (length(x$factors))
    cat("factors:", paste(sprintf("%s (%d levels, reference '%s')", names(x$factors),
                                  lengths(x$factors), vapply(x$factors, `[`, "", 1L)),
                          collapse = ", "), "\n")
  cat("terms by order:", paste(sprintf("%s: %d", names(x$terms), x$terms)[x$terms > 0 | names(x$terms) != "3"],
                               collapse = ", "), "\n")
  o <- x$options
  cat(sprintf("options: order = %d, main = %s, interaction_only = %s%s%s%s\n", o$order, o$main,
              o$interaction_only,
              if (!is.null(o$columns)) sprintf(", columns = %d inputs", length(o$columns)) else "",
              if (!is.null(o$with)) sprintf(", with = %s", some(o$with, 3L)) else "",
              if (isTRUE(o$drop_constant)) ", drop_constant = TRUE" else ""))
  if (x$screened) {
    cat(sprintf("screening: keep = %s, center = %s; scores of the kept terms:\n",
                format(o$keep), isTRUE(o$center)))
    print(x$score)
  }
  invisible(x)
}

# A one-sided formula whose model.matrix() holds the design's columns, by
# name and value. Factor dummies stand as their factor, which model.matrix()
# codes against its first level only where the term without the factor is
# in the model too (the intercept for a main effect): a design that lacks
# such a term, like the names of renamed dummies, ordered factors (coded
# with polynomial contrasts) and logical columns (coded as a factor, lgTRUE)
# cannot be written as a formula, and formula() says so. A design of
# numeric inputs gets no intercept, one with factors the intercept their
# coding needs.
formula.tessary_design <- function(x, ...) {
  check_design(x, "x")
  t <- .subset2(x, "terms")
  inputs <- .subset2(x, "inputs")
  groups <- .subset2(x, "groups")
  factors <- .subset2(x, "factors")
  coding <- .subset2(x, "coding")
  used <- used_inputs(x)
  refuse <- function(fmt, ...)
    abort(paste("formula() cannot write this design as a formula:", fmt), ..., .kind = "design")
  quoted <- function(v) ifelse(make.names(v) == v, v, paste0("`", gsub("`", "\\\\`", v), "`"))
  if (!is.null(.subset2(x, "center")))
    refuse("its inputs are centred on the means of the fit's rows, which a formula would have to repeat to the last digit; predict() on the design centres new rows itself")
  sources <- input_sources(inputs, groups, factors)
  dummy <- sources$dummy
  src <- sources$source
  lg <- intersect(coding$logical, src[used])
  if (length(lg))
    refuse("model.matrix() codes the logical %s as a factor (%s), the design as 0 and 1; make %s numeric first",
           some(lg), paste0(lg[1], "TRUE"), if (length(lg) == 1L) "it" else "them")
  od <- intersect(coding$ordered, src[used])
  if (length(od))
    refuse("model.matrix() codes the ordered %s %s with polynomial contrasts, the design as %s level numbers; give as.integer() of %s in the data",
           if (length(od) == 1L) "factor" else "factors", some(od),
           if (length(od) == 1L) "its" else "their", if (length(od) == 1L) "it" else "them")
  if (any(dummy)) {
    mm_name <- vapply(which(dummy), function(c) paste0(src[c], factors[[groups[c]]][sources$level[c]]), "")
    renamed <- which(dummy)[mm_name != inputs[dummy]]
    if (length(renamed))
      refuse("the dummies %s were renamed to keep them apart from other columns, and model.matrix() would name them %s",
             some(inputs[renamed]), some(mm_name[match(renamed, which(dummy))]))
  }
  var <- quoted(src)
  # a term's label: its numeric inputs with their powers, its factors
  label <- function(f) {
    f <- f[!is.na(f)]
    num <- f[!dummy[f]]
    r <- rle(num)
    paste(c(ifelse(r$lengths == 1L, var[r$values], sprintf("I(%s^%d)", var[r$values], r$lengths)),
            unique(var[f[dummy[f]]])), collapse = ":")
  }
  fs <- lapply(seq_along(t$i), function(s) c(t$i[s], t$j[s], t$k[s]))
  labels <- vapply(fs, label, "")
  rhs <- unique(labels)
  # a term with factors stands for every combination of their dummies
  with_f <- vapply(fs, function(f) any(dummy[f[!is.na(f)]]), NA)
  if (any(with_f)) {
    nlev <- lengths(factors) - 1L
    want <- vapply(fs[with_f], function(f) {
      f <- f[!is.na(f)]
      prod(nlev[unique(groups[f][dummy[f]])])
    }, 0)
    have <- table(labels[with_f])[labels[with_f]]
    short <- which(with_f)[have < want]
    if (length(short))
      refuse("model.matrix() makes every dummy of a factor in a term, and the design holds only some of those of '%s' (%s)",
             labels[short[1]], some(.subset2(x, "names")[short], 3L))
  }
  # the marginality model.matrix() codes factors by
  for (s in which(with_f)) {
    f <- fs[[s]][!is.na(fs[[s]])]
    for (g in unique(groups[f][dummy[f]])) {
      rest <- f[!(dummy[f] & groups[f] == g)]
      if (length(rest) && !label(rest) %in% rhs)
        refuse("model.matrix() codes %s in '%s' against its first level only where '%s' is in the model too, and the design has no such term (hierarchy() adds it)",
               var[f[dummy[f] & groups[f] == g][1]], .subset2(x, "names")[s], label(rest))
    }
  }
  # model.matrix() names an interaction's columns in the order its
  # variables first appear in the formula: each input and then its powers,
  # as the design names them; those that are no term are taken out again
  sq_ij <- !is.na(t$j) & t$i == t$j & (is.na(t$k) | t$k != t$j)
  sq_jk <- !is.na(t$k) & t$j == t$k & t$i != t$j
  cube <- !is.na(t$k) & t$i == t$j & t$j == t$k
  power <- list(unique(c(t$i[sq_ij], t$j[sq_jk])), unique(t$i[cube]))
  vars <- character()
  for (c in seq_along(inputs)) {
    vars <- c(vars, var[c])
    for (pw in 2:3)
      if (c %in% power[[pw - 1L]] && !dummy[c])
        vars <- c(vars, sprintf("I(%s^%d)", var[c], pw))
  }
  vars <- unique(vars)
  out <- c(if (!length(factors)) "0", vars, setdiff(rhs, vars))
  drop <- setdiff(vars, rhs)
  text <- paste(out, collapse = " + ")
  if (length(drop)) text <- paste(text, "-", paste(drop, collapse = " - "))
  stats::as.formula(paste("~", text), env = globalenv())
}

# Designs of the same inputs, their terms united in design order.
c.tessary_design <- function(...) {
  parts <- list(...)
  for (k in seq_along(parts))
    if (!inherits(parts[[k]], "tessary_design"))
      abort("argument %d is not a design: c() joins designs of the same inputs", k)
  for (k in seq_along(parts)) check_design(parts[[k]], sprintf("argument %d", k))
  first <- parts[[1]]
  for (k in seq_along(parts)[-1]) {
    same <- identical(.subset2(parts[[k]], "inputs"), .subset2(first, "inputs")) &&
      identical(unname(.subset2(parts[[k]], "classes")), unname(.subset2(first, "classes"))) &&
      identical(.subset2(parts[[k]], "factors"), .subset2(first, "factors")) &&
      identical(.subset2(parts[[k]], "center"), .subset2(first, "center"))
    if (!same)
      abort("design %d has other inputs (or input classes or levels) than design 1: c() joins designs of the same inputs",
            k, .kind = "design")
  }
  join_designs(parts)
}

# The terms of designs of the same inputs as one design, in design order,
# each term once; the inputs' classes, levels, coding and centres are the
# first design's.
join_designs <- function(parts) {
  first <- parts[[1]]
  t <- lapply(c("i", "j", "k"), function(f)
    unlist(lapply(parts, function(d) .subset2(d, "terms")[[f]]), use.names = FALSE))
  names(t) <- c("i", "j", "k")
  key <- term_key(t$i, t$j, t$k)
  score <- if (any(vapply(parts, function(d) !is.null(.subset2(d, "score")), NA)))
    unlist(lapply(parts, function(d) {
      s <- .subset2(d, "score")
      if (is.null(s)) rep(NA_real_, length(d)) else s
    }), use.names = FALSE)
  keepers <- !duplicated(key)
  t <- lapply(t, `[`, keepers)
  if (!is.null(score)) score <- score[keepers]
  sorted <- design_order(t$i, t$j, t$k)
  o <- sorted$o
  t <- sorted$terms
  out <- new_design(.subset2(first, "inputs"), .subset2(first, "classes"),
                    .subset2(first, "options"), t, full = FALSE,
                    score = if (!is.null(score)) score[o],
                    factors = .subset2(first, "factors"), groups = .subset2(first, "groups"),
                    values = .subset2(first, "values"))
  with_coding(out, .subset2(first, "coding"), .subset2(first, "center"))
}
