library(Matrix)

boston <- as.matrix(MASS::Boston[, -14])
plain <- function(m) unname(`attr<-`(m, "order", NULL))
unique_names <- function(x) {
  if (ncol(x)) colnames(x) <- make.unique(ifelse(is.na(colnames(x)) | colnames(x) == "",
                                                 "v", colnames(x)))
  x
}

test_that("designs match the plain-R reference, restrictions included", {
  set.seed(808)
  for (trial in 1:150) {
    x <- unique_names(random_design(n = sample(1:7, 1), p = sample(1:5, 1)))
    order <- sample(2:3, 1)
    main <- runif(1) < 0.7
    io <- runif(1) < 0.2
    columns <- if (runif(1) < 0.4) sample(colnames(x), sample(ncol(x), 1))
    with <- if (runif(1) < 0.4) sample(colnames(x), 1)
    d <- interaction_design(x, order, main, io, columns, with)
    want <- ref_build(ref_design(x, order, main, io, columns, with), x)
    info <- sprintf("trial %d", trial)
    # a design of no terms is valid and says nothing
    expect_warning(got <- predict(d, x), NA)
    expect_identical(got, want, info = info)
    expect_identical(names(d), as.character(colnames(want)), info = info)
    expect_identical(length(d), ncol(want), info = info)
    s <- as(x, "CsparseMatrix")
    ps <- predict(interaction_design(s, order, main, io, columns, with), s)
    dense <- as.matrix(s)
    sw <- ref_build(ref_design(dense, order, main, io, columns, with), dense)
    expect_s4_class(ps, "dgCMatrix")
    expect_identical(attr(ps, "order"), attr(sw, "order"), info = info)
    expect_identical(unname(as.matrix(ps)), unname(`attr<-`(sw, "order", NULL)), info = info)
    expect_identical(as.character(colnames(ps)), as.character(colnames(sw)), info = info)
  }
})

test_that("expand_interactions() is predict() of the same design", {
  for (order in 2:3) for (io in c(FALSE, TRUE)) {
    d <- interaction_design(boston[1:50, ], order, interaction_only = io)
    expect_identical(predict(d, boston[1:50, ]),
                     expand_interactions(boston[1:50, ], order, interaction_only = io))
  }
  s <- rsparsematrix(40, 6, 0.3)
  colnames(s) <- letters[1:6]
  expect_identical(predict(interaction_design(s, 3), s), expand_interactions(s, 3))
})

test_that("a training design builds the same columns on small or reordered new data", {
  d <- interaction_design(boston[1:400, ])
  full <- predict(d, boston)
  for (rows in list(401L, 401:402, 401:405)) {
    p <- predict(d, boston[rows, , drop = FALSE])
    expect_identical(colnames(p), names(d))
    expect_identical(p, full[rows, , drop = FALSE] |> `attr<-`("order", attr(full, "order")))
  }
  shuffled <- cbind(extra = 1, boston[401:405, rev(colnames(boston))], more = 2)
  expect_identical(predict(d, shuffled), predict(d, boston[401:405, ]))
  expect_identical(predict(d, as.data.frame(shuffled)), predict(d, boston[401:405, ]))
  expect_identical(predict(d, unname(boston[401:405, ])), predict(d, boston[401:405, ]) |>
                     `rownames<-`(NULL))
  sp <- as(boston[401:405, ], "CsparseMatrix")
  expect_identical(as.matrix(predict(d, sp)), `attr<-`(predict(d, boston[401:405, ]), "order", NULL))
})

test_that("missing columns are named; a binary column with a third value warns once", {
  x <- cbind(a = c(0, 1, 0, 1), b = c(1, 2, 3, 4), c = c(5, 1, 2, 2))
  d <- interaction_design(x)
  expect_error(predict(d, x[, c("a", "c")]), "lacks columns the design needs: 'b'")
  expect_error(predict(d, unname(x[, 1:2])), "no column names and 2 columns")
  expect_silent(predict(d["b:c"], x[, c("b", "c")]))
  nd <- x
  nd[1, "a"] <- 7
  expect_warning(p <- predict(d, nd),
                 "'a' in 'newdata' holds values other than the two of the design's data \\(0 and 1\\)")
  expect_false("I(a^2)" %in% colnames(p))
})

