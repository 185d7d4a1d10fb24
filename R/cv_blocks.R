# cv_interactions() over row blocks: the selection and fit of the rows in
# memory, from what the blocks give pass by pass. A least-squares lasso
# path depends on its rows only through their count, means and
# cross-products, and so do its relaxed refits and the held-out squared
# error. So each set of rows a fit needs (a fold's training rows, its
# held-out rows, all rows) is carried by those moments, merged over the
# blocks in block order, and handed to the in-memory code as a few rows
# with the same moments (moment_rows()): glmnet, the refits and the fold
# errors compute on them what they compute on the rows. Screening needs
# the rows themselves, products of inputs against each fold's residuals,
# and has a pass of its own. The passes, each a read of every block:
#   1. column summaries: classes, levels, centres, rows per block;
#   2. per fold, the inputs' moments and their classes on its training rows;
#   3. screening of every fold's candidates against its residuals at once;
#   4. per fold, the moments of its design's columns.
# A fold's sums are merged from the other folds' rows, never the total
# less the fold's, so that nothing cancels. Weights (a column of the
# blocks) make every sum weighted, and a count their sum: a weighted
# least-squares path depends on its rows through these too; an offset (a
# column too) leaves a Gaussian fit on the response less the offset. With
# weights the inputs centre on their weighted means, which a pass of its
# own gives before pass 2.

cv_blocks <- function(blocks, response, a, weights, offset, penalty.factor, foldid, nfolds,
                      center, se, progress, here = FALSE) {
  cvb_check(blocks, response, a, weights, offset, here)
  K <- length(blocks)
  gaussian <- a$fam$family == "gaussian"
  p_bar <- block_progress((if (gaussian) 4 + !is.null(weights) else 2) * K, progress)
  reads <- 0
  pass <- function(fun, args, reduce = NULL, each = NULL) {
    reads <<- reads + 1
    run_blocks(blocks, fun, args, progress = p_bar, reduce = reduce, each = each, here = here)
  }

  # the folds are drawn from the random state the call began with, as in
  # memory: a plan may draw random numbers of its own as it launches a pass
  # (batchtools names its jobs so)
  if (is.null(foldid)) {
    if (!exists(".Random.seed", envir = globalenv(), inherits = FALSE)) stats::runif(1L)
    seed <- get(".Random.seed", envir = globalenv(), inherits = FALSE)
  }

  # a fold column: one name that is not "block"
  fold_column <- if (is.character(foldid) && length(foldid) == 1L && !is.na(foldid) &&
                     foldid != "block") foldid
  if (!is.null(fold_column) && fold_column == response)
    abort("the fold column must not be the response '%s'", response)
  named <- c(response, fold_column, weights, offset)
  if (anyDuplicated(named))
    abort("the response, fold, weights and offset columns must be other columns: %s",
          some(unique(named[duplicated(named)])))
  cols <- list(response = response, fold_column = fold_column, weights = weights,
               offset = offset)

  # 1: the blocks' summaries, as column_summary() merges them
  got <- pass(cvb_summary_block, cols)
  s <- do.call(c, lapply(got, `[[`, "summary"))
  coding <- got[[1]]$coding
  N <- s$rows
  si <- cvb_inputs(s, response)
  inputs <- si$inputs
  if (is.null(foldid)) assign(".Random.seed", seed, envir = globalenv())
  fold <- if (!is.null(fold_column)) {
    as_foldid(unlist(lapply(got, `[[`, "fold"), use.names = FALSE) %||% numeric(), nfolds, N)
  } else if (identical(foldid, "block")) {
    as_foldid(rep((seq_len(K) - 1L) %% nfolds + 1L, s$block_rows), nfolds, N)
  } else {
    as_foldid(foldid, nfolds, N)
  }
  nf <- max(fold)
  folds_of <- unname(split(fold, factor(rep(seq_len(K), s$block_rows), levels = seq_len(K))))
  if (!is.null(weights) && !(sum(vapply(got, `[[`, 0, "wsum")) > 0))
    abort("the weights in column '%s' are all 0", weights)
  # the rows each fold holds (weights count in sums, not in rows)
  a$fold_rows <- tabulate(fold, nf)
  sparse <- any(vapply(got, `[[`, NA, "sparse"))
  if (!gaussian) {
    out <- cvb_gathered(pass, cols, s, si, coding, fold, sparse, a, penalty.factor, center, se,
                        progress)
    out$reads <- rep(reads, K)
    return(out)
  }

  # the inputs as the fit reads them: centred on the means of all rows
  # (sparse rows stay uncentred, as in memory)
  ctr <- if (center && !sparse) stats::setNames(cvb_centres(s, si), inputs)
  d0 <- inputs_design(si)
  # the blocks' coding (dates, ordered factors) reads every later pass
  first <- first_pass(s$block_rows, s)
  # each block's rows' folds go with the block (run_blocks()'s `each`)
  base <- c(cols, list(first = first, nfolds = nf, threads = a$worker_threads,
                       d0 = with_coding(d0, coding, ctr)))
  # weighted rows: the inputs' weighted means over all rows, from their
  # weighted sums about the means of the rows
  if (!is.null(weights) && !is.null(ctr)) {
    sw <- pass(cvb_weighted_block, base, `+`)
    ctr <- ctr + sw[-1] / sw[1]
    base$d0 <- with_coding(d0, coding, ctr)
  } else if (!is.null(weights) && !is.null(p_bar)) {
    p_bar("uncentred inputs need no weighted means", amount = K)
  }
  # the inputs' means over the rows, unweighted, as the design reads them
  row_means <- cvb_centres(s, si) - (ctr %||% 0)

  # 2: the inputs' moments per fold, and their values on each fold's
  # training rows (0: all rows)
  got <- pass(cvb_main_block, base, cvb_merge_main, folds_of)
  a$pf <- cv_penalty(penalty.factor, inputs)
  a$foldid <- fold
  a$ctr <- ctr
  sets <- cvb_sets(a, got$mom, got$cls, si, nf, N, row_means)
  a$main_converged <- attr(sets, "converged")

  # 3: every fold's candidates against its residuals
  got <- pass(cvb_screen_block, c(base, list(sets = sets)), cvb_merge_sums, folds_of)
  designs <- lapply(seq_len(nf + 1L), function(f)
    cvb_design(sets[[f]], got[[f]], a, si, coding, ctr))

  # 4: the moments of every design's columns, fold by fold
  union <- join_designs(lapply(designs, `[[`, "design"))
  groups <- pass(cvb_moment_block, c(base, list(union = union)), cvb_merge_moments, folds_of)
  main <- list(lambda = attr(sets, "main_lambda"), inputs = inputs)
  out <- cvb_fit(groups, designs, union, a, nf, N, se, main, !is.null(offset))
  out$reads <- rep(reads, K)
  out
}

