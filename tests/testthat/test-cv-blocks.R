skip_if_not_installed("glmnet")
skip_if_not_installed("future")

# Rows with a planted main effect, a product and a factor's interaction,
# columns of very different scales;
# `frame` adds a factor and a text column.
block_data <- function(n, seed, frame = TRUE) {
  set.seed(seed)
  # a column in the hundreds beside 0/1 ones: its square's scale is 10^10
  x <- data.frame(a = rnorm(n), b = rnorm(n), c = rbinom(n, 1, 0.5), d = rnorm(n) + 4,
                  e = rpois(n, 2), f = round(400 + 100 * rnorm(n)))
  x$y <- x$a + x$b * x$d + rnorm(n)
  if (frame) {
    x$g <- factor(sample(c("u", "v", "w"), n, TRUE))
    x$h <- sample(c("p", "q"), n, TRUE)
    x$y <- x$y + (x$g == "v") * x$a
  }
  x
}

# n rows cut into blocks at random places: some empty, some of one row
cut_rows <- function(x, k) {
  n <- nrow(x)
  cuts <- sort(c(sample(n, k - 3L), 1L, 1L, n))
  unname(split(x, factor(findInterval(seq_len(n), cuts), levels = 0:k)))
}

# A case's blocks and the folds it gives (NULL: drawn as in memory): its
# rows cut at random; or six blocks, each its own fold (`by_block`), the
# rows then in the blocks' order; or the folds as a column of the blocks,
# numbered as the user likes (`fold_column`).
case_blocks <- function(x, cs) {
  fid <- NULL
  blocks <- cut_rows(x, cs$k)
  if (isTRUE(cs$by_block)) {
    blocks <- unname(split(x, rep(1:6, length.out = nrow(x))))
    x <- do.call(rbind, blocks)
    fid <- rep(seq_along(blocks), vapply(blocks, nrow, 1))
  }
  if (isTRUE(cs$fold_column)) {
    fid <- sample(c(3, 7, 11, 20), nrow(x), TRUE)
    blocks <- cut_rows(cbind(x, fold = fid), cs$k)
  }
  list(x = x, blocks = blocks, fid = fid)
}

expect_same_fit <- function(blk, mem, x, offset = NULL) {
  expect_identical(names(blk$design), names(mem$design))
  expect_identical(blk$foldid, mem$foldid)
  expect_equal(blk$lambda.min, mem$lambda.min, tolerance = 1e-10)
  expect_identical(blk$gamma.min, mem$gamma.min)
  expect_identical(blk$choice, mem$choice)
  expect_equal(blk$lambda.paired, mem$lambda.paired, tolerance = 1e-10)
  expect_identical(blk$gamma.paired, mem$gamma.paired)
  expect_equal(blk$lambda.main, mem$lambda.main, tolerance = 1e-10)
  expect_lt(abs(blk$main$cvm - mem$main$cvm), 1e-8 * mem$main$cvm)
  expect_lt(max(abs(predict(blk, x, newoffset = offset) - predict(mem, x, newoffset = offset))),
            1e-8)
  expect_lt(max(abs(blk$relaxed$cvm - mem$relaxed$cvm)), 1e-8 * max(mem$relaxed$cvm))
}