test_that("a binary column recoded in new rows or blocks warns, naming it", {
  x <- cbind(a = c(0, 1, 0, 1), b = c(1, 2, 3, 4), c = c(0, 2, 2, 0))
  d <- interaction_design(x)
  expect_identical(d$values[, 1], c(0, 1))
  recoded <- x
  recoded[, "a"] <- x[, "a"] + 1          # 0/1 arriving as 1/2: two values still
  expect_warning(predict(d, recoded), "'a' in 'newdata' holds values other than")
  one <- x[1:2, ]
  one[, "c"] <- c(0, 1)
  expect_warning(predict(d, one), "'c' in 'newdata'.*\\(0 and 2\\)")
  both <- cbind(a = c(0, 5), b = 1, c = c(3, 0))
  expect_warning(predict(d, both), "'a', 'c' in 'newdata' hold values other than the two of each")
  na <- x
  na[2, "a"] <- NA
  expect_silent(predict(d, na))            # a missing value is no recoding
  expect_silent(predict(d, Matrix::Matrix(x, sparse = TRUE)))
  expect_warning(predict(d, Matrix::Matrix(recoded, sparse = TRUE)), "'a' in 'newdata'")
  # from blocks: {0, 2} in one and {0, 1} in another is no binary column
  blocks <- list(cbind(a = c(0, 2), b = 1:2), cbind(a = c(0, 1), b = 3:4))
  expect_identical(unname(interaction_design(blocks)$classes[1]), 3L)
  db <- interaction_design(list(x[1:2, ], x[3:4, ]))
  expect_identical(db$values, d$values)
  expect_warning(predict(db, recoded), "'a' in 'newdata'")
})

test_that("subsetting takes names, indices and logicals, in the order given", {
  d <- interaction_design(boston, order = 3)
  x <- boston[1:30, ]
  full <- predict(d, x)
  sel <- c("lstat:rm", "I(rm^2)", "crim", "chas:I(rm^2)", "I(lstat^3)")
  sel <- c("I(rm^2)", "crim", "rm:lstat", "chas:I(rm^2)", "I(lstat^3)", "I(rm^2):lstat")
  sub <- d[sel]
  expect_identical(names(sub), sel)
  p <- predict(sub, x)
  expect_identical(plain(p), unname(full[, sel]))
  expect_identical(attr(p, "order"), c(2L, 1L, 2L, 3L, 3L, 3L))
  expect_identical(names(d[c(5, 2)]), names(d)[c(5, 2)])
  expect_identical(names(d[names(d) %in% sel]), names(d)[names(d) %in% sel])
  expect_error(d[c("crim", "nope", "zip")], "no terms named 'nope', 'zip'")
  expect_error(d[c(1, 0, length(d) + 1)], "indices must lie in -545..545; not .546.")
  expect_error(d[c(TRUE, FALSE)], "one TRUE or FALSE per term")
  # order-3 terms of a subset equal the full expansion's, bit for bit, with
  # awkward values too
  set.seed(2)
  y <- unique_names(random_design(n = 9, p = 5))
  dy <- interaction_design(y, order = 3)
  fy <- predict(dy, y)
  pick <- sample(length(dy), 15)
  expect_identical(plain(predict(dy[pick], y)), unname(fy[, pick, drop = FALSE]))
  expect_identical(unname(as.matrix(predict(dy[pick], as(y, "CsparseMatrix")))),
                   unname(fy[, pick, drop = FALSE]))
})

test_that("the term table maps every column back to its factors", {
  d <- interaction_design(boston[, 1:5], order = 3)
  t <- as.data.frame(d)
  expect_identical(t$term, names(d))
  expect_identical(names(t), c("term", "order", "i", "j", "k", "i_name", "j_name", "k_name", "parents"))
  rebuilt <- ref_build(Map(function(i, j, k) c(i, j, k)[!is.na(c(i, j, k))], t$i, t$j, t$k),
                       boston[, 1:5])
  expect_identical(colnames(rebuilt), t$term)
  expect_identical(t$order, c(rep(1L, 5), rep(2L, 14), rep(3L, length(d) - 19)))
  expect_true(all(is.na(t$j_name[t$order == 1])))
  expect_true(all(is.na(t$k_name[t$order < 3])))
  expect_identical(t$i_name, colnames(boston)[t$i])
})