# A binomial or Poisson fit over blocks: its rows' inputs, coded as the
# blocks' summary codes them (the levels of every block), gathered from
# the blocks in one pass with their responses, weights and offsets, and
# fitted in memory as the rows stacked would be, on the folds drawn for
# the blocks. A least-squares path needs only its rows' moments, which
# sums over the blocks give; a likelihood's path reweights its rows at
# every Newton step of every lambda, in every fold and in every inner
# fold of the main-effects lasso: thousands of steps, each a pass over
# the blocks (on a scheduler, a round of jobs). The gathered inputs are
# numbers, one column per input or dummy: the rows take p doubles each in
# this process, besides what the in-memory fit makes of them, where the
# blocks may hold text and columns the fit does not read. Sparse blocks
# are gathered sparse, and fitted uncentred as sparse rows are in memory.
cvb_gathered <- function(pass, cols, s, si, coding, fold, sparse, a, penalty.factor, center,
                         se, progress) {
  d0 <- inputs_design(si)
  args <- c(cols, list(first = first_pass(s$block_rows, s), threads = a$worker_threads,
                       d0 = with_coding(d0, coding), sparse = sparse, family = a$fam$family))
  got <- pass(cvb_gather_block, args)
  x <- do.call(rbind, lapply(got, `[[`, "x"))
  if (sparse) x <- as_dgc(x, "the blocks")
  colnames(x) <- si$inputs
  # dense rows carry their coding as in memory (sparse ones have none)
  if (!sparse) {
    for (k in c("factors", "groups")) attr(x, k) <- si[[k]]
    attr(x, "coding") <- coding
  }
  column <- function(k) unlist(lapply(got, `[[`, k), use.names = FALSE)
  y <- column("y")
  w <- if (!is.null(cols$weights)) column("weights")
  o <- if (!is.null(cols$offset)) column("offset")
  rm(got)
  cv_rows(x, y, a, w, o, penalty.factor, fold, max(fold), 1L, FALSE, center, se, progress)
}