test_that("an in-memory Gaussian fit on moments is the fit on rows, under every option", {
  skip_if(in_process(), "many lasso fits: too slow under valgrind")
  x <- as.matrix(block_data(3000, 11, frame = FALSE)[1:6])
  x[, "f"] <- x[, "f"] * 1e3   # columns of very different scales
  y <- block_data(3000, 11, frame = FALSE)$y
  fid <- sample(rep_len(1:5, nrow(x)))
  w <- runif(nrow(x), 0, 3)
  w[1:20] <- 0
  off <- rnorm(nrow(x))
  cases <- list(list(), list(hierarchy = "weak"), list(hierarchy = "strong", keep = 5),
                list(weights = w), list(offset = off, weights = w, hierarchy = "weak"),
                list(order = 3L, keep = 20), list(center = FALSE, relax = FALSE),
                list(standardize = FALSE, se = 1), list(penalty.factor = c(0, 1, 1, 2, 1, 1)),
                list(interaction_only = TRUE, columns = c("a", "b", "d")),
                list(nfolds = 4L, foldid = NULL, alpha = 0.5))
  for (case in cases) {
    args <- utils::modifyList(list(x = x, y = y, foldid = fid, keep = 10), case)
    fit <- function(moments) {
      withr::local_options(tessary.moments = moments)
      set.seed(2)
      do.call(cv_interactions, args)
    }
    rows <- fit(FALSE)
    mom <- fit(TRUE)
    info <- deparse(case)
    expect_null(mom$reads)
    expect_identical(names(mom$design), names(rows$design), info = info)
    expect_identical(mom$foldid, rows$foldid, info = info)
    expect_equal(mom$lambda, rows$lambda, tolerance = 1e-10, info = info)
    expect_identical(c(mom$gamma.min, match(mom$lambda.min, mom$lambda)),
                     c(rows$gamma.min, match(rows$lambda.min, rows$lambda)), info = info)
    expect_lt(max(abs(as.matrix(coef(mom) - coef(rows)))), 1e-8)
    expect_lt(max(abs(mom$relaxed$cvm - rows$relaxed$cvm)), 1e-8 * max(rows$relaxed$cvm))
    no <- if (!is.null(case$offset)) off[1:50]
    expect_lt(max(abs(predict(mom, x[1:50, ], newoffset = no) -
                      predict(rows, x[1:50, ], newoffset = no))), 1e-8)
  }
  # a formula's fit reads new rows through its formula on either flow
  d <- data.frame(x, y = y)
  withr::local_options(tessary.moments = TRUE)
  f <- cv_interactions(I(2 * y) ~ a + b + log(d + 10) + e, data = d, foldid = fid, keep = 5)
  expect_identical(dim(predict(f, d[1:3, ])), c(3L, 1L))
  # what moments cannot give stays on the rows
  a <- list(fam = list(family = "gaussian"), type.measure = "mse", keep = 10, strong_keep = 10)
  withr::local_options(tessary.moments = NULL)
  big <- matrix(0, 1e4, 3)
  expect_true(tessary:::moments_apply(big, a))
  expect_false(tessary:::moments_apply(big[1:100, ], a))
  expect_false(tessary:::moments_apply(big, modifyList(a, list(type.measure = "mae"))))
  expect_false(tessary:::moments_apply(big, modifyList(a, list(fam = list(family = "poisson")))))
  expect_false(tessary:::moments_apply(structure(big, groups = 1:3), a))
})

