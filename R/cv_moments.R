# The in-memory Gaussian fit of many rows, run as a fit over blocks of its
# rows (cv_blocks()): the folds' paths and refits on the moments of their
# terms, computed a block of rows at a time, instead of on the rows.

# The in-memory fit through the moments (cv_moments()) where it gives the
# same fit: a Gaussian response, with or without weights and offset,
# scored by its squared error, on dense numeric columns (no factor, date
# or other coding of their own), with many more rows than the terms a fold
# can hold (the paths then run on the moments of a fold's terms, not on
# its rows). The option tessary.moments = FALSE keeps every fit on its
# rows; TRUE sends every fit that can go.
moments_apply <- function(x, a) {
  use <- getOption("tessary.moments")
  if (isFALSE(use)) return(FALSE)
  can <- a$fam$family == "gaussian" && a$type.measure %in% c("mse", "deviance") &&
    is.matrix(x) && is.double(x) &&
    all(vapply(c("factors", "groups", "coding"), function(k) is.null(attr(x, k)), NA))
  if (!can) return(FALSE)
  if (isTRUE(use)) return(TRUE)
  p <- ncol(x)
  pairs <- choose(p + 1, 2)
  terms <- p + min(a$keep, pairs) + min(a$strong_keep, pairs)
  as.double(nrow(x)) >= moment_rows_per_term * terms
}

# Rows per term from which the fit runs on moments (terms: the columns, and
# at most `keep` and `strong_keep` products). Measured on 15 cores, warm: at
# 20 columns (330 terms) 10,000 rows took 0.21 s on moments against 0.38 s
# on rows and 100,000 0.7 s against 4.2 s; at 50 columns 20,000 rows 0.65 s
# against 1.3 s; at 100 columns (1,200 terms) 20,000 rows 3.9 s against
# 3.0 s and 50,000 2.4 s against 4.0 s; at 300 columns 3,000 rows were ten
# times slower on moments.
moment_rows_per_term <- 25

# The in-memory fit as a fit over blocks of its rows, read in this process
# (no copy of x but a block's rows at a time): response, folds, and any
# weights and offset as columns of names of their own beside x's.
cv_moments <- function(x, y, a, weights, offset, penalty.factor, foldid, center, se, progress) {
  n <- nrow(x)
  more <- list(y = y, fold = foldid, w = weights, o = offset)
  more <- more[!vapply(more, is.null, NA)]
  extra <- stats::setNames(make.unique(c(colnames(x), names(more)))[ncol(x) + seq_along(more)],
                           names(more))
  size <- max(1e4, ceiling(n / 64))
  starts <- seq(1, n, by = size)
  blocks <- lapply(starts, function(s) {
    rows <- s:min(n, s + size - 1)
    function() {
      b <- do.call(cbind, c(list(x[rows, , drop = FALSE]), lapply(more, `[`, rows)))
      colnames(b) <- c(colnames(x), extra)
      b
    }
  })
  a$worker_threads <- a$threads
  name <- function(k) if (k %in% names(extra)) extra[[k]]
  out <- cv_blocks(blocks, name("y"), a, name("w"), name("o"), penalty.factor, name("fold"),
                   max(foldid), center, se, progress, here = TRUE)
  out$reads <- NULL
  out
}
