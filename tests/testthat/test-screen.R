# Scores by brute force: the candidates' columns built in full, then cor();
# centred, on the columns less their means (0 where the raw product is
# constant, or the centred one).
brute_scores <- function(x, y, ..., center = FALSE) {
  d <- interaction_design(x, main = FALSE, ...)
  m <- predict(d, x)
  xc <- sweep(x, 2, colMeans(x))
  xc[, apply(x, 2, function(v) all(v == v[1]))] <- 0
  t <- as.data.frame(d)
  s <- vapply(seq_len(ncol(m)), function(c) {
    z <- m[, c]
    if (all(z == z[1])) return(0)
    if (center) {
      f <- c(t$i[c], t$j[c], t$k[c])
      z <- Reduce(`*`, lapply(f[!is.na(f)], function(v) xc[, v]))
      if (all(z == z[1])) return(0)
    }
    abs(cor(z, y))
  }, numeric(1))
  list(terms = names(d), score = s)
}

# Columns with means up to 1,000 times their spread, binary and constant ones.
screen_data <- function(n, p) {
  x <- matrix(rnorm(n * p), n) * sample(c(0.01, 1, 30), p, TRUE)
  x <- sweep(x, 2, sample(c(0, 1, 1000), p, TRUE) * sample(c(0.01, 1, 30), p, TRUE), "+")
  bin <- sample(p, p %/% 3)
  x[, bin] <- rbinom(n * length(bin), 1, 0.3) * sample(c(1, 7), 1)
  if (p > 3) x[, sample(p, 1)] <- 2.5
  colnames(x) <- paste0("c", seq_len(p))
  x
}

test_that("scores and the kept set agree with brute force", {
  set.seed(7)
  for (trial in 1:40) {
    n <- sample(c(3, 10, 57, 400), 1)
    p <- sample(2:14, 1)
    x <- screen_data(n, p)
    y <- rnorm(n) + x[, 1] * x[, 2] / max(1, sd(x[, 1] * x[, 2]))
    opts <- list(order = sample(2:3, 1), interaction_only = runif(1) < 0.2,
                 columns = if (runif(1) < 0.3) sample(p, max(2, p - 2)),
                 with = if (runif(1) < 0.3) sample(colnames(x), 1),
                 center = runif(1) < 0.5)
    br <- do.call(brute_scores, c(list(x, y), opts))
    info <- sprintf("trial %d: n = %d, p = %d, order %d, center %s", trial, n, p,
                    opts$order, opts$center)
    all <- do.call(screen_interactions, c(list(x, y, keep = Inf, main = FALSE), opts))
    expect_identical(names(all), br$terms, info = info)
    expect_lt(max(c(0, abs(as.data.frame(all)$score - br$score))), 1e-9)
    keep <- sample(0:length(br$terms), 1)
    top <- do.call(screen_interactions, c(list(x, y, keep = keep), opts))
    kept <- setdiff(names(top), colnames(x))
    expect_length(kept, keep)
    expect_identical(kept, br$terms[br$terms %in% kept], info = info)  # design order
    if (keep > 0 && keep < length(br$terms)) {
      cut <- sort(br$score, decreasing = TRUE)[keep]
      inside <- br$terms %in% kept
      expect_true(all(br$score[inside] >= cut - 1e-9), info = info)
      expect_true(all(br$score[!inside] <= cut + 1e-9), info = info)
    }
  }
})

test_that("ties at the cut-off go to the earlier term; constant products score 0", {
  x <- cbind(a = c(1, 0, 1, 0), b = c(0, 1, 0, 1), c = c(1, 2, 3, 4), d = 2)
  y <- c(1, 2, 3, 5)
  s <- screen_interactions(x, y, keep = Inf, main = FALSE)
  t <- as.data.frame(s)
  expect_identical(t$score[t$term == "a:b"], 0)           # never co-occur
  expect_identical(t$score[t$term == "I(d^2)"], 0)
  br <- brute_scores(x, y, center = TRUE)
  expect_equal(t$score, br$score, tolerance = 1e-12)
  expect_false("a:b" %in% names(screen_interactions(x, y, keep = Inf, drop_constant = TRUE)))
  # a:c and b:c score alike here; keep = 1 takes the earlier
  z <- cbind(a = c(1, 0, 1, 0), b = c(0, 1, 0, 1), c = c(1, 1, 1, 1) * 3, e = c(2, 2, 3, 3))
  sc <- as.data.frame(screen_interactions(z, c(1, 1, 2, 2), keep = Inf, main = FALSE))
  top <- sc$term[sc$score == max(sc$score)]
  expect_identical(setdiff(names(screen_interactions(z, c(1, 1, 2, 2), keep = 1)), colnames(z)),
                   top[1])
})