test_that("a fold's sums over a block's runs are those of its rows, for any thread count", {
  set.seed(3)
  n <- 1000
  z <- cbind(matrix(rnorm(n * 5), n), 1e5 + rnorm(n), rbinom(n, 1, 0.5), rnorm(n))
  fold <- sample(0:4, n, TRUE)           # 0: rows of no fold
  runs <- list(1:1, 2:300, integer(), 301:1000)
  for (threads in c(1L, 3L)) {
    acc <- .Call("foldMomentsNew", ncol(z), 4L, PACKAGE = "tessary")
    for (r in runs)
      .Call("foldMomentsAdd", acc, z[r, , drop = FALSE], fold[r], threads, NULL, PACKAGE = "tessary")
    got <- .Call("foldMomentsGet", acc, PACKAGE = "tessary")
    if (threads == 1L) first <- got else expect_identical(got, first)
    # read out once: the same moments again, and no more rows
    expect_identical(.Call("foldMomentsGet", acc, PACKAGE = "tessary"), got)
    expect_error(.Call("foldMomentsAdd", acc, z[1, , drop = FALSE], fold[1], 1L, NULL, PACKAGE = "tessary"),
                 "read out")
    for (f in 1:4) {
      zf <- z[fold == f, ]
      mu <- colMeans(zf)
      M <- crossprod(sweep(zf, 2, mu))
      expect_identical(got[[f]]$n, as.double(nrow(zf)))
      expect_equal(got[[f]]$mean, mu, tolerance = 1e-14)
      expect_equal(got[[f]]$M, M[upper.tri(M, diag = TRUE)], tolerance = 1e-12)
    }
  }
  # two folds merged: the moments of their rows stacked
  both <- tessary:::merge_moments(first[[1]], first[[2]])
  z12 <- z[fold %in% 1:2, ]
  M <- crossprod(sweep(z12, 2, colMeans(z12)))
  expect_equal(both$mean, colMeans(z12), tolerance = 1e-14)
  expect_equal(both$M, M[upper.tri(M, diag = TRUE)], tolerance = 1e-12)
  empty <- .Call("foldMomentsGet", .Call("foldMomentsNew", 3L, 2L, PACKAGE = "tessary"),
                 PACKAGE = "tessary")
  expect_identical(empty[[2]], list(n = 0, mean = numeric(3), M = numeric(6)))

  # screening sums and class summaries of a fold's training rows, without
  # a copy of them: those of the copy
  x <- z[, 1:7]
  y <- z[, 8]
  t <- list(i = c(1L, 6L, 2L, 4L), j = c(2L, 7L, 3L, NA), k = c(NA, NA, 5L, NA))
  for (skip in 1:2) {
    keep <- fold != skip
    expect_identical(
      .Call("blockSums", x, y, t$i, t$j, t$k, colMeans(x), 2L, fold, skip, NULL, PACKAGE = "tessary"),
      .Call("blockSums", x[keep, ], y[keep], t$i, t$j, t$k, colMeans(x), 2L, NULL, 0L, NULL,
            PACKAGE = "tessary"))
  }
  # weighted rows: a fold's count is its weights' sum, its moments
  # weighted; whole weights give the sums of the rows repeated
  wt <- runif(n)
  acc <- .Call("foldMomentsNew", ncol(z), 4L, PACKAGE = "tessary")
  for (r in runs)
    .Call("foldMomentsAdd", acc, z[r, , drop = FALSE], fold[r], 2L, wt[r], PACKAGE = "tessary")
  got <- .Call("foldMomentsGet", acc, PACKAGE = "tessary")
  for (f in 1:4) {
    on <- fold == f
    mu <- colSums(z[on, ] * wt[on]) / sum(wt[on])
    M <- crossprod(sweep(z[on, ], 2, mu) * sqrt(wt[on]))
    expect_equal(got[[f]]$n, sum(wt[on]), tolerance = 1e-14)
    expect_equal(got[[f]]$mean, mu, tolerance = 1e-14)
    expect_equal(got[[f]]$M, M[upper.tri(M, diag = TRUE)], tolerance = 1e-12)
  }
  times <- sample(1:3, n, TRUE)
  twice <- rep(seq_len(n), times)
  expect_equal(
    .Call("blockSums", x, y, t$i, t$j, t$k, colMeans(x), 2L, fold, 2L, as.double(times),
          PACKAGE = "tessary"),
    .Call("blockSums", x[twice, ], y[twice], t$i, t$j, t$k, colMeans(x), 2L, fold[twice], 2L,
          NULL, PACKAGE = "tessary"), tolerance = 1e-12)
  s <- .Call("foldSummaries", x, fold, 4L, PACKAGE = "tessary")
  expect_identical(s[[1]], .Call("columnSummary", x, PACKAGE = "tessary"))
  expect_identical(s[[4]], .Call("columnSummary", x[fold != 3, ], PACKAGE = "tessary"))
})