test_that("columns and with restrict the products, main effects stay", {
  x <- cbind(treat = c(0, 1, 0, 1, 1), a = c(1, 2, 3, 5, 8), b = c(2, 2, 3, 4, 1), c = 1:5)
  d <- interaction_design(x, with = "treat")
  expect_identical(names(d), c("treat", "a", "b", "c", "treat:a", "treat:b", "treat:c"))
  d3 <- interaction_design(x, order = 3, main = FALSE, columns = c("a", "c"))
  expect_identical(names(d3), c("I(a^2)", "a:c", "I(c^2)", "I(a^3)", "I(a^2):c", "a:I(c^2)", "I(c^3)"))
  expect_identical(names(interaction_design(x, columns = 2:3, main = FALSE)),
                   c("I(a^2)", "a:b", "I(b^2)"))
  expect_error(interaction_design(x, columns = "zz"), "'columns' names columns that 'x' does not have: 'zz'")
  expect_error(interaction_design(x, with = 9), "'with' holds indices outside 1..4")
})

test_that("a design is plain data: it prints and survives saveRDS()", {
  d <- interaction_design(boston[1:100, ], order = 3, with = "chas")
  f <- tempfile(fileext = ".rds")
  saveRDS(d, f)
  back <- readRDS(f)
  expect_identical(back, d)
  expect_identical(predict(back, boston[101:110, ]), predict(d, boston[101:110, ]))
  fields <- unclass(d)
  expect_false(any(vapply(fields[names(fields) != "values"],
                          function(v) is.matrix(v) || is.data.frame(v), NA)))
  expect_identical(dim(d$values), c(2L, 13L))   # two values of each binary column
  out <- capture.output(print(d))
  expect_match(out[1], sprintf("%d columns from 13 inputs", length(d)))
  expect_match(paste(out, collapse = "\n"), "with = 'chas'")
})

test_that("a design refuses input names it could not match by", {
  x <- cbind(a = 1:3, b = c(2, 5, 1), a = 3:1)
  expect_error(interaction_design(x), "must be unique and not empty or NA: 'a'")
  colnames(x) <- c("a", "", "c")
  expect_error(interaction_design(x), "not empty or NA: ''")
})

test_that("a lasso fitted on a design predicts from it, and refits on the kept terms", {
  skip_if_not_installed("glmnet")
  set.seed(1)
  train <- MASS::Boston[1:400, ]
  d <- interaction_design(train[, -14])
  fit <- glmnet::cv.glmnet(predict(d, train[, -14]), train$medv, nfolds = 5)
  test <- MASS::Boston[401:506, -14]
  pr <- predict(fit, newx = predict(d, test), s = "lambda.min")
  expect_identical(dim(pr), c(106L, 1L))
  one <- predict(fit, newx = predict(d, test[1, ]), s = "lambda.min")
  expect_equal(one[1, 1], pr[1, 1])
  beta <- as.matrix(coef(fit, s = "lambda.min"))[-1, 1]
  kept <- d[beta != 0]
  expect_identical(names(kept), names(beta)[beta != 0])
  refit <- glmnet::glmnet(predict(kept, train[, -14]), train$medv)
  expect_identical(rownames(refit$beta), names(kept))
})

test_that("an edited design is one clear error in predict(), dense or sparse", {
  x <- cbind(a = c(1.5, 2, 3, 4), b = c(0, 1, 0, 1), c = c(2, 2, 5, 1))
  s <- Matrix::Matrix(x, sparse = TRUE)
  d <- interaction_design(x)
  edit <- function(f) { e <- unclass(d); e <- f(e); class(e) <- "tessary_design"; e }
  cases <- list(
    list(function(e) { e$terms$i[4] <- 9L; e }, "factors outside 1..3"),
    list(function(e) { e$terms$j[5] <- -1L; e }, "factors outside 1..3"),
    list(function(e) { e$terms$i <- e$terms$i + 0.5; e }, "not integer vectors of one length"),
    list(function(e) { e$terms$k <- e$terms$k[-1]; e }, "not integer vectors of one length"),
    list(function(e) { e$names <- e$names[-1]; e }, "it has 7 names for 8 terms"),
    list(function(e) { e$terms$i[4] <- 2L; e }, "not the full design its options describe"),
    list(function(e) { e$full <- NA; e }, "'full' flag"),
    list(function(e) { e$classes <- c(3L, 3L); e }, "classes are not one code"),
    list(function(e) { e$terms <- NULL; e }, "it lacks 'terms'"),
    list(function(e) { e$terms$k[1] <- 2L; e }, "third factor but no second")
  )
  for (case in cases) {
    bad <- edit(case[[1]])
    for (data in list(x, s))
      expect_error(predict(bad, data), case[[2]], info = paste(case[[2]], class(data)[1]))
  }
  expect_error(expand_to_file(edit(cases[[1]][[1]]), list(x), tempfile()), "'design' is not a valid design")
  expect_error(names(d) <- letters[1:8], "names of a design's terms follow")
  # a subset is no longer the full design, and is still valid
  expect_identical(unname(as.matrix(predict(d[c(8, 1)], s))), unname(predict(d, x)[, c(8, 1)]))
})

