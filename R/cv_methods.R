# The methods of a fit (class tessary_cv): predictions and coefficients
# of its blends, its formula, print, plot and autoplot, and tidy(),
# glance() and summary() in the broom convention (tibbles, as broom's).

predict.tessary_cv <- function(object, newx, s = NULL, type = c("link", "response"),
                               threads = default_threads(), newdata, gamma = NULL,
                               newoffset = NULL, ...) {
  # newx as glmnet's predict() calls it; newdata as a design's predict()
  if (missing(newx) && !missing(newdata)) newx <- newdata
  if (missing(newx)) abort("'newx' is needed")
  type <- match.arg(type)
  if (is_block_list(newx)) {
    if (!is.null(newoffset) && !(is.character(newoffset) && length(newoffset) == 1L &&
                                 !is.na(newoffset)))
      abort("for a list of blocks, 'newoffset' names the blocks' column of offsets")
    if (isTRUE(object$fit$offset) && is.null(newoffset))
      abort("the fit has an offset: name the blocks' column of offsets as 'newoffset'")
    return(cv_predict_blocks(object, newx,
                             list(s = s, type = type, gamma = gamma, newoffset = newoffset),
                             if (!missing(threads)) as_threads(threads)))
  }
  at <- cv_lambda(object, s, gamma)
  if (!is.null(object$terms)) {
    r <- formula_rows(object$terms, if (is.matrix(newx)) as.data.frame(newx) else newx)
    newx <- r$x
    # the formula's offset() terms, read from the new rows
    if (isTRUE(object$formula_offset))
      newoffset <- if (is.null(newoffset)) r$offset else r$offset + newoffset
  }
  offset <- isTRUE(object$fit$offset)
  if (offset && is.null(newoffset)) abort("the fit has an offset: give the new rows' as 'newoffset'")
  check_design(object$design)
  m <- design_columns(object$design, newx, "'newx'", threads = as_threads(threads))
  # no rows: no predictions
  if (!nrow(m)) return(matrix(numeric(), 0L, length(at$s), dimnames = list(NULL, at$label)))
  eta <- if (isTRUE(at$main)) {
    path_link(object$main$fit, m, at$s, if (offset) newoffset)
  } else if (at$gamma == 1 || is.null(object$refit)) {
    path_link(object$fit, m, at$s, if (offset) newoffset)
  } else {
    relax_link(object$fit, object$refit, m, path_index(object$lambda, at$s), at$gamma,
               if (offset) newoffset)
  }
  if (type == "response") eta[] <- link_inverse(eta, object$family)
  # each column named by its rule ("lambda.min") or lambda ("s=0.1")
  colnames(eta) <- at$label
  eta
}

coef.tessary_cv <- function(object, s = NULL, gamma = NULL, ...) {
  at <- cv_lambda(object, s, gamma)
  if (isTRUE(at$main)) {
    b <- path_coef(object$main$fit, at$s)
  } else if (at$gamma == 1 || is.null(object$refit)) {
    b <- path_coef(object$fit, at$s)
  } else {
    b <- relax_coef(object$fit, object$refit, path_index(object$lambda, at$s), at$gamma)
    rownames(b) <- c("(Intercept)", rownames(object$fit$beta))
    b <- Matrix::Matrix(b, sparse = TRUE)
  }
  colnames(b) <- at$label
  b
}

# The model's terms and their parents on the raw inputs, as formula() of a
# design writes them: a product of centred inputs is one of raw inputs
# plus its parents, so the terms' closure spans the model.
formula.tessary_cv <- function(x, s = NULL, gamma = NULL, ...) {
  b <- stats::coef(x, s = s, gamma = gamma)[-1, 1]
  d <- x$design
  t <- lapply(.subset2(d, "terms"), `[`, which(b != 0))
  if (!length(t$i)) return(stats::as.formula("~ 0", env = globalenv()))
  # model.matrix() codes a factor in a term with all its dummies: a term
  # with one dummy comes with its siblings
  groups <- .subset2(d, "groups")
  t <- factor_siblings(t, groups)
  closed <- design_order(t$i, t$j, t$k)$terms
  raw <- new_design(.subset2(d, "inputs"), .subset2(d, "classes"), .subset2(d, "options"),
                    closed, full = FALSE, factors = .subset2(d, "factors"), groups = groups,
                    values = .subset2(d, "values"))
  raw <- with_coding(raw, .subset2(d, "coding"))
  stats::formula(hierarchy(raw))
}