test_that("the result is a design: main effects, scores, predict, thread count", {
  withr::local_envvar(TESSARY_THREAD_WORK = "1")  # small problems on every thread
  set.seed(11)
  x <- screen_data(200, 12)
  y <- x[, 2] * x[, 5] + rnorm(200)
  s1 <- screen_interactions(x, y, keep = 20, order = 3, threads = 1)
  s3 <- screen_interactions(x, y, keep = 20, order = 3, threads = 3)
  expect_identical(s1, s3)
  expect_s3_class(s1, "tessary_design")
  t <- as.data.frame(s1)
  expect_identical(t$term[1:12], colnames(x))
  expect_true(all(is.na(t$score[1:12])) && !anyNA(t$score[-(1:12)]))
  full <- expand_interactions(x, order = 3)
  expect_identical(predict(s1, x), structure(full[, names(s1)], order = t$order))
  expect_identical(names(screen_interactions(x, y, keep = 0)), colnames(x))
  expect_length(screen_interactions(x, y, keep = 0, main = FALSE), 0L)
  one <- screen_interactions(x, y, keep = 1, order = 3, main = FALSE)
  expect_identical(names(one), t$term[-(1:12)][which.max(t$score[-(1:12)])])
  all <- screen_interactions(x, y, keep = 1e6, order = 3, main = FALSE)
  expect_identical(names(all), names(interaction_design(x, order = 3, main = FALSE)))
  # a data frame and a logical response
  df <- as.data.frame(x)
  expect_identical(names(screen_interactions(df, y > 0, keep = 5)),
                   names(screen_interactions(x, as.numeric(y > 0), keep = 5)))
  w <- as.data.frame(screen_interactions(x, y, keep = 5, with = "c2", main = FALSE))
  expect_true(all(w$i == 2L | w$j == 2L))
  # the default keeps 100, as the fit and the steps do, and says so once
  options(tessary.default.screen_interactions.keep = NULL)
  expect_message(dflt <- screen_interactions(x, y, order = 3, main = FALSE), "keep = 1000 for the former")
  expect_identical(dflt, screen_interactions(x, y, keep = 100, order = 3, main = FALSE))
  expect_silent(screen_interactions(x, y, order = 3))
})

test_that("planted interactions are found", {
  set.seed(2026)
  n <- 1000
  p <- 300
  x <- matrix(rnorm(n * p), n, dimnames = list(NULL, paste0("x", seq_len(p))))
  y <- 2 * x[, 3] * x[, 17] - 1.5 * x[, 40] * x[, 41] + x[, 100]^2 + rnorm(n)
  s <- screen_interactions(x, y, keep = 50)
  planted <- c("x3:x17", "x40:x41", "I(x100^2)")
  expect_true(all(planted %in% names(s)))
  skip_if_not_installed("glmnet")
  m <- predict(s, x)
  fit <- glmnet::cv.glmnet(m, y, nfolds = 5)
  b <- coef(fit, s = "lambda.1se")[-1, 1]
  expect_true(all(planted %in% names(b)[b != 0]))
})