test_that("a selection by name refuses names that more than one term holds", {
  x <- cbind("a:b" = c(1, 3, 2), a = c(2, 1, 5), b = c(0, 2, 9))
  d <- suppressWarnings(interaction_design(x))
  expect_error(d["a:b"], "more than one term of the design is named 'a:b'")
  expect_identical(names(d["a"]), "a")
})

test_that("the columns of a large result are views of one mapped block, released when unreachable", {
  set.seed(3)
  x <- matrix(rnorm(11000 * 40), 11000, dimnames = list(NULL, paste0("v", 1:40)))
  d <- interaction_design(x, main = FALSE, interaction_only = TRUE)
  m <- predict(d, x)
  # the third call finds two blocks mapped, collects the first
  for (r in 1:3) cols <- tessary:::predict_columns(d, x, threads = 2)
  expect_match(capture.output(.Internal(inspect(cols[[1]]))), "mapped", all = FALSE)
  expect_length(cols, ncol(m))
  for (s in c(1, 2, 390, 779, 780)) expect_identical(cols[[s]], unname(m[, s]))
  v <- cols[[7]]
  v[2] <- 0
  expect_identical(cols[[7]][2], unname(m[2, 7]))
  expect_identical(unserialize(serialize(cols[[9]], NULL)), unname(m[, 9]))
  small <- tessary:::predict_columns(d, x[1:5, ])
  expect_no_match(capture.output(.Internal(inspect(small[[1]]))), "mapped")
})

test_that("expand_interactions(x, ...) is predict(interaction_design(x, ...), x) for every option", {
  x <- data.frame(a = c(1.5, 2, 3, 4, 7), b = c(0, 1, 0, 1, 1), c = c(2, 5, 1, 3, 3),
                  f = factor(c("u", "v", "u", "w", "v")))
  for (args in list(list(), list(columns = c("a", "c")), list(with = "f"),
                    list(order = 3, with = "a", interaction_only = TRUE),
                    list(drop_constant = TRUE, main = FALSE), list(columns = c("a", "f"), order = 3))) {
    expect_identical(do.call(expand_interactions, c(list(x), args)),
                     predict(do.call(interaction_design, c(list(x), args)), x),
                     info = deparse(args))
  }
})

test_that("recoded binary columns are found alike in dense and sparse rows", {
  d <- interaction_design(cbind(a = c(1.5, 2, 3, 4), b = c(0, 1, 0, 1), c = c(1, 2, 1, 2)))
  cases <- list(   # new b, new c, whether a warning names b / c
    list(c(0, 1, NA, 0), c(1, 2, 2, 1), character()),
    list(c(0, 2, 0, 0), c(1, 2, 2, 1), "'b'"),
    list(c(0, 1, 1, 0), c(1, 0, 2, 1), "'c'"),      # in sparse rows, an implicit 0
    list(c(0, 0, 0, 0), c(NaN, 2, 2, 1), character()))
  for (case in cases) {
    x <- cbind(a = 1:4 + 0.5, b = case[[1]], c = case[[2]])
    for (m in list(x, Matrix::Matrix(x, sparse = TRUE))) {
      w <- character()
      withCallingHandlers(predict(d, m), warning = function(e) {
        w <<- c(w, conditionMessage(e))
        invokeRestart("muffleWarning")
      })
      if (length(case[[3]])) expect_match(w, paste0("^", case[[3]], " in 'newdata'"), all = FALSE)
      else expect_length(w, 0L)
    }
  }
})