# The design of the blocks' inputs alone (summary_inputs() `si`), each
# input its own column: the inputs as every pass reads them.
inputs_design <- function(si) {
  p <- length(si$inputs)
  new_design(si$inputs, si$classes,
             design_options(1L, TRUE, FALSE, si$inputs, NULL, NULL, FALSE),
             list(i = seq_len(p), j = rep(NA_integer_, p), k = rep(NA_integer_, p)),
             full = FALSE, factors = si$factors, groups = si$groups)
}

# A block's inputs as the fit's design of main effects codes them
# (uncentred), built a run of rows at a time, with its response (checked
# for the family first), weights and offsets.
cvb_gather_block <- function(block, k, args) {
  split <- cvb_split(block, args)
  check_pass(split$x, k, args$first, "it had in the first pass")
  y <- split$y
  if (args$family == "binomial" && !all(y %in% c(0, 1)))
    stop(sprintf("its response '%s' must hold 0 and 1 for family = \"binomial\"", args$response),
         call. = FALSE)
  if (args$family == "poisson" && any(y < 0))
    stop(sprintf("its response '%s' must hold counts, 0 or more, for family = \"poisson\"",
                 args$response), call. = FALSE)
  r <- list(raw = split$x, y = y, threads = block_threads(args))
  p <- length(args$d0$inputs)
  x <- matrix(0, length(r$y), p)
  for (rows in block_runs(r, run_width(r, p, p))) {
    x[rows, ] <- cvb_columns(args$d0, r, rows)
    run_done(args)
  }
  if (args$sparse) x <- as_dgc(x, "the block")
  list(x = x, y = split$y, weights = split$weights, offset = split$offset)
}

# What a fit over blocks refuses before it reads them (`here`: blocks of
# rows in memory, read in this process).
cvb_check <- function(blocks, response, a, weights, offset, here = FALSE) {
  if (is.null(response)) abort("a fit over a list of blocks needs the name of its 'response' column")
  if (!length(blocks)) abort("the list of blocks is empty")
  for (arg in c("weights", "offset")) {
    v <- get(arg)
    if (!is.null(v) && !(is.character(v) && length(v) == 1L && !is.na(v) && nzchar(v)))
      abort("over row blocks, '%s' names a column of the blocks that holds them: %s = \"%s\"",
            arg, arg, substr(arg, 1L, 1L), .kind = "blocks")
  }
  if (a$fam$family == "gaussian" && a$type.measure == "mae")
    abort("over row blocks, the held-out error is the mean-squared error: type.measure = \"mae\" needs the rows themselves",
          .kind = "blocks")
  if (!here) need("future", "cv_interactions() over row blocks")
}

# The fit's inputs from the blocks' merged summary `s` (summary_inputs()),
# refusing too few of them and any column or response that holds NA.
cvb_inputs <- function(s, response) {
  check_input_names(s$names)
  si <- summary_inputs(s)
  p <- length(si$inputs)
  if (p < 2L)
    abort("the blocks have %d column%s besides the response: the main-effects lasso needs at least two",
          p, if (p == 1L) "" else "s")
  # a summary counts a column's NA only among its first values; its sum
  # (NA for a text column) holds every one, and a text column's NA are its
  # rows at no level
  tl <- text_levels(s)
  text <- s$names %in% names(tl)
  short <- vapply(tl, function(l) sum(attr(l, "counts")) < s$rows, NA)
  bad <- which(s$nans > 0 | (!text & !is.finite(s$sums)) | s$names %in% names(tl)[short])
  if (length(bad))
    abort("the blocks hold NA, NaN or infinite values in %s %s: remove or impute them before fitting",
          if (length(bad) > 1L) "columns" else "column", some(s$names[bad]))
  if (!is.finite(s$response$sum) || !is.finite(s$response$sumsq))
    abort("the response '%s' holds NA, NaN or infinite values", response)
  si
}

