# The rules that choose a fit's model along its path (lambda and blend):
# the least error, the se rules and the rule of fewest interactions, and
# the choice a call's `s` and `gamma` stand for.

# The rule of `k` standard errors: the largest lambda with a blend whose
# error is within k standard errors of the least, and its best blend (k = 0
# is the minimum itself).
se_rule <- function(cvm, cvsd, best, k) {
  within <- within_se(cvm, cvsd, best, k)
  l <- min(which(apply(within, 1, any)))
  c(l, which.min(ifelse(within[l, ], cvm[l, ], Inf)))
}

# The blends whose error is within k standard errors of the least (at
# `best`).
within_se <- function(cvm, cvsd, best, k) cvm <= cvm[best[1], best[2]] + k * cvsd[best[1], best[2]]

# The rule of fewest interactions: of the blends within k standard errors
# of the least error, those whose lambda holds the fewest interactions, and
# of these the one of least error. Unlike se_rule(), it does not move to a
# larger lambda for the main effects' sake: where the interactions tie (as
# where the best model has none), the main effects are those of the least
# error.
sparse_rule <- function(cvm, cvsd, best, k, nzero) {
  within <- within_se(cvm, cvsd, best, k)
  nz <- matrix(nzero, nrow(cvm), ncol(cvm))
  cand <- which(within & nz == min(nz[within]), arr.ind = TRUE)
  cand[which.min(cvm[cand]), ]
}

# The rule of interactions the folds back: the model at `at`, unless a
# model of no interaction has an error that exceeds its error by at most
# `k` standard errors of that excess, fold by fold (the folds'
# differences, as a paired test takes them); then the least error of
# those. Each fold's excess is weighted by its held-out rows and each draw
# of folds is taken on its own, as fold_summary() weighs the error. The
# spread of the folds' errors themselves, which se_rule() and
# sparse_rule() measure by, is mostly the folds' difference in difficulty,
# which every model of a fold shares; the paired excess is what tells
# products the folds agree on from products that lowered the error of a
# few folds by chance. The products are kept or left out as a whole: the
# rule asks whether the data back interactions at all, and where they do,
# the model is the rule's (paring it down to the interactions backed one
# by one lost 0.2 % of the error on the sampled settings of
# bench/README.md, and up to 5 % on real data).
paired_rule <- function(folds, cvm, at, k, nzero) {
  if (nzero[at[1]] == 0) return(at)
  d <- paired_excess(folds, at)
  none <- d$cvm <= k * d$cvsd & matrix(nzero == 0, nrow(cvm), ncol(cvm))
  if (!any(none)) return(at)
  cand <- which(none, arr.ind = TRUE)
  cand[which.min(cvm[cand]), ]
}

# The folds' errors `of` each fold (a matrix; the path's by default) less
# the path's error at `at` in the same fold: the mean of that excess and
# its standard error, as fold_summary() gives the error.
paired_excess <- function(folds, at, of = function(f) f$err)
  fold_summary(lapply(folds, function(f) {
    f$err <- of(f) - f$err[at[1], at[2]]
    f
  }))

# The model predict() and coef() give unless told otherwise, by family:
# the path's `rule`, then the rule of interactions the folds back
# (paired_rule()) at `paired` standard errors, and the main-effects lasso
# beside the path (cv_main.R) unless the path's model beats it by more than
# `margin` standard errors of the folds' paired difference.
# - For a binary response the held-out deviance is flat over many models,
#   and the least lies where even the best model of the path on new rows
#   holds false interactions (bench/path_best.R: 0.27 of them, against at
#   most 0.09 for the Gaussian settings): there, the fewest interactions
#   within `se` standard errors (lambda.sparse). So for counts, whose least
#   deviance kept 0.23 false interactions over 40 replicates of the
#   benchmark's count simulation (so, 0.17, for an error 0.008 higher).
# - On pure noise the least error of a Gaussian path held interactions in
#   16 of 100 draws, and the binary default in 10 (bench/pure_noise.R),
#   each lowering the folds' error by a small part of its standard error:
#   with the paired steps 4 and 3 (the count default, none). On the sampled
#   settings of bench/README.md the strong draws whose interactions had an
#   FDR of at most 0.2 went from 0.68 to 0.72 for the same geometric mean
#   of the error, and on settings drawn afresh the error was 1.0006 of the
#   one before (bench/paired.R); a paired step for counts cost them 0.1 %
#   on the sampled settings, where their default keeps no noise product.
default_rules <- list(
  gaussian = list(rule = "lambda.min", paired = 1, margin = 0),
  binomial = list(rule = "lambda.sparse", paired = 1.5, margin = 0.5),
  poisson = list(rule = "lambda.sparse", paired = 0, margin = 0))

default_rule <- function(family) default_rules[[family]]