test_that("screening refuses what it cannot score", {
  x <- cbind(a = c(1, 2, 3, 4), b = c(2, 1, 4, 3))
  y <- c(1, 3, 2, 4)
  bad_x <- x
  bad_x[3, 2] <- NA
  cases <- list(
    list(quote(screen_interactions(x, factor(y))), "'y' is a factor"),
    list(quote(screen_interactions(x, rep(2, 4))), "'y' is constant"),
    list(quote(screen_interactions(x, c(1, NA, 2, 3))), "'y' holds NA.*element 2"),
    list(quote(screen_interactions(x, 1:3)), "'y' has 3 values but 'x' has 4 rows"),
    list(quote(screen_interactions(x, "a")), "'y' must be a numeric"),
    list(quote(screen_interactions(bad_x, y)), "column 'b' of 'x' holds NA"),
    list(quote(screen_interactions(cbind(x, c = c(1, Inf, 1, 1)), y)), "column 'c'"),
    list(quote(screen_interactions(x, y, keep = -1)), "'keep' must be"),
    list(quote(screen_interactions(x, y, keep = NA)), "'keep' must be"),
    list(quote(screen_interactions(x, y, keep = 1.5)), "'keep' must be"),
    list(quote(screen_interactions(x, y, order = 4)), "order"),
    list(quote(screen_interactions(x, y, with = "z")), "'with' names columns"),
    list(quote(screen_interactions(x, y, center = NA)), "'center' must be TRUE or FALSE"),
    list(quote(screen_interactions(Matrix::Matrix(bad_x, sparse = TRUE), y)), "column 'b' of 'x' holds NA")
  )
  for (case in cases)
    expect_error(eval(case[[1]]), case[[2]], info = deparse(case[[1]]))
  e <- tryCatch(screen_interactions(x, y, keep = -1), error = identity)
  expect_identical(as.character(conditionCall(e)[[1]]), "screen_interactions")
  e <- tryCatch(screen_interactions(bad_x, y), error = identity)
  expect_identical(as.character(conditionCall(e)[[1]]), "screen_interactions")
})

test_that("extreme magnitudes neither overflow nor underflow the sums", {
  set.seed(5)
  x <- matrix(rnorm(60 * 4), 60, dimnames = list(NULL, c("a", "b", "c", "d")))
  y <- rnorm(60) + x[, 1] * x[, 2]
  big <- sweep(x, 2, c(1e100, 1e100, 1, 1e-100), "*")   # squares up to 1e200 ... 1e-200
  for (center in c(FALSE, TRUE)) {
    want <- brute_scores(x, y, order = 3, center = center)$score
    got <- as.data.frame(screen_interactions(big, y * 1e-300, keep = Inf, order = 3,
                                             main = FALSE, center = center))
    expect_lt(max(abs(got$score - want)), 1e-9)
  }
  # a product beyond the largest double has no column to score: 0
  huge <- sweep(x, 2, c(1e200, 1e200, 1, 1), "*")
  t <- as.data.frame(screen_interactions(huge, y, keep = Inf, main = FALSE, center = FALSE))
  expect_identical(t$score[t$term %in% c("I(a^2)", "a:b", "I(b^2)")], c(0, 0, 0))
  expect_lt(abs(t$score[t$term == "a:c"] - abs(cor(x[, 1] * x[, 3], y))), 1e-9)
})

test_that("tiny products and a large offset in y keep their precision", {
  set.seed(12)
  n <- 200
  x <- matrix(rnorm(n * 4), n, dimnames = list(NULL, c("a", "b", "c", "d")))
  y <- rnorm(n) + x[, 1] * x[, 2] + 0.5 * x[, 3]
  off <- 1e8 + 1e-7 * y   # its spread is a few units of its last place
  for (center in c(FALSE, TRUE)) {
    want2 <- brute_scores(x, y, order = 2, center = center)$score
    want3 <- brute_scores(x, y, order = 3, center = center)$score
    # squared deviations of order-2 products near 1e-320, order 3 near 1e-324
    for (scale in c(2^-265, 2^-270, 2^-282)) {
      got <- as.data.frame(screen_interactions(x * scale, y, keep = Inf, main = FALSE,
                                               center = center))
      expect_lt(max(abs(got$score - want2)), 1e-9)
    }
    got3 <- as.data.frame(screen_interactions(x * 2^-180, y, keep = Inf, order = 3,
                                              main = FALSE, center = center))
    expect_lt(max(abs(got3$score - want3)), 1e-9)
    expect_identical(names(screen_interactions(x * 2^-270, y, keep = 1, main = FALSE,
                                               center = center)), "a:b")
    got <- as.data.frame(screen_interactions(x, off, keep = Inf, main = FALSE, center = center))
    expect_lt(max(abs(got$score - brute_scores(x, off - 1e8, center = center)$score)), 1e-9)
  }
  # the same offset on a raw product that is rescored from its rows
  tiny <- cbind(a = (1e8 + 1e-7 * x[, 1]) * 2^-520, b = 2^-10)
  got <- as.data.frame(screen_interactions(tiny, y, keep = Inf, main = FALSE, center = FALSE))
  expect_lt(abs(got$score[got$term == "a:b"] - abs(cor(1e8 + 1e-7 * x[, 1] - 1e8, y))), 1e-9)
})