# "1 main effect", "2 main effects".
count_of <- function(k, what) sprintf("%d %s%s", k, what, if (k == 1L) "" else "s")

print.tessary_cv <- function(x, ...) {
  d <- x$design
  cat(sprintf("<tessary_cv> %s %slasso over %s and %s (hierarchy \"%s\"), %d folds\n",
              x$family, if (length(x$gamma) > 1L) "relaxed " else "",
              count_of(sum(order_of(d) == 1L), "main effect"),
              count_of(sum(order_of(d) >= 2L), "candidate interaction"), x$hierarchy,
              length(x$folds)))
  tab <- rule_table(x)
  tab[c("lambda", "measure", "se")] <- lapply(tab[c("lambda", "measure", "se")], signif, 4)
  names(tab)[3] <- x$name
  print(tab)
  cat(sprintf("se and sparse: within %g standard errors of the least", x$se))
  if (!is.null(x$se.paired))
    cat(sprintf("; paired: %s, or no interaction within %g standard errors of its folds' paired differences",
                sub("lambda.", "", default_rule(x$family)$rule, fixed = TRUE), x$se.paired))
  cat(sprintf("; predict() and coef() use s = \"%s\" unless told otherwise\n", choice_of(x)))
  invisible(x)
}

plot.tessary_cv <- function(x, sign.lambda = 1, ...) {
  ll <- sign.lambda * log(x$lambda)
  graphics::plot(ll, x$cvm, ylim = range(x$cvup, x$cvlo),
                 xlab = if (sign.lambda > 0) "Log(lambda)" else "-Log(lambda)",
                 ylab = x$name, type = "n", ...)
  graphics::segments(ll, x$cvlo, ll, x$cvup, col = "darkgrey")
  graphics::points(ll, x$cvm, pch = 20, col = "red")
  # the rules' lambdas, the fit's own choice bold and blue, the others
  # dotted; rules that choose one lambda share its line
  r <- rule_lines(x)
  col <- ifelse(r$used, "blue", "grey30")
  lty <- ifelse(r$used, 1, 3)
  lwd <- ifelse(r$used, 2, 1)
  graphics::abline(v = sign.lambda * log(r$lambda), col = col, lty = lty, lwd = lwd)
  graphics::legend("topleft", legend = r$label, col = col, lty = lty, lwd = lwd, bty = "n",
                   cex = 0.8, inset = c(0.01, 0.01))
  graphics::axis(3, at = ll, labels = x$nzero, tick = FALSE, line = 0)
  graphics::mtext("interactions in the model", side = 3, line = 2, cex = 0.8)
  invisible(x)
}

# The same as a ggplot (ggplot2, a suggested package), for users of
# tidymodels' autoplot().
autoplot.tessary_cv <- function(object, sign.lambda = 1, ...) {
  need("ggplot2", "autoplot() of a fit")
  d <- data.frame(x = sign.lambda * log(object$lambda), cvm = object$cvm, lo = object$cvlo,
                  up = object$cvup, nzero = object$nzero)
  r <- rule_lines(object)
  r$x <- sign.lambda * log(r$lambda)
  # the columns aes() names, for R CMD check
  x <- cvm <- lo <- up <- label <- used <- NULL
  ggplot2::ggplot(d, ggplot2::aes(x, cvm)) +
    ggplot2::geom_errorbar(ggplot2::aes(ymin = lo, ymax = up), colour = "darkgrey", width = 0) +
    ggplot2::geom_point(colour = "red") +
    ggplot2::geom_vline(data = r, ggplot2::aes(xintercept = x, linetype = label, linewidth = used)) +
    ggplot2::scale_linewidth_manual(values = c(`FALSE` = 0.4, `TRUE` = 1), guide = "none") +
    ggplot2::labs(x = if (sign.lambda > 0) "Log(lambda)" else "-Log(lambda)", y = object$name,
                  linetype = "rule") +
    ggplot2::theme(legend.position = "top")
}