# The inputs' means over all rows: a dummy's, its level's share of them.
cvb_centres <- function(s, si) {
  N <- s$rows
  ctr <- s$sums[si$source] / N
  tl <- text_levels(s)
  for (j in which(!is.na(si$level)))
    ctr[j] <- attr(tl[[s$names[si$source[j]]]], "counts")[si$level[j]] / N
  ctr
}

# The main-effects fits, on all rows with the five inner folds and then
# each fold's at that lambda, from the folds' moments of the inputs; and
# every fold's screening tasks (cvb_candidates(); the first: all rows),
# with attribute "converged".
cvb_sets <- function(a, fold_mom, cls, si, nf, N, row_means) {
  inputs <- si$inputs
  p <- length(inputs)
  train_of <- function(mom, f) Reduce(merge_moments, mom[setdiff(seq_len(nf), f)])
  proto <- matrix(0, 0L, p, dimnames = list(NULL, inputs))
  attr(proto, "factors") <- si$factors
  attr(proto, "groups") <- si$groups
  inner <- (seq_len(nf) - 1L) %% 5L + 1L
  parts <- lapply(sort(unique(inner)), function(k)
    moment_rows(Reduce(merge_moments, fold_mom[inner == k]), inputs))
  P <- stack_rows(parts)
  main0 <- main_effects(P$x, P$y, P$w, NULL, a, NULL, rep(sort(unique(inner)), lengths(lapply(parts, `[[`, "w"))),
                        nobs = N)
  mains <- c(list(main0), lapply(seq_len(nf), function(f) {
    tr <- moment_rows(train_of(fold_mom, f), inputs)
    main_effects(tr$x, tr$y, tr$w, NULL, a, main0$path, NULL, nobs = N - a$fold_rows[f])
  }))
  # the inputs too rare for products, counted on all rows
  all <- Reduce(merge_moments, fold_mom)
  a$rare <- rare_inputs(proto, a$min_support, binary_support(cls[[1]], row_means, N, si))
  sets <- lapply(seq_len(nf + 1L), function(f) {
    mom <- if (f == 1L) all else train_of(fold_mom, f - 1L)
    st <- cvb_candidates(a, cls[[f]], mains[[f]]$b, mom$mean[seq_len(p)], si, proto)
    st$main <- mains[[f]]$b
    st
  })
  structure(sets, converged = all(vapply(mains, `[[`, NA, "converged")),
            main_lambda = main0$path[length(main0$path)])
}

# One fold's design and penalty factors from its screening tasks `st` and
# their sums over the blocks `sums`: each task's best products, as in
# memory.
cvb_design <- function(st, sums, a, si, coding, ctr) {
  sa <- a$screen_args
  out <- NULL
  for (j in seq_along(st$tasks)) {
    tk <- st$tasks[[j]]
    part <- if (!tk$keep) list(t = tk$t, best = integer(), score = numeric(), keep = 0) else {
      m <- merge_block_sums(list(sums[[j]]), length(tk$t$i))
      # residuals of a perfect fit leave nothing to screen for
      k <- if (m$myy > 0) tk$keep else 0
      r <- rank_sums(m, tk$t, k, TRUE, isTRUE(sa$drop_constant))
      r$keep <- k
      r
    }
    dj <- screened_design(si$inputs, st$classes, part, TRUE, a$order, isTRUE(sa$interaction_only),
                          tk$columns, tk$with, isTRUE(sa$drop_constant), part$keep, TRUE,
                          si$factors, si$groups, st$values)
    dj <- with_coding(dj, coding)
    out <- if (is.null(out)) dj else c(out, dj)
  }
  out <- with_coding(out, .subset2(out, "coding"), ctr)
  list(design = out, penalty = term_penalty(out, st$units, st$active, a$pf, a$order),
       main = st$main)
}