# The fit's own choice from its path: the rule of interactions the folds
# back (the main-effects lasso aside).
default_choice <- function(family) "lambda.paired"

# lambda and the blend of the refit (gamma) a choice stands for: a rule's
# pair, or the given lambda values with the given gamma (the lasso itself
# when there is none).
cv_lambda <- function(object, s = NULL, gamma = NULL) {
  if (!is.null(gamma) && (!is.numeric(gamma) || length(gamma) != 1L || is.na(gamma) ||
                          gamma < 0 || gamma > 1))
    abort("'gamma' must be one number in [0, 1]: 1 for the lasso, 0 for the refit")
  s <- s %||% choice_of(object)
  if (is.character(s)) {
    if (length(s) != 1L || !s %in% rule_names)
      abort("'s' must be %s or values of lambda", rule_list())
    if (s == "lambda.main") {
      if (is.null(object$main))
        abort("the fit holds no main-effects lasso beside its path (it was made by an older tessary): 's' must be %s or values of lambda",
              held_rules(object))
      if (!is.null(gamma) && gamma != 1)
        abort("the main-effects lasso (s = \"lambda.main\") is not relaxed: 'gamma' must be 1 or NULL")
      return(list(s = object$lambda.main, gamma = 1, label = s, main = TRUE))
    }
    if (is.null(object[[s]]))
      abort("the fit holds no %s (it was made by an older tessary): 's' must be %s or values of lambda",
            s, held_rules(object))
    g <- if (is.null(gamma)) object[[sub("lambda", "gamma", s)]] else gamma
    return(list(s = object[[s]], gamma = g %||% 1, label = s))
  }
  if (!is.numeric(s) || !length(s) || anyNA(s) || any(s < 0))
    abort("'s' must be %s or values of lambda", rule_list())
  # columns named as glmnet names them: by the names of s, else its values
  list(s = unname(s), gamma = gamma %||% 1, label = names(s) %||% paste0("s=", format(s)))
}

# The rules, by the suffix of their lambda.* and gamma.* in a fit; "main"
# is the main-effects lasso beside the path (cv_main.R).
rule_suffixes <- c("min", "se", "1se", "sparse", "paired", "main")

rule_names <- paste0("lambda.", rule_suffixes)

# The rules a fit holds, for a message.
held_rules <- function(x)
  paste0('"lambda.', c(fit_rules(x), if (!is.null(x$main)) "main"), '"', collapse = ", ")

rule_list <- function() paste0('"', rule_names, '"', collapse = ", ")

# The fit's own choice (a fit saved before there was one: lambda.min).
choice_of <- function(object) object$choice %||% "lambda.min"

# The rules' choices: path position, gamma, its place among the gammas,
# the measure with its standard error, and the terms in the model.
rule_table <- function(x) {
  rules <- fit_rules(x)
  at <- match(unlist(x[paste0("lambda.", rules)]), x$lambda)
  g <- unlist(x[paste0("gamma.", rules)])
  k <- match(g, x$gamma)
  main <- order_of(x$design) == 1L
  tab <- data.frame(lambda = x$lambda[at], gamma = g,
                    measure = x$relaxed$cvm[cbind(at, k)], se = x$relaxed$cvsd[cbind(at, k)],
                    main = colSums(as.matrix(x$fit$beta[main, at, drop = FALSE] != 0)),
                    interactions = unname(x$nzero[at]),
                    row.names = rules)
  if (is.null(x$main)) return(tab)
  # the main-effects lasso: a lambda of its own path, no interaction
  rbind(tab, data.frame(lambda = x$lambda.main, gamma = 1, measure = x$main$cvm,
                        se = x$main$cvsd, main = sum(x$main$fit$beta != 0), interactions = 0,
                        row.names = "main"))
}

# The rules of the path a fit holds (one saved before the rule of fewest
# interactions holds three, one saved before the rule of interactions the
# folds back four); the main-effects lasso beside the path is not among
# them.
fit_rules <- function(x) {
  if (is.null(x$lambda.sparse)) return(rule_suffixes[1:3])
  if (is.null(x$lambda.paired)) return(rule_suffixes[1:4])
  rule_suffixes[1:5]
}

# The rules' lambdas for a plot: one line per distinct lambda, labelled by
# the rules that chose it, the fit's own choice marked.
rule_lines <- function(x) {
  # the main-effects lasso's lambda is of a path of its own
  rules <- fit_rules(x)
  lam <- unlist(x[paste0("lambda.", rules)], use.names = FALSE)
  at <- unique(lam)
  chosen <- x[[choice_of(x)]]
  label <- vapply(at, function(l) paste(rules[lam == l], collapse = ", "), "")
  used <- at == chosen & choice_of(x) != "lambda.main"
  label[used] <- paste0(label[used], " (predict() and coef())")
  data.frame(lambda = at, label = label, used = used, stringsAsFactors = FALSE)
}