test_that("a fit over row blocks is the fit of the rows stacked", {
  skip_if(in_process(), "many lasso fits: too slow under valgrind")
  cases <- list(
    list(n = 700, frame = TRUE, k = 7, args = list()),
    list(n = 500, frame = FALSE, k = 5, args = list(hierarchy = "strong", relax = FALSE)),
    list(n = 600, frame = TRUE, k = 6, args = list(hierarchy = "weak", keep = 5, nfolds = 4)),
    list(n = 400, frame = FALSE, k = 4, functions = TRUE, args = list(order = 3L, keep = 20)),
    list(n = 500, frame = TRUE, k = 5, by_block = TRUE, args = list(penalty.factor = c(a = 0))),
    list(n = 450, frame = TRUE, k = 6, fold_column = TRUE, args = list()),
    # weights and offsets as columns of the blocks; some rows of weight 0
    list(n = 600, frame = TRUE, k = 6, weighted = TRUE, args = list(keep = 20)),
    list(n = 400, frame = FALSE, k = 4, weighted = TRUE, args = list(center = FALSE)),
    # a fold's training rows see a column with a third value as binary,
    # and a binary one as constant: the folds' designs differ in kind
    list(n = 500, frame = TRUE, k = 5, rare = TRUE, args = list(keep = 40))
  )
  for (cs in cases) {
    x <- block_data(cs$n, cs$n + cs$k, cs$frame)
    if (isTRUE(cs$rare)) {
      x$r <- c(5, rbinom(cs$n - 1L, 1, 0.5))
      x$s <- c(0, 1, numeric(cs$n - 2L))
    }
    weighted <- isTRUE(cs$weighted)
    if (weighted) {
      x$wt <- runif(cs$n, 0, 3)
      x$wt[sample(cs$n, 15)] <- 0
      x$off <- rnorm(cs$n)
    }
    cb <- case_blocks(x, cs)
    x <- cb$x
    blocks <- cb$blocks
    fid <- cb$fid
    if (isTRUE(cs$functions)) blocks <- lapply(blocks, function(b) { force(b); function() b })
    stacked <- x[!names(x) %in% c("y", "wt", "off")]
    seed <- cs$n
    set.seed(seed)
    given <- isTRUE(cs$by_block) || isTRUE(cs$fold_column)
    mem <- do.call(cv_interactions, c(list(stacked, x$y, foldid = if (given) fid,
                                           weights = x$wt, offset = x$off), cs$args))
    set.seed(seed)
    blk <- do.call(cv_interactions, c(list(blocks, response = "y", progress = FALSE,
                                           foldid = if (isTRUE(cs$by_block)) "block"
                                                    else if (given) "fold",
                                           weights = if (weighted) "wt",
                                           offset = if (weighted) "off"), cs$args))
    expect_same_fit(blk, mem, x, x$off)
    expect_equal(as.vector(predict(blk, blocks, newoffset = if (weighted) "off")),
                 as.vector(predict(mem, x, newoffset = x$off)), tolerance = 1e-8)
    if (weighted) {
      expect_error(predict(blk, blocks), "name the blocks' column of offsets as 'newoffset'")
      expect_error(predict(blk, blocks, newoffset = x$off), "names the blocks' column")
    }
    # weighted rows take a pass more, for the weighted means they centre on
    centred <- !isFALSE(cs$args$center)
    expect_identical(blk$reads, rep(4 + (weighted && centred), length(blocks)))
  }
})

test_that("binomial and Poisson fits over blocks are the fits of the rows stacked", {
  skip_if(in_process(), "many lasso fits: too slow under valgrind")
  on.exit(future::plan(future::sequential), add = TRUE)
  # families, weights and offsets, ways of giving the folds, blocks as
  # functions, sparse rows and workers of their own
  cases <- list(
    list(family = "binomial", n = 600, k = 6, args = list()),
    list(family = "poisson", n = 500, k = 5, weighted = TRUE, args = list(keep = 20)),
    list(family = "binomial", n = 500, k = 5, weighted = TRUE, by_block = TRUE,
         args = list(hierarchy = "strong")),
    list(family = "poisson", n = 450, k = 6, fold_column = TRUE, functions = TRUE,
         args = list(relax = FALSE)),
    list(family = "binomial", n = 400, k = 4, sparse = TRUE, args = list(keep = 10)),
    list(family = "poisson", n = 500, k = 5, weighted = TRUE, workers = TRUE,
         args = list(hierarchy = "weak", type.measure = "mae"))
  )
  for (cs in cases) {
    x <- block_data(cs$n, cs$n + cs$k, !isTRUE(cs$sparse))
    eta <- 0.5 * (x$a - x$b + x$a * x$b)
    if (!isTRUE(cs$sparse)) eta <- eta + 0.7 * (x$g == "v")
    x$y <- if (cs$family == "binomial") rbinom(cs$n, 1, plogis(eta)) else rpois(cs$n, exp(eta))
    weighted <- isTRUE(cs$weighted)
    if (weighted) {
      x$wt <- runif(cs$n, 0, 3)
      x$wt[sample(cs$n, 15)] <- 0
      x$off <- rnorm(cs$n, sd = 0.3)
    }
    if (isTRUE(cs$sparse)) x$d <- x$d * rbinom(cs$n, 1, 0.2)
    cb <- case_blocks(x, cs)
    x <- cb$x
    blocks <- cb$blocks
    fid <- cb$fid
    inputs <- x[!names(x) %in% c("y", "wt", "off")]
    if (isTRUE(cs$sparse)) {
      inputs <- Matrix::Matrix(as.matrix(inputs), sparse = TRUE)
      blocks <- lapply(blocks, function(b) Matrix::Matrix(as.matrix(b), sparse = TRUE))
    }
    if (isTRUE(cs$functions)) blocks <- lapply(blocks, function(b) { force(b); function() b })
    if (isTRUE(cs$workers)) use_workers(2) else future::plan(future::sequential)
    set.seed(cs$n)
    mem <- do.call(cv_interactions, c(list(inputs, x$y, family = cs$family, foldid = fid,
                                           weights = x$wt, offset = x$off), cs$args))
    set.seed(cs$n)
    blk <- do.call(cv_interactions, c(list(blocks, response = "y", family = cs$family,
                                           progress = FALSE,
                                           foldid = if (isTRUE(cs$by_block)) "block"
                                                    else if (!is.null(fid)) "fold",
                                           weights = if (weighted) "wt",
                                           offset = if (weighted) "off"), cs$args))
    info <- paste(cs$family, cs$n)
    expect_identical(names(blk$design), names(mem$design), info = info)
    expect_identical(blk$foldid, mem$foldid, info = info)
    expect_identical(blk$choice, mem$choice, info = info)
    expect_equal(as.matrix(coef(blk)), as.matrix(coef(mem)), tolerance = 1e-10, info = info)
    expect_equal(blk$relaxed$cvm, mem$relaxed$cvm, tolerance = 1e-10, info = info)
    expect_equal(as.vector(predict(blk, blocks, newoffset = if (weighted) "off", type = "response")),
                 as.vector(predict(mem, inputs, newoffset = x$off, type = "response")),
                 tolerance = 1e-10, info = info)
    # the summaries' pass and the pass that gathers the rows
    expect_identical(blk$reads, rep(2, length(blocks)), info = info)
  }
})

