# Scores by brute force: the candidates' columns built in full, then cor().
brute_scores <- function(x, y, ...) {
  d <- interaction_design(x, main = FALSE, ...)
  m <- predict(d, x)
  s <- vapply(seq_len(ncol(m)), function(c) {
    z <- m[, c]
    if (all(z == z[1])) 0 else abs(cor(z, y))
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
                 with = if (runif(1) < 0.3) sample(colnames(x), 1))
    br <- do.call(brute_scores, c(list(x, y), opts))
    info <- sprintf("trial %d: n = %d, p = %d, order %d", trial, n, p, opts$order)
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
  br <- brute_scores(x, y)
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
    list(quote(screen_interactions(Matrix::Matrix(x, sparse = TRUE), y)), "sparse")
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
  want <- brute_scores(x, y, order = 3)$score
  big <- sweep(x, 2, c(1e100, 1e100, 1, 1e-100), "*")   # squares up to 1e200 ... 1e-200
  got <- as.data.frame(screen_interactions(big, y * 1e-300, keep = Inf, order = 3, main = FALSE))
  expect_lt(max(abs(got$score - want)), 1e-9)
  # a product beyond the largest double has no column to score: 0
  huge <- sweep(x, 2, c(1e200, 1e200, 1, 1), "*")
  t <- as.data.frame(screen_interactions(huge, y, keep = Inf, main = FALSE))
  expect_identical(t$score[t$term %in% c("I(a^2)", "a:b", "I(b^2)")], c(0, 0, 0))
  expect_lt(abs(t$score[t$term == "a:c"] - abs(cor(x[, 1] * x[, 3], y))), 1e-9)
})

test_that("tiny products and a large offset in y keep their precision", {
  set.seed(12)
  n <- 200
  x <- matrix(rnorm(n * 4), n, dimnames = list(NULL, c("a", "b", "c", "d")))
  y <- rnorm(n) + x[, 1] * x[, 2] + 0.5 * x[, 3]
  want2 <- brute_scores(x, y, order = 2)$score
  want3 <- brute_scores(x, y, order = 3)$score
  # squared deviations of order-2 products near 1e-320, order 3 near 1e-324
  for (scale in c(2^-265, 2^-270, 2^-282)) {
    got <- as.data.frame(screen_interactions(x * scale, y, keep = Inf, main = FALSE))
    expect_lt(max(abs(got$score - want2)), 1e-9)
  }
  got3 <- as.data.frame(screen_interactions(x * 2^-180, y, keep = Inf, order = 3, main = FALSE))
  expect_lt(max(abs(got3$score - want3)), 1e-9)
  expect_identical(names(screen_interactions(x * 2^-270, y, keep = 1, main = FALSE)), "a:b")
  # y = 1e8 + 1e-7 noise: its spread is a few units of its last place
  off <- 1e8 + 1e-7 * y
  got <- as.data.frame(screen_interactions(x, off, keep = Inf, main = FALSE))
  ref <- vapply(seq_len(nrow(got)), function(s)
    abs(cor(x[, got$i[s]] * x[, got$j[s]], off - 1e8)), numeric(1))
  expect_lt(max(abs(got$score - ref)), 1e-9)
  # the same offset on a product that is rescored from its rows
  tiny <- cbind(a = (1e8 + 1e-7 * x[, 1]) * 2^-520, b = 2^-10)
  got <- as.data.frame(screen_interactions(tiny, y, keep = Inf, main = FALSE))
  expect_lt(abs(got$score[got$term == "a:b"] - abs(cor(1e8 + 1e-7 * x[, 1] - 1e8, y))), 1e-9)
})