test_that("centred scores do not move when the inputs are shifted", {
  set.seed(31)
  for (trial in 1:6) {
    n <- 300
    p <- 12
    x <- screen_data(n, p)
    y <- rnorm(n) + (x[, 1] - mean(x[, 1])) * (x[, 2] - mean(x[, 2])) / max(1, sd(x[, 1] * x[, 2]))
    order <- sample(2:3, 1)
    keep <- sample(5:40, 1)
    base <- as.data.frame(screen_interactions(x, y, keep = Inf, order = order, main = FALSE))
    moved <- sweep(x, 2, runif(p, -1e3, 1e3), "+")
    moved[, column_classes(x) == 1L] <- 7   # a constant stays constant
    shifted <- as.data.frame(screen_interactions(moved, y, keep = Inf, order = order, main = FALSE))
    expect_identical(shifted$term, base$term)
    expect_lt(max(abs(shifted$score - base$score)), 1e-9)
    a <- screen_interactions(x, y, keep = keep, order = order)
    b <- screen_interactions(moved, y, keep = keep, order = order)
    cut <- sort(base$score, decreasing = TRUE)[keep]
    near <- base$term[abs(base$score - cut) < 1e-9]
    expect_setequal(setdiff(names(a), near), setdiff(names(b), near))
  }
})

test_that("on inputs far from zero, centring finds the planted products, raw products do not", {
  set.seed(44)
  n <- 400
  p <- 200
  x <- matrix(runif(n * p, 2, 3) + rnorm(n * p, sd = 0.3), n,
              dimnames = list(NULL, paste0("x", seq_len(p))))
  xc <- sweep(x, 2, colMeans(x))
  y <- 3 * rowSums(x[, 1:4]) + 4 * (xc[, 10] * xc[, 20] + xc[, 30] * xc[, 40] + xc[, 50] * xc[, 60]) +
    rnorm(n, sd = 0.5)
  planted <- c("x10:x20", "x30:x40", "x50:x60")
  centred <- screen_interactions(x, y, keep = 100)
  raw <- screen_interactions(x, y, keep = 100, center = FALSE)
  expect_true(all(planted %in% names(centred)))
  expect_false(all(planted %in% names(raw)))
})

test_that("sparse screening equals dense screening, without densifying", {
  withr::local_envvar(TESSARY_THREAD_WORK = "1")  # small problems on every thread
  set.seed(23)
  for (trial in 1:30) {
    n <- sample(c(5, 40, 300), 1)
    p <- sample(2:12, 1)
    s <- Matrix::rsparsematrix(n, p, sample(c(0.05, 0.3, 0.8), 1),
                               rand.x = function(k) round(rnorm(k, sample(c(0, 5), 1)), 1))
    s[, 1] <- rbinom(n, 1, 0.3)
    if (p > 3) s[, 4] <- 0
    s <- methods::as(s, "CsparseMatrix")
    colnames(s) <- paste0("v", seq_len(p))
    x <- as.matrix(s)
    y <- rnorm(n) + x[, 1] * x[, 2]
    opts <- list(order = sample(2:3, 1), interaction_only = runif(1) < 0.2,
                 columns = if (runif(1) < 0.3) sample(p, max(2, p - 1)),
                 with = if (runif(1) < 0.3) sample(colnames(x), 1),
                 drop_constant = runif(1) < 0.3, center = runif(1) < 0.6)
    info <- paste(trial, n, p, paste(names(opts), sapply(opts, toString), collapse = "; "))
    dense <- as.data.frame(do.call(screen_interactions, c(list(x, y, keep = Inf, main = FALSE), opts)))
    sparse <- as.data.frame(do.call(screen_interactions, c(list(s, y, keep = Inf, main = FALSE,
                                                                threads = sample(1:3, 1)), opts)))
    expect_identical(sparse$term, dense$term, info = info)
    expect_lt(max(c(0, abs(sparse$score - dense$score))), 1e-9)
    if (!opts$drop_constant)
      expect_lt(max(c(0, abs(dense$score - do.call(brute_scores, c(list(x, y),
        opts[c("order", "interaction_only", "columns", "with", "center")]))$score))), 1e-9)
    k <- sample(0:nrow(dense), 1)
    a <- do.call(screen_interactions, c(list(s, y, keep = k), opts))
    for (th in 2:4)
      expect_identical(do.call(screen_interactions, c(list(s, y, keep = k, threads = th), opts)), a)
  }
})