# The fit's terms at one lambda in the broom convention: each term of the
# design with its coefficient, its order, its parents and the share of the
# folds whose screening kept it (main effects are in every fold).
tidy.tessary_cv <- function(x, s = NULL, gamma = NULL, return_zeros = FALSE, ...) {
  as_flag(return_zeros, "return_zeros")
  b <- stats::coef(x, s = s, gamma = gamma)
  t <- as.data.frame(x$design)
  folds <- table(factor(unlist(x$folds), levels = t$term))
  out <- data.frame(term = c("(Intercept)", t$term), estimate = as.vector(b[, 1]),
                    order = c(0L, t$order),
                    folds = c(1, ifelse(t$order == 1L, 1, as.vector(folds) / length(x$folds))),
                    stringsAsFactors = FALSE)
  out$parents <- c(list(character()), t$parents)
  # as broom's tidy() of a glmnet fit: the terms in the model, unless asked
  if (!return_zeros) out <- out[out$estimate != 0 | out$term == "(Intercept)", , drop = FALSE]
  rownames(out) <- NULL
  tibble::as_tibble(out)
}

# One row of the fit's figures, in the broom convention.
glance.tessary_cv <- function(x, ...) {
  tab <- rule_table(x)
  out <- data.frame(family = x$family, nobs = NROW(x$foldid), nfolds = as.integer(max(x$foldid)),
                    se = x$se, candidates = length(x$design), stringsAsFactors = FALSE)
  for (r in seq_len(nrow(tab))) {
    sfx <- rownames(tab)[r]
    v <- list(tab$lambda[r], tab$gamma[r], tab$measure[r], tab$main[r], tab$interactions[r])
    names(v) <- paste0(c("lambda.", "gamma.", "measure.", "main.", "interactions."), sfx)
    out <- cbind(out, as.data.frame(v))
  }
  tibble::as_tibble(out)
}

# The model at one lambda: its non-zero terms with their coefficients, how
# often the folds' screening kept them and, for an interaction, how many of
# its parents are in the model too ("strong": all, "weak": some, "none").
summary.tessary_cv <- function(object, s = NULL, gamma = NULL, ...) {
  td <- tidy.tessary_cv(object, s = s, gamma = gamma, return_zeros = TRUE)
  td <- as.data.frame(td[td$estimate != 0 & td$term != "(Intercept)", , drop = FALSE])
  inside <- vapply(td$parents, function(p) if (!length(p)) NA_real_ else mean(p %in% td$term), 0)
  td$hierarchy <- ifelse(is.na(inside), "", ifelse(inside == 1, "strong",
                                                   ifelse(inside > 0, "weak", "none")))
  td$parents <- NULL
  at <- cv_lambda(object, s, gamma)
  structure(list(terms = td, lambda = at$s, gamma = at$gamma, s = s %||% choice_of(object),
                 family = object$family,
                 measure = if (isTRUE(at$main)) object$main$cvm
                           else object$cvm[match(at$s, object$lambda)],
                 name = object$name),
            class = "summary.tessary_cv")
}

print.summary.tessary_cv <- function(x, ...) {
  t <- x$terms
  cat(sprintf("%s model at %s (lambda %.4g, gamma %.3g, %s %.4g): %s, %s\n",
              x$family, if (is.character(x$s)) x$s else "lambda", x$lambda[1], x$gamma[1], x$name,
              x$measure[1], count_of(sum(t$order == 1L), "main effect"),
              count_of(sum(t$order >= 2L), "interaction")))
  if (nrow(t)) {
    t$estimate <- signif(t$estimate, 4)
    t$folds <- round(t$folds, 2)
    print(t, row.names = FALSE)
  }
  invisible(x)
}