test_that("a block built a few rows at a time gives the same fit", {
  x <- block_data(900, 2)
  blocks <- list(x[1:700, ], x[701:900, ])
  set.seed(2)
  mem <- cv_interactions(x[names(x) != "y"], x$y, keep = 30)
  old <- options(tessary.moment_chunk = 5000)   # a few dozen rows at once
  on.exit(options(old))
  set.seed(2)
  blk <- cv_interactions(blocks, response = "y", keep = 30, progress = FALSE)
  expect_same_fit(blk, mem, x)
})

test_that("sparse blocks give the fit of the sparse rows, uncentred as in memory", {
  skip_if_not_installed("Matrix")
  skip_if(in_process(), "many lasso fits: too slow under valgrind")
  set.seed(1)
  n <- 400
  x <- matrix(rbinom(n * 6, 1, 0.3) * rnorm(n * 6), n, dimnames = list(NULL, paste0("v", 1:6)))
  y <- x[, 1] + x[, 2] * x[, 3] + rnorm(n)
  z <- Matrix::Matrix(cbind(x, y = y), sparse = TRUE)
  set.seed(2)
  mem <- cv_interactions(Matrix::Matrix(x, sparse = TRUE), y)
  set.seed(2)
  blk <- cv_interactions(list(z[1:150, ], z[151:400, ]), response = "y", progress = FALSE)
  expect_null(blk$center)
  expect_same_fit(blk, mem, x)
  # weighted sparse rows, in memory and as blocks
  w <- runif(n)
  zw <- Matrix::Matrix(cbind(x, y = y, w = w), sparse = TRUE)
  set.seed(2)
  mem <- cv_interactions(Matrix::Matrix(x, sparse = TRUE), y, weights = w)
  set.seed(2)
  blk <- cv_interactions(list(zw[1:150, ], zw[151:400, ]), response = "y", weights = "w",
                         progress = FALSE)
  expect_same_fit(blk, mem, x)
})

test_that("what the blocks cannot give is refused, naming the call", {
  x <- block_data(200, 1)
  blocks <- split(x, rep(1:2, 100))
  cases <- list(
    list(list(blocks), "needs the name of its 'response'"),
    list(list(blocks, x$y), "name the response column with 'response'"),
    list(list(blocks, response = "y", family = "binomial"),
         "its response 'y' must hold 0 and 1 for family = \"binomial\""),
    list(list(lapply(blocks, function(b) { b$y <- -b$y^2; b }), response = "y", family = "poisson"),
         "its response 'y' must hold counts"),
    list(list(blocks, response = "y", weights = rep(1, 200)), "'weights' names a column of the blocks"),
    list(list(blocks, response = "y", offset = "nope"), "no column named 'nope' (the offset column)"),
    list(list(blocks, response = "y", weights = "y"), "must be other columns: 'y'"),
    list(list(lapply(blocks, function(b) { b$a[1] <- -1; b }), response = "y", weights = "a"),
         "its weights column 'a' must hold finite non-negative weights"),
    list(list(lapply(blocks, function(b) { b$a <- 0; b }), response = "y", weights = "a"),
         "the weights in column 'a' are all 0"),
    list(list(blocks, response = "y", type.measure = "mae"), "mean-squared error"),
    list(list(blocks, response = "z"), "no column named 'z'"),
    list(list(blocks, response = "y", foldid = "fold"), "no column named 'fold' (the fold column)"),
    list(list(list(), response = "y"), "empty"),
    list(list(lapply(blocks, function(b) { b$a[3] <- NA; b }), response = "y"), "in column 'a'"),
    # past the values a column's summary looks at, in one block only
    list(list(list(blocks[[1]], within(blocks[[2]], { a[50] <- NA; d[60] <- Inf })), response = "y"),
         "in columns 'a', 'd': remove or impute")
  )
  for (cs in cases) {
    expect_error(do.call(cv_interactions, c(cs[[1]], progress = FALSE)), cs[[2]], fixed = TRUE)
  }
})