# The final path on all rows and every fold's errors along it, from the
# moments of the designs' columns (`groups`, by the union's columns), and
# the fit object (of a response less an offset where `offset`: predict()
# then needs the new rows'); beside them each fold's error of its
# main-effects lasso, of the lambda and inputs `main` (cv_main.R).
cvb_fit <- function(groups, designs, union, a, nf, N, se, main, offset = FALSE) {
  at_of <- function(d) c(match(names(d), names(union)), length(union) + 1L)
  d_all <- designs[[1]]
  P0 <- moment_rows(fold_moments(groups, seq_len(nf), at_of(d_all$design)), names(d_all$design))
  fit <- fit_lasso(P0$x, P0$y, P0$w, NULL, d_all$penalty, a$fam, nobs = N)
  fit$nobs <- N
  fit$offset <- offset
  a$gamma <- if (a$relax) c(0, 0.25, 0.5, 0.75, 1) else 1
  w <- fold_windows(fit, a$fam$nlambda, function(lambda, done) {
    a$lambda <- lambda
    lapply(seq_len(nf), function(f) {
      d <- designs[[f + 1L]]
      at <- at_of(d$design)
      tr <- moment_rows(fold_moments(groups, setdiff(seq_len(nf), f), at), names(d$design))
      te <- moment_rows(fold_moments(groups, f, at), names(d$design))
      e <- path_errors(tr$x, tr$y, tr$w, NULL, te$x, te$y, te$w, NULL, d$penalty, d$design, a,
                       nobs = N - a$fold_rows[f], resume = done[[f]])
      e$main_err <- done[[f]]$main_err %||%
        main_error(d$main, te$x[, main$inputs, drop = FALSE], te$y, te$w, NULL, a)
      e
    })
  })
  refit <- if (a$relax) relax_path(P0$x, P0$y, P0$w, NULL, a$fam$family, w$fit, N)
  a$lambda <- w$fit$lambda
  main$b <- d_all$main
  cv_result(d_all$design, w$fit, refit, d_all$penalty, w$folds, a, se, main)
}

# A fold's candidates (f = 1: all rows): its inputs' classes and binary
# values on its training rows, the main effects its lasso keeps, and the
# screening tasks of the in-memory selection (the best `keep` products of
# any inputs or of the kept with any, and the products of the kept), each
# with the candidates' term table and the means screening centres on.
cvb_candidates <- function(a, summary, b, means, si, proto) {
  inputs <- si$inputs
  classes <- dummies_binary(as.integer(summary_classes(summary)), si$groups)
  names(classes) <- inputs
  bin <- classes == 2L & is.na(si$level)
  values <- matrix(NA_real_, 2L, length(inputs))
  values[, bin] <- summary$values[1:2, bin]
  const <- classes == 1L & is.na(si$level)
  means[const] <- summary$values[1, const]   # a constant column centres to 0 exactly
  sa <- a$screen_args
  units <- input_units(proto)
  active <- which(units %in% units[b[-1] != 0])
  tasks <- lapply(screen_tasks(a, active, proto, a$rare), function(tk) {
    tk$t <- screen_candidates(inputs, classes, a$order, isTRUE(sa$interaction_only), tk$columns,
                              tk$with, isTRUE(sa$drop_constant), si$factors, si$groups,
                              check_names = FALSE)
    tk
  })
  list(classes = classes, values = values, means = unname(means), b = b, tasks = tasks,
       units = units, active = active)
}

# Each binary input's rows at its rarer value (NA for any other input), of
# n rows: from its mean over the rows (unweighted) and its two values in
# their summary (centred, as the means are).
binary_support <- function(summary, means, n, si) {
  two <- dummies_binary(as.integer(summary_classes(summary)), si$groups) == 2L
  v <- summary$values[1:2, , drop = FALSE]
  at2 <- round(n * (means - v[1, ]) / (v[2, ] - v[1, ]))
  ifelse(two, pmin(at2, n - at2), NA_real_)
}