test_that("screening gives one result for every thread count, tall or wide, centred or raw", {
  withr::local_envvar(TESSARY_THREAD_WORK = "1")  # small problems on every thread
  set.seed(3)
  # 9,000 rows are summed in segments, each on a thread of its own
  for (shape in list(c(500, 40), c(9000, 10))) {
    x <- screen_data(shape[1], shape[2])
    y <- rnorm(shape[1]) + x[, 3] * x[, 7] / max(1, sd(x[, 3] * x[, 7]))
    for (center in c(TRUE, FALSE)) for (order in 2:3) {
      a <- screen_interactions(x, y, keep = 50, order = order, threads = 1, center = center)
      for (th in c(2, 5, 15))
        expect_identical(screen_interactions(x, y, keep = 50, order = order, threads = th,
                                             center = center), a)
    }
  }
})

test_that("a fit's screenings at once score as each does on its own rows, for any thread count", {
  withr::local_envvar(TESSARY_THREAD_WORK = "1")
  set.seed(11)
  n <- 240
  K <- 4
  x <- screen_data(n, 14)
  foldid <- sample(rep(1:K, length.out = n))
  # a column that is 0 on every row but fold 2's: constant where fold 2 is held out
  x[, 13] <- ifelse(foldid == 2, rnorm(n), 0)
  x[, 14] <- rbinom(n, 1, 0.05)
  attr(x, "groups") <- c(rep(0L, 10), 1L, 1L, 0L, 0L)
  ord <- order(foldid)
  xs <- x[ord, ]
  attr(xs, "groups") <- attr(x, "groups")
  sel <- lapply(0:K, function(s) which(foldid[ord] != s))
  rows_of <- function(s) structure(xs[sel[[s]], , drop = FALSE], groups = attr(x, "groups"))
  r <- lapply(sel, function(rows) rnorm(length(rows)) + xs[rows, 1] * xs[rows, 2] / 30)
  y <- matrix(0, n, K + 1)
  for (s in seq_along(sel)) y[sel[[s]], s] <- r[[s]]
  cases <- list(list(keep = Inf), list(keep = 15),
                list(keep = Inf, columns = c("c1", "c3", "c11", "c12", "c13"), with = "c1"),
                list(keep = 40, interaction_only = TRUE, drop_constant = TRUE))
  for (cs in cases) {
    tasks <- lapply(seq_along(sel), function(s) {
      si <- tessary:::screen_inputs(rows_of(s), cs$columns, cs$with)
      list(resp = s, classes = unname(si$classes), use = si$use, with = si$with, groups = si$grp,
           interactionOnly = isTRUE(cs$interaction_only), dropConstant = isTRUE(cs$drop_constant),
           keep = cs$keep)
    })
    got <- tessary:::native("screenFolds", xs, tabulate(foldid, K), y, 0:K, tasks, 1L, FALSE)
    expect_identical(tessary:::native("screenFolds", xs, tabulate(foldid, K), y, 0:K, tasks, 4L,
                                      FALSE), got)
    for (s in seq_along(sel)) {
      d <- screen_interactions(rows_of(s), r[[s]], keep = cs$keep, columns = cs$columns, with = cs$with,
                               interaction_only = isTRUE(cs$interaction_only),
                               drop_constant = isTRUE(cs$drop_constant), threads = 1)
      t <- as.data.frame(d)
      t <- t[t$order == 2L, ]
      expect_identical(got[[s]][1:2], list(t$i, t$j))
      expect_equal(got[[s]][[4]], t$score, tolerance = 1e-11)
    }
  }
})

