# The selections of a fit, on all rows and on each fold's, with their
# screenings at once: each would screen every product again on its own
# rows (eleven screenings of a ten-fold fit; with many columns most of a
# fit's time), where one pass over the rows sorted by fold gives every
# fold's sums, and a selection's are the totals less its held-out fold's
# (screenFolds). The scores are those of the selections' own screenings,
# to rounding.

# The selection on all rows, and, where the fit's screenings can be made
# at once (fold_screening()), every fold's (`folds`, in fold order);
# otherwise each fold makes its own (fold_path()). Each selection's
# main-effects lasso and the screenings are signalled through progressr
# where `progress`: with many columns they are most of a fit's time.
select_all <- function(a, progress = FALSE) {
  n <- nrow(a$x)
  if (!fold_screening(a)) return(list(all = select_terms(a, seq_len(n))))
  foldid <- as.vector(a$foldid)
  K <- max(foldid)
  bar <- block_progress(K + 2L, progress)
  # the rows sorted by fold; position of each row among them
  ord <- order(foldid)
  pos <- integer(n)
  pos[ord] <- seq_len(n)
  y <- matrix(0, n, K + 1L)
  only <- isTRUE(a$screen_args$interaction_only)
  drop <- isTRUE(a$screen_args$drop_constant)
  starts <- vector("list", K + 1L)
  tasks <- list()
  for (s in seq_len(K + 1L)) {
    rows <- if (s == 1L) seq_len(n) else which(foldid != s - 1L)
    st <- selection_start(a, rows, if (s > 1L) a$main_lambda)
    if (s == 1L) a$main_lambda <- st$main$path
    y[pos[rows], s] <- st$r
    si <- screen_inputs(st$x)
    st$inputs <- lapply(st$tasks, function(tk) screen_masks(si, tk$columns, tk$with))
    for (q in seq_along(st$tasks)) {
      m <- st$inputs[[q]]
      tasks[[length(tasks) + 1L]] <-
        list(resp = s, classes = unname(m$classes), use = m$use, with = m$with, groups = m$grp,
             interactionOnly = only, dropConstant = drop,
             keep = if (st$flat) 0 else as.double(st$tasks[[q]]$keep))
    }
    # the rows' inputs are not needed again: one copy of them at a time
    st$x <- NULL
    starts[[s]] <- st
    if (!is.null(bar)) bar(if (s == 1L) "main effects" else sprintf("main effects of fold %d", s - 1L))
  }
  x <- a$xc[ord, , drop = FALSE]
  kept <- native("screenFolds", x, tabulate(foldid, K), y, c(0L, seq_len(K)), tasks, a$threads,
                 portable_kernel())
  rm(x)
  if (!is.null(bar)) bar("screenings")
  at <- 0L
  sel <- lapply(starts, function(st) {
    parts <- lapply(seq_along(st$tasks), function(q) {
      at <<- at + 1L
      screen_design(st$inputs[[q]], kept[[at]], 2L, TRUE, only, drop, tasks[[at]]$keep, TRUE)
    })
    selection_end(a, st, parts)
  })
  list(all = sel[[1]], folds = sel[-1])
}

# Whether a fit's screenings are made at once: for dense inputs of rows of
# equal weight (weighted rows are screened in R, screen_weighted()), at
# order 2, one draw of at most 31 folds, and no plan of parallel workers
# (on which each fold makes its whole selection, its main-effects lasso
# beside the others'); options(tessary.fold_screening = FALSE) makes every
# selection screen on its own.
fold_screening <- function(a) {
  if (isFALSE(getOption("tessary.fold_screening"))) return(FALSE)
  foldid <- as.matrix(a$foldid)
  ncol(foldid) == 1L && is.matrix(a$xc) && is.double(a$xc) && a$order == 2L &&
    all(a$weights == 1) && max(foldid) + 1L <= 32L && !(plan_set() && !sequential_plan())
}
