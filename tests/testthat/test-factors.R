# Factor, character and logical columns, coded as model.matrix() codes them
# with treatment contrasts; the levels are the design's.

random_frame <- function(n) {
  cols <- list()
  for (k in seq_len(sample(2:5, 1))) {
    nm <- paste0(sample(letters, 1), k)
    cols[[nm]] <- switch(sample(5, 1),
      round(rnorm(n), 1),
      rbinom(n, 1, 0.4),
      factor(sample(letters[1:sample(2:6, 1)], n, TRUE)),
      sample(c("lo", "mid", "hi")[1:sample(2:3, 1)], n, TRUE),
      runif(n) < 0.5)
    if (runif(1) < 0.3) cols[[nm]][sample(n, 1)] <- NA
  }
  df <- as.data.frame(cols, stringsAsFactors = FALSE)
  # model.matrix() needs two levels seen, as does a design
  ok <- vapply(df, function(v) !(is.factor(v) || is.character(v)) ||
                 length(unique(v[!is.na(v)])) >= 2L, logical(1))
  df[ok]
}

# model.matrix() of the same frame, logical columns as numbers (it would
# code them as factors), rows with NA kept.
mm_of <- function(df, order) {
  df[] <- lapply(df, function(v) if (is.logical(v)) as.double(v) else v)
  f <- stats::as.formula(sprintf("~ .^%d", order))
  m <- stats::model.matrix(f, stats::model.frame(f, df, na.action = stats::na.pass))
  m[, colnames(m) != "(Intercept)", drop = FALSE]
}

test_that("designs of mixed frames equal model.matrix(), column for column", {
  set.seed(11)
  for (trial in seq_len(if (in_process()) 8 else 40)) {
    df <- random_frame(sample(c(6, 30), 1))
    if (!ncol(df)) next
    d <- interaction_design(df)
    got <- predict(d, df)
    ours <- colnames(got)[!grepl("^I\\(", colnames(got))]   # model.matrix makes no squares
    want <- mm_of(df, 2)
    info <- paste(trial, paste(names(df), collapse = " "))
    expect_setequal(ours, colnames(want))
    expect_identical(unname(got[, colnames(want), drop = FALSE]), unname(want), info = info)
    # order 3: the products of distinct inputs, against (a * b) * c
    d3 <- interaction_design(df, order = 3)
    got3 <- predict(d3, df)
    t <- as.data.frame(d3)
    x <- predict(d3[t$order == 1], df)
    distinct <- t$order == 3 & t$i != t$j & t$j != t$k
    for (s in which(distinct))
      expect_identical(unname(got3[, s]), (x[, t$i[s]] * x[, t$j[s]]) * x[, t$k[s]], info = info)
    want3 <- mm_of(df, 3)
    expect_setequal(colnames(got3)[!grepl("\\^", colnames(got3))], colnames(want3))
    expect_equal(unname(got3[, colnames(want3), drop = FALSE]), unname(want3), tolerance = 1e-15)
  }
})

test_that("new rows are coded with the training levels", {
  train <- data.frame(x = c(1.5, 2, 3, 4), f = factor(c("b", "a", "c", "a")), s = c("q", "p", "q", "p"))
  d <- interaction_design(train)
  expect_identical(d$factors, list(f = c("a", "b", "c"), s = c("p", "q")))
  expect_false("fb:fc" %in% names(d))
  # a level absent from the new rows, levels in another order, characters as factors
  new <- data.frame(s = factor(c("q", "q"), levels = c("q", "p")), f = c("c", "c"), x = c(1, 2))
  got <- predict(d, new)
  expect_identical(unname(got[, c("fb", "fc", "sq", "x:fc", "fc:sq")]),
                   cbind(c(0, 0), c(1, 1), c(1, 1), c(1, 2), c(1, 1)))
  expect_error(predict(d, transform(new, f = c("c", "z"))), "holds 'z', which is not among the levels")
  expect_warning(z <- predict(d, transform(new, f = c("c", "z")), novel = "zero"), "dummies are 0")
  expect_identical(unname(z[2, c("fb", "fc")]), c(0, 0))
  na <- predict(d, transform(new, f = c(NA, "b")))
  expect_identical(unname(na[, "fb"]), c(NA, 1))
  expect_identical(unname(na[, "x:fb"]), c(NA, 2))
  # a factor's name selects its dummies in columns and with
  w <- as.data.frame(interaction_design(train, with = "f"))
  expect_true(all(grepl("(^|:)f[bc]", w$term[w$order >= 2])))
  expect_true(any(w$term == "x:fb"))
  # screening codes them too, and never keeps two dummies of one factor
  y <- c(1, 3, 2, 5)
  s <- screen_interactions(train, y, keep = Inf)
  expect_false(any(c("fb:fc") %in% names(s)))
  expect_identical(predict(s, train)[, "x:fb"], predict(d, train)[, "x:fb"])
})