test_that("the portable arithmetic gives the fast one's scores and kept set", {
  withr::local_envvar(TESSARY_KERNEL = "portable")
  expect_identical(tessary:::screen_kernel(), "portable")
  withr::local_envvar(TESSARY_KERNEL = "auto")
  withr::local_options(tessary.kernel = "portable")
  expect_identical(tessary:::screen_kernel(), "portable")
  set.seed(71)
  trials <- if (in_process()) 8 else 30
  for (trial in seq_len(trials)) {
    # the last trial's rows are summed in two segments
    n <- if (trial == trials) 4500 else sample(c(5, 57, 400), 1)
    p <- if (trial == trials) 12 else sample(2:30, 1)
    x <- screen_data(n, p)
    y <- rnorm(n) + x[, 1] * x[, 2] / max(1, sd(x[, 1] * x[, 2]))
    opts <- list(x, y, order = sample(2:3, 1), center = runif(1) < 0.5, main = FALSE)
    info <- sprintf("trial %d: n = %d, p = %d", trial, n, p)
    options(tessary.kernel = "portable")
    slow <- as.data.frame(do.call(screen_interactions, c(opts, keep = Inf)))
    options(tessary.kernel = "auto")
    fast <- as.data.frame(do.call(screen_interactions, c(opts, keep = Inf)))
    expect_identical(fast$term, slow$term, info = info)
    # 1e-12 relative, 1e-15 absolute below 0.001
    expect_lte(max(c(0, abs(fast$score - slow$score) / pmax(slow$score, 1e-3))), 1e-12)
    keep <- sample(seq_len(nrow(slow)), 1)
    kept <- names(do.call(screen_interactions, c(opts, keep = keep)))
    cut <- sort(slow$score, decreasing = TRUE)[keep]
    near <- slow$term[abs(slow$score - cut) <= 1e-12 * cut]
    want <- slow$term[slow$score > cut]
    expect_true(all(want %in% kept) && all(kept %in% c(want, near)), info = info)
  }
})