# A block's raw inputs (its fold, weights and offset columns out), its
# response less its offset, its weights (NULL: none), its rows' folds and
# the threads its pass runs on. The passes build the centred inputs and the
# design's columns over runs of rows (block_runs()), never over the whole
# block.
cvb_rows <- function(block, k, args) {
  split <- cvb_split(block, args)
  check_pass(split$x, k, args$first, "it had in the first pass")
  y <- if (is.null(split$offset)) split$y else split$y - split$offset
  list(raw = split$x, y = y, w = split$weights, fold = args$.each, threads = block_threads(args))
}

# The rows of a block in runs of at most moment_chunk() values, `width`
# being the values a pass makes of each row: what it builds of a run at
# once, every copy counted, so that a worker holds one such run besides
# the block (`cells`, its rows times its columns). A block of no rows is
# one empty run.
row_runs <- function(n, width, cells) {
  if (!n) return(list(integer()))
  per <- max(1, floor(moment_chunk(cells) / max(width, 1)))
  from <- seq(1, n, by = per)
  Map(seq.int, from, pmin(n, from + per - 1))
}

# Values per row that cvb_columns() makes on its way to the columns of a
# design of `p` inputs and `q` columns: the rows' slice of the block, its
# inputs read and then centred, and the design's columns with `extra`
# more (a response bound to them copies them once more).
run_width <- function(r, p, q, extra = 0)
  NCOL(r$raw) + 2 * p + q + if (extra) q + extra else 0

# The columns of design `d` on some rows of a block (the centred inputs
# for the inputs' design): a sparse block is read dense, a run at a time.
cvb_columns <- function(d, r, rows) {
  raw <- r$raw[rows, , drop = FALSE]
  if (is_sparse(raw)) raw <- as.matrix(raw)
  x <- withCallingHandlers(predict(d, raw, threads = r$threads),
                           tessary_warning_new_values = function(w) invokeRestart("muffleWarning"))
  attributes(x) <- list(dim = dim(x))
  x
}

# A block less its response and its fold, weights and offset columns: the
# inputs, the response, and the fold numbers, weights and offsets (NULL
# where the fit has no such column).
cvb_split <- function(block, args) {
  split <- split_response(block, args$response, "the block")
  take <- function(name, what, ok, need) {
    if (is.null(name)) return(NULL)
    at <- which(colnames(split$x) == name)
    if (length(at) != 1L)
      stop(sprintf("it has %s column named '%s' (the %s column)",
                   if (length(at)) "more than one" else "no", name, what), call. = FALSE)
    v <- if (is.data.frame(split$x)) split$x[[at]] else split$x[, at]
    if (!is.numeric(v) || !ok(v))
      stop(sprintf("its %s column '%s' must hold %s", what, name, need), call. = FALSE)
    split$x <<- if (is.data.frame(split$x)) split$x[-at] else split$x[, -at, drop = FALSE]
    as.double(v)
  }
  split$fold <- take(args$fold_column, "fold", function(v) !anyNA(v), "fold numbers")
  split$weights <- take(args$weights, "weights", function(v) all(is.finite(v) & v >= 0),
                        "finite non-negative weights")
  split$offset <- take(args$offset, "offset", function(v) all(is.finite(v)), "finite values")
  split
}

cvb_summary_block <- function(block, k, args) {
  split <- cvb_split(block, args)
  # the summary of the block less its fold, weights and offset columns
  out <- colnames(block) %in% c(args$fold_column, args$weights, args$offset)
  x <- if (!any(out)) block else if (is.data.frame(block)) block[!out] else block[, !out, drop = FALSE]
  # summarised a run of rows at a time, so that no copy of the whole block
  # is made as a matrix
  n <- block_nrow(x)
  sm <- NULL
  # each run's slice, and column_summary()'s reading of it
  for (rows in row_runs(n, 2 * ncol(x), as.double(n) * ncol(x))) {
    part <- column_summary(x[rows, , drop = FALSE], args$response)
    sm <- if (is.null(sm)) part else c(sm, part)
    run_done(args)
  }
  sm$block_rows <- as.double(n)
  list(summary = sm, fold = split$fold, wsum = sum(split$weights),
       sparse = is_sparse(block),
       coding = if (is.data.frame(split$x))
         frame_coding(split$x, vapply(split$x, function(v)
           (is.factor(v) || is.character(v)) && is.null(dim(v)), logical(1))))
}