test_that("a block over 100,000 rows, and workers of their own, give the same fit", {
  skip_if(in_process(), "many lasso fits: too slow under valgrind")
  x <- block_data(100500, 7, frame = TRUE)
  blocks <- list(x[1:100001, ], x[100002:100002, ], x[100003:100500, ])
  set.seed(1)
  mem <- cv_interactions(x[names(x) != "y"], x$y, keep = 10, nfolds = 5)
  use_workers()
  set.seed(1)
  blk <- cv_interactions(blocks, response = "y", keep = 10, nfolds = 5, progress = FALSE)
  expect_same_fit(blk, mem, x)
  expect_true(all(c("b:d", "a:gv") %in% rownames(coef(blk))[coef(blk)[, 1] != 0]))
  # a worker runs on the cores its plan gives it, not on the caller's count,
  # unless the call names its threads
  caller <- Sys.getpid()
  on_worker <- function(threads) future::value(future::future(
    tessary:::block_threads(list(threads = threads, .caller = caller))))
  expect_identical(on_worker(NULL), 1L)
  expect_identical(on_worker(3L), 3L)
  expect_identical(tessary:::block_threads(list(.caller = caller)), default_threads())
})

test_that("the fit over blocks is the same to the bit under any plan and number of workers", {
  skip_if(in_process(), "needs worker processes")
  x <- block_data(700, 9)
  set.seed(3)
  # weighted rows with an offset: a pass more, merged in the same order
  x$wt <- runif(700)
  x$off <- rnorm(700)
  blocks <- cut_rows(x, 7)
  fit <- function() {
    set.seed(4)
    cv_interactions(blocks, response = "y", keep = 20, nfolds = 5, progress = FALSE,
                    weights = "wt", offset = "off")
  }
  # the workers of the test before, three, then the calling process
  on.exit(future::plan(future::sequential), add = TRUE)
  got <- lapply(2:3, function(workers) {
    use_workers(workers)
    fit()
  })
  future::plan(future::sequential)
  first <- fit()
  for (k in 1:2) {
    for (part in c("lambda", "relaxed", "fit", "refit", "design", "lambda.min", "gamma.min"))
      expect_identical(got[[k]][[part]], first[[part]], info = paste(k + 1, part))
    expect_identical(predict(got[[k]], x, newoffset = x$off), predict(first, x, newoffset = x$off),
                     info = k + 1)
  }
})

test_that("a merge tree gives one order of merges for any cut of the blocks into chunks", {
  # the merges as text: "(a b)" for a merged before b
  merge <- function(a, b) paste0("(", a, " ", b, ")")
  for (K in c(1, 2, 3, 5, 8, 13)) {
    whole <- tessary:::tree_root(Reduce(function(st, k) tessary:::tree_push(st, k, k, K, merge),
                                        seq_len(K), list()), K, merge)
    for (chunks in 2:4) {
      if (chunks > K) next
      parts <- split(seq_len(K), ceiling(seq_len(K) * chunks / K))
      nodes <- unlist(lapply(parts, function(ks)
        Reduce(function(st, k) tessary:::tree_push(st, k, k, K, merge), ks, list())),
        recursive = FALSE)
      expect_identical(tessary:::tree_root(nodes, K, merge), whole, info = paste(K, chunks))
    }
    # every block once, in order
    expect_identical(scan(text = gsub("[()]", " ", whole), quiet = TRUE), as.double(seq_len(K)))
  }
})