test_that("designs from blocks merge the levels as the stacked rows give them", {
  set.seed(3)
  df <- data.frame(a = rnorm(30), f = factor(sample(c("u", "v", "w"), 30, TRUE)),
                   s = sample(c("p", "q", "r"), 30, TRUE), stringsAsFactors = FALSE)
  blocks <- list(df[1:10, ], df[11:20, ], df[21:30, ])
  blocks[[1]]$f <- factor(as.character(blocks[[1]]$f), levels = c("w", "u", "v"))
  blocks[[2]]$s <- "q"   # one block may show one level
  stacked <- do.call(rbind, blocks)
  d <- interaction_design(blocks)
  expect_identical(d$factors, interaction_design(stacked)$factors)
  expect_identical(names(d), names(interaction_design(stacked)))
  expect_identical(predict(d, stacked), predict(interaction_design(stacked), stacked))
  s <- do.call(c, lapply(blocks, column_summary))
  expect_identical(as.vector(s$levels$f), c("w", "u", "v"))
  expect_identical(attr(s$levels$f, "counts"), as.double(table(stacked$f)[c("w", "u", "v")]))
  bad <- blocks
  bad[[2]]$f <- 1
  expect_error(interaction_design(bad), "block 2 has column 'f' as numbers where block 1 has it as a factor")
  skip_if_not_installed("bigmemory")
  future::plan(future::sequential)
  f <- tempfile()
  on.exit(unlink(c(f, paste0(f, ".desc"))))
  bm <- expand_to_file(d, blocks, f, progress = FALSE)$x
  want <- predict(d, stacked)
  attr(want, "order") <- NULL
  rownames(want) <- NULL
  expect_identical(bm[, ], want)
})

test_that("the term rule never makes or scores a product of two dummies of one factor", {
  set.seed(6)
  x <- data.frame(a = rnorm(80), f = factor(sample(letters[1:5], 80, TRUE)), b = rnorm(80))
  y <- x$a * (x$f == "c") + rnorm(80)
  groups_of <- function(d) {
    t <- as.data.frame(d)
    g <- d$groups
    gi <- g[t$i]; gj <- g[t$j]; gk <- g[t$k]
    any((gi > 0 & gi == gj) | (gi > 0 & gi == gk) | (!is.na(gj) & gj > 0 & gj == gk), na.rm = TRUE)
  }
  for (order in 2:3) {
    d <- interaction_design(x, order = order)
    expect_false(groups_of(d))
    all <- screen_interactions(x, y, keep = Inf, order = order)
    expect_false(groups_of(all))
    expect_identical(sum(as.data.frame(all)$order >= 2), sum(as.data.frame(d)$order >= 2))
    for (keep in c(1, 3, 7)) {
      s <- screen_interactions(x, y, keep = keep, order = order)
      expect_identical(sum(as.data.frame(s)$order >= 2), as.integer(keep))
      sp <- screen_interactions(Matrix::sparse.model.matrix(~ . - 1, x, contrasts.arg = list(f = "contr.treatment")), y, keep = keep, order = order)
      expect_identical(sum(as.data.frame(sp)$order >= 2), as.integer(keep))
    }
  }
})