cvb_main_block <- function(block, k, args) {
  r <- cvb_rows(block, k, args)
  names <- args$d0$inputs
  nf <- args$nfolds
  acc <- native("foldMomentsNew", length(names) + 1L, as.integer(nf))
  cls <- NULL
  for (rows in block_runs(r, run_width(r, length(names), length(names), 1))) {
    x <- cvb_columns(args$d0, r, rows)
    g <- as.integer(r$fold[rows])
    native("foldMomentsAdd", acc, cbind(x, r$y[rows]), g, r$threads, r$w[rows])
    held <- c(0, tabulate(g, nf))
    part <- Map(function(v, out) new_summary(names, as.double(nrow(x) - out), v[[1]], v[[2]], v[[3]]),
                native("foldSummaries", x, g, as.integer(nf)), held)
    cls <- if (is.null(cls)) part else Map(c, cls, part)
    run_done(args)
  }
  list(mom = native("foldMomentsGet", acc), cls = cls)
}

# A block's weight and its inputs' weighted sums, about the inputs' means
# over the rows (as the inputs' design centres them).
cvb_weighted_block <- function(block, k, args) {
  r <- cvb_rows(block, k, args)
  p <- length(args$d0$inputs)
  out <- c(sum(r$w), numeric(p))
  for (rows in block_runs(r, run_width(r, p, p))) {
    out[-1] <- out[-1] + colSums(cvb_columns(args$d0, r, rows) * r$w[rows])
    run_done(args)
  }
  out
}

cvb_screen_block <- function(block, k, args) {
  r <- cvb_rows(block, k, args)
  out <- NULL
  p <- length(args$d0$inputs)
  for (rows in block_runs(r, run_width(r, p, p))) {
    x <- cvb_columns(args$d0, r, rows)
    g <- as.integer(r$fold[rows])
    part <- lapply(seq_along(args$sets), function(f) {
      st <- args$sets[[f]]
      # a fold's training rows are the run less its rows of that fold
      y <- r$y[rows] - (st$b[1] + as.vector(x %*% st$b[-1]))
      on <- if (f == 1L) rep(TRUE, length(y)) else g != f - 1L
      yf <- y[on]
      wf <- if (is.null(r$w)) rep(1, length(yf)) else r$w[rows][on]
      nb <- sum(wf)
      ym <- if (!(nb > 0)) 0 else if (is.null(r$w)) mean(yf) else sum(wf * yf) / nb
      lapply(st$tasks, function(tk) {
        if (!tk$keep) return(NULL)
        t <- tk$t
        list(n = nb, ym = ym, myy = sum(wf * (yf - ym)^2),
             sums = native("blockSums", x, y, t$i, t$j, t$k, st$means, r$threads,
                           if (f > 1L) g, f - 1L, r$w[rows]))
      })
    })
    out <- if (is.null(out)) part else cvb_merge_sums(out, part)
    run_done(args)
  }
  out
}

# A block's moments of the columns of every fold's design on each fold's
# rows: the designs' terms are built once, as one design (their union),
# and each fold's training and held-out moments are later taken from these
# (fold_moments()).
cvb_moment_block <- function(block, k, args) {
  r <- cvb_rows(block, k, args)
  u <- args$union
  acc <- native("foldMomentsNew", length(u) + 1L, as.integer(args$nfolds))
  for (rows in block_runs(r, run_width(r, length(used_inputs(u)), length(u), 1))) {
    native("foldMomentsAdd", acc, cbind(cvb_columns(u, r, rows), r$y[rows]),
           as.integer(r$fold[rows]), r$threads, r$w[rows])
    run_done(args)
  }
  native("foldMomentsGet", acc)
}

# Values a pass builds at once on a worker, every copy of a run counted:
# the option tessary.moment_chunk, else a sixteenth of the block's `cells`
# within 2^18 to 2^20 (2 to 8 MB). Runs of 8 MB beside a block of 4 million
# values (31 MB) had added a quarter of the block to a worker's peak; runs
# a sixteenth of it add little, at about a tenth more time in each pass's
# calls, and blocks of 16 million values or more keep runs of 8 MB.
moment_chunk <- function(cells = 0) {
  v <- getOption("tessary.moment_chunk")
  if (is.numeric(v) && length(v) == 1L && !is.na(v) && v >= 1) v
  else min(2^20, max(2^18, cells / 16))
}