test_that("screening over row blocks equals screening the stacked rows", {
  skip_if_not_installed("future")
  set.seed(21)
  old <- future::plan()
  on.exit(future::plan(old), add = TRUE)
  for (trial in 1:8) {
    n <- sample(c(20, 300), 1)
    p <- sample(3:10, 1)
    x <- screen_data(n, p)
    y <- rnorm(n) + x[, 1] * x[, 2] / max(1, sd(x[, 1] * x[, 2]))
    df <- data.frame(x, y = y)
    opts <- list(order = sample(2:3, 1), interaction_only = runif(1) < 0.2,
                 with = if (runif(1) < 0.3) sample(colnames(x), 1),
                 drop_constant = runif(1) < 0.3, center = runif(1) < 0.6)
    cuts <- sort(c(0, sample(0:n, sample(1:4, 1), TRUE), n))
    if (n > 1) cuts <- sort(c(cuts, 1))                  # a one-row block
    blocks <- lapply(seq_len(length(cuts) - 1), function(k)
      df[seq_len(cuts[k + 1] - cuts[k]) + cuts[k], , drop = FALSE])
    if (trial %% 4 == 0) future::plan(future::multisession, workers = 2)
    else future::plan(future::sequential)
    mem <- as.data.frame(do.call(screen_interactions, c(list(x, y, keep = Inf, main = FALSE), opts)))
    blk <- as.data.frame(do.call(screen_interactions, c(list(blocks, keep = Inf, main = FALSE,
                                                             response = "y"), opts)))
    info <- sprintf("trial %d: %d blocks", trial, length(blocks))
    expect_identical(blk$term, mem$term, info = info)
    expect_lt(max(c(0, abs(blk$score - mem$score))), 1e-9)
    keep <- sample(0:nrow(mem), 1)
    a <- do.call(screen_interactions, c(list(x, y, keep = keep), opts))
    b <- do.call(screen_interactions, c(list(blocks, keep = keep, response = "y"), opts))
    cut <- sort(mem$score, decreasing = TRUE)[max(1, keep)]
    near <- mem$term[abs(mem$score - cut) < 1e-9]
    expect_setequal(setdiff(names(b), near), setdiff(names(a), near))
  }
  # candidates in ranges, one pass over the blocks each
  withr::local_options(tessary.screen_memory = 7 * 8 * 2 * 3)
  ranged <- as.data.frame(do.call(screen_interactions, c(list(blocks, keep = Inf, main = FALSE,
                                                              response = "y"), opts)))
  expect_identical(ranged, blk)
  withr::local_options(tessary.screen_memory = NULL)
  if (requireNamespace("progressr", quietly = TRUE)) {
    seen <- 0
    count <- function(...) progressr::make_progression_handler("count", reporter = list(
      update = function(config, state, progression, ...) seen <<- seen + 1), ...)
    withr::local_options(progressr.enable = TRUE)
    oldh <- progressr::handlers(count)
    future::plan(future::sequential)
    with_p <- progressr::with_progress(
      do.call(screen_interactions, c(list(blocks, keep = Inf, main = FALSE, response = "y"), opts)),
      enable = TRUE)
    do.call(progressr::handlers, as.list(oldh))
    # under another plan than blk's: its workers' long doubles may differ
    # (valgrind has none), so the scores agree to rounding
    expect_identical(as.data.frame(with_p)$term, blk$term)
    expect_lt(max(c(0, abs(as.data.frame(with_p)$score - blk$score))), 1e-12)
    expect_identical(seen, 2 * length(blocks))
  }
  expect_error(screen_interactions(blocks, keep = 3), "needs the name of its 'response' column")
  expect_error(screen_interactions(blocks, y, response = "y"), "name the response column with 'response'")
  # factor and text columns are coded as the stacked rows code them
  set.seed(4)
  fd <- data.frame(a = rnorm(60), f = factor(sample(c("u", "v", "w"), 60, TRUE)),
                   g = sample(c("p", "q"), 60, TRUE), stringsAsFactors = FALSE)
  fd$y <- fd$a * (fd$f == "v") + rnorm(60)
  fb <- list(fd[1:20, ], fd[21:21, ], fd[22:60, ])
  fb[[1]]$f <- factor(fb[[1]]$f, levels = c("w", "v", "u"))
  fb[[2]]$g <- as.factor(fb[[2]]$g)
  st <- do.call(rbind, fb)
  sb <- screen_interactions(fb, response = "y", keep = 4)
  sm <- screen_interactions(st[1:3], st$y, keep = 4)
  expect_identical(names(sb), names(sm))
  expect_equal(sb$score, sm$score, tolerance = 1e-12)
  expect_identical(predict(sb, st), predict(sm, st))
  expect_identical(names(screen_interactions(df, response = "y", keep = 2)),
                   names(screen_interactions(x, y, keep = 2)))
})

test_that("block sums merge exactly for blocks of any size and totals past 2^31 rows", {
  # the sums of two halves of the same rows, counted as if every row stood
  # for 2^30 rows: means and correlations are those of the rows, scaled
  set.seed(2)
  x <- cbind(a = rnorm(50), b = rnorm(50))
  y <- x[, 1] * x[, 2] + rnorm(50)
  t <- list(i = 1L, j = 2L, k = NA_integer_)
  half <- function(r, w) {
    s <- .Call("blockSums", x[r, ], y[r], t$i, t$j, t$k, colMeans(x), 1L, NULL, 0L, NULL, PACKAGE = "tessary")
    s[2:3, ] <- s[2:3, ] * w   # co-moments grow with the rows, means do not
    list(n = length(r) * w, ym = mean(y[r]), myy = sum((y[r] - mean(y[r]))^2) * w, sums = s)
  }
  w <- 2^30
  m <- tessary:::merge_block_sums(list(half(1:20, w), half(21:50, w)), 1L)
  expect_identical(m$n, 50 * w)
  z <- (x[, 1] - mean(x[, 1])) * (x[, 2] - mean(x[, 2]))
  expect_equal(abs(m$cw) / sqrt(m$m2 * m$myy), abs(cor(z, y)), tolerance = 1e-12)
  expect_equal(m$ym, mean(y), tolerance = 1e-14)
})