# The runs of a block's rows (cvb_rows()), sized by its rows times its raw
# columns.
block_runs <- function(r, width)
  row_runs(length(r$y), width, as.double(length(r$y)) * NCOL(r$raw))

# Two blocks' results of a pass merged (a's rows first). These live in the
# namespace: a function made inside cv_blocks() would carry its frame, the
# blocks with it, to every worker.
cvb_merge_main <- function(a, b)
  list(mom = Map(merge_moments, a$mom, b$mom), cls = Map(c, a$cls, b$cls))

cvb_merge_sums <- function(a, b)
  Map(function(x, y) Map(function(u, v) if (!is.null(u)) merge_sum_parts(u, v), x, y), a, b)

cvb_merge_moments <- function(a, b) Map(merge_moments, a, b)

# Moments of the columns `at` of moments m (the response last in both).
restrict_moments <- function(m, at) {
  M <- moment_matrix(m)[at, at, drop = FALSE]
  list(n = m$n, mean = m$mean[at], M = M[upper.tri(M, diag = TRUE)])
}

# A design's moments from its folds' moments of the union's columns: the
# folds `of` merged in fold order.
fold_moments <- function(groups, of, at)
  Reduce(merge_moments, lapply(groups[of], restrict_moments, at))

# The symmetric matrix of moments' cross-products, from its upper triangle.
moment_matrix <- function(m) {
  q <- length(m$mean)
  M <- matrix(0, q, q)
  M[upper.tri(M, diag = TRUE)] <- m$M
  M + t(M) - diag(diag(M), q)
}

# The moments of two sets of rows stacked, by the pairwise update.
merge_moments <- function(a, b) {
  if (!b$n) return(a)
  if (!a$n) return(b)
  native("mergeMoments", a[c("n", "mean", "M")], b[c("n", "mean", "M")])
}

# Rows with the given moments (the last column is the response): 2q rows of
# equal weight, the means plus and minus each principal direction scaled
# to its share of the cross-products, so that their weighted count, means
# and cross-products are those of the rows they stand for. The directions
# are those of the correlations: columns of very different scales (a
# square of a column in the thousands beside a 0/1 column) keep their own
# precision.
moment_rows <- function(m, names) {
  q <- length(m$mean)
  M <- moment_matrix(m)
  sd <- sqrt(diag(M))
  sd[!(sd > 0)] <- 1
  e <- eigen(M / tcrossprod(sd), symmetric = TRUE)
  d <- sd * e$vectors * rep(sqrt(pmax(e$values, 0) * q / m$n), each = q)
  z <- rbind(t(m$mean + d), t(m$mean - d))
  x <- z[, -q, drop = FALSE]
  colnames(x) <- names
  list(x = x, y = z[, q], w = rep(m$n / (2 * q), 2L * q), n = m$n)
}

stack_rows <- function(parts)
  list(x = do.call(rbind, lapply(parts, `[[`, "x")), y = unlist(lapply(parts, `[[`, "y")),
       w = unlist(lapply(parts, `[[`, "w")))

# Predictions for a list of blocks, block by block on the workers, stacked.
# A block's threads as the fit's passes take them (block_threads()).
cv_predict_blocks <- function(object, blocks, args, threads = NULL) {
  need("future", "predict() over row blocks")
  do.call(rbind, run_blocks(blocks, cvb_predict_block,
                            list(object = object, more = args, threads = threads)))
}

cvb_predict_block <- function(block, k, args) {
  more <- args$more
  o <- more$newoffset
  if (is.character(o)) {   # the block's own column of offsets
    if (!o %in% colnames(block))
      stop(sprintf("it has no column named '%s' (the offset column)", o), call. = FALSE)
    more$newoffset <- as.double(if (is.data.frame(block)) block[[o]] else block[, o])
  }
  do.call(stats::predict, c(list(args$object, block, threads = block_threads(args)), more))
}
