# Parents, closure under them, groups for overlapping penalties, and the
# generics of a design.

test_that("parents, hierarchy() and term_groups() follow the factors", {
  x <- cbind(a = c(1, 2, 3, 5), b = c(0, 1, 0, 1), c = c(2, 2, 7, 1))
  d <- interaction_design(x, order = 3)
  t <- as.data.frame(d)
  par <- setNames(t$parents, t$term)
  expect_identical(par[["a"]], character())
  expect_identical(par[["a:b"]], c("a", "b"))
  expect_identical(par[["I(a^2)"]], "a")
  expect_identical(par[["I(a^3)"]], "I(a^2)")
  expect_identical(par[["I(a^2):b"]], c("I(a^2)", "a:b"))
  expect_identical(par[["a:I(c^2)"]], c("a:c", "I(c^2)"))
  expect_identical(par[["a:b:c"]], c("a:b", "a:c", "b:c"))
  # every parent of a term the design holds is a term it holds
  expect_true(all(unlist(t$parents) %in% t$term))
  h <- hierarchy(d, c("c:b:a", "I(c^3)"))
  expect_identical(names(h), c("a", "b", "c", "a:b", "a:c", "b:c", "I(c^2)", "a:b:c", "I(c^3)"))
  expect_identical(predict(h, x), predict(d, x)[, names(h)] |> `attr<-`("order", c(1L, 1L, 1L, 2L, 2L, 2L, 2L, 3L, 3L)))
  expect_identical(names(hierarchy(d, "b")), "b")
  expect_identical(length(hierarchy(d)), length(d))
  g <- term_groups(h)
  expect_identical(g[[which(names(h) == "a:b:c")]], c(1L, 2L, 3L, 4L, 5L, 6L, 8L))
  expect_identical(g[[which(names(h) == "I(c^3)")]], c(3L, 7L, 9L))
  expect_identical(g[[1]], 1L)
  # a random closure is closed: each term's parents are in it
  set.seed(2)
  for (k in 1:10) {
    pick <- sample(length(d), 3)
    hh <- as.data.frame(hierarchy(d, pick))
    expect_true(all(unlist(hh$parents) %in% hh$term))
    expect_true(all(names(d)[pick] %in% hh$term))
  }
})

test_that("a lasso's kept terms are closed under their parents and refitted", {
  skip_if_not_installed("glmnet")
  set.seed(8)
  n <- 300
  x <- matrix(rnorm(n * 6), n, dimnames = list(NULL, paste0("v", 1:6)))
  y <- x[, 1] * x[, 2] + x[, 3]^2 + rnorm(n)
  d <- interaction_design(x)
  fit <- glmnet::cv.glmnet(predict(d, x), y)
  b <- coef(fit, s = "lambda.1se")[-1, 1]
  h <- hierarchy(d, names(b)[b != 0])
  hh <- as.data.frame(h)
  expect_true(all(unlist(hh$parents) %in% hh$term))
  expect_true(all(c("v1", "v2", "v1:v2", "v3", "I(v3^2)") %in% names(h)))
  refit <- glmnet::glmnet(predict(h, x), y)
  expect_identical(rownames(refit$beta), names(h))
})

test_that("summary(), formula(), c(), negative indices and named rows", {
  x <- cbind(a = c(1, 2, 3, 5), b = c(0, 1, 0, 1), "my c" = c(2, 2, 7, 1), k = 3)
  d <- interaction_design(x, order = 3)
  s <- summary(d)
  expect_identical(unname(c(s$inputs)), c(1L, 1L, 2L, 0L))
  expect_identical(unname(c(s$terms)), as.integer(table(as.data.frame(d)$order)))
  expect_output(print(s), "tessary design: .* terms from 4 inputs")
  sc <- summary(screen_interactions(x[, 1:3], c(1, 3, 2, 4), keep = 2))
  expect_true(sc$screened)
  expect_output(print(sc), "screened")
  # formula(): model.matrix() makes the same columns by name
  f <- formula(d)
  mm <- model.matrix(f, as.data.frame(x, check.names = FALSE))
  p <- predict(d, x)
  nm <- gsub("`", "", colnames(mm))
  expect_setequal(nm, colnames(p))
  colnames(mm) <- nm
  d2 <- interaction_design(x)
  mm2 <- model.matrix(formula(d2), as.data.frame(x, check.names = FALSE))
  colnames(mm2) <- gsub("`", "", colnames(mm2))
  p2 <- predict(d2, x)
  attr(p2, "order") <- NULL
  expect_identical(unname(mm2[, colnames(p2)]), unname(p2))   # order 2: identical
  expect_lt(max(abs(mm[, colnames(p)] - p) / pmax(abs(p), 1e-300)), 4 * .Machine$double.eps)
  for (sub in list(c("a", "b:k"), c("I(a^2):b", "a:I(`my c`^2)")))
    expect_setequal(gsub("`", "", colnames(model.matrix(formula(d[gsub("`", "", sub)]),
                                                        as.data.frame(x, check.names = FALSE)))),
                    gsub("`", "", sub))
  # c(): the union in design order
  u <- c(d[c(9, 2)], d[c(2, 5, 1)])
  expect_identical(names(u), names(d)[c(1, 2, 5, 9)])
  expect_error(c(d, interaction_design(x[, 1:2])), "design 2 has other inputs")
  expect_error(c(d, 1), "argument 2 is not a design")
  # [: negative, zero, empty and reordered names
  expect_identical(names(d[-1]), names(d)[-1])
  expect_identical(names(d[c(0, 3)]), names(d)[3])
  expect_length(d[0], 0L)
  expect_length(d[integer()], 0L)
  expect_length(d[character()], 0L)
  expect_identical(names(d[c("b:a", "k:b:a", "b:I(a^2)")]), c("a:b", "a:b:k", "I(a^2):b"))
  expect_error(d[c(-1, 2)], "cannot mix positive and negative")
  expect_error(d[99], "term indices must lie in")
  # one named row
  expect_identical(predict(d, x[2, ]), predict(d, x[2, , drop = FALSE]))
})

test_that("designs with factors give formulas, hierarchies and c() as well", {
  df <- data.frame(x = c(1.5, 2, 3, 4, 2), f = factor(c("b", "a", "c", "a", "b")))
  d <- interaction_design(df)
  mm <- model.matrix(formula(d), df)
  p <- predict(d, df)
  expect_setequal(setdiff(colnames(mm), "(Intercept)"), colnames(p))
  expect_identical(unname(mm[, colnames(p)]), unname(p) |> `attr<-`("order", NULL))
  # a factor's dummies close as one unit, so that formula() writes the
  # closure; or one dummy at a time
  h <- hierarchy(d, "x:fc")
  expect_identical(names(h), c("x", "fb", "fc", "x:fb", "x:fc"))
  expect_identical(deparse(formula(h)), "~x + f + x:f")
  expect_identical(predict(h, df)[, "x:fc"], predict(d, df)[, "x:fc"])
  expect_identical(names(hierarchy(d, "x:fc", factors = "dummies")), c("x", "fc", "x:fc"))
  expect_error(formula(hierarchy(d, "x:fc", factors = "dummies")), "holds only some")
  g <- term_groups(d)
  at <- function(v) match(v, names(d))
  expect_identical(g[[at("x:fc")]], sort(at(c("x", "fb", "fc", "x:fb", "x:fc"))))
  expect_identical(term_groups(d, factors = "dummies")[[at("x:fc")]], sort(at(c("x", "fc", "x:fc"))))
  expect_output(print(summary(d)), "f \\(3 levels, reference 'a'\\)")
})

test_that("model.matrix(formula(d)) gives the design's columns, or formula() refuses", {
  set.seed(11)
  n <- 40
  df <- data.frame(a = round(rnorm(n), 1), `my color` = factor(sample(c("red", "blue", "green"), n, TRUE)),
                   w = rbinom(n, 1, 0.5), b = rpois(n, 4), size = sample(c("S", "L"), n, TRUE),
                   check.names = FALSE, stringsAsFactors = FALSE)
  same <- function(d) {
    mm <- model.matrix(formula(d), df)
    colnames(mm) <- gsub("`", "", colnames(mm))
    p <- predict(d, df)
    expect_setequal(setdiff(colnames(mm), "(Intercept)"), colnames(p))
    expect_lt(max(0, abs(mm[, colnames(p)] - p) / pmax(abs(p), 1e-300)), 4 * .Machine$double.eps)
  }
  for (order in 2:3) {
    d <- interaction_design(df, order = order)
    same(d)
    expect_true(all(c("I(a^2):my colorgreen", "I(a^2):my colorred")[order == 3] %in% names(d)))
    for (r in 1:15) {
      sub <- d[sort(sample(length(d), sample(2:12, 1)))]
      got <- tryCatch(formula(sub), error = function(e) e)
      if (inherits(got, "error")) {
        expect_match(conditionMessage(got),
                     "cannot write this design as a formula: .*(hierarchy\\(\\) adds it|holds only some)")
        if (grepl("hierarchy", conditionMessage(got))) {
          h <- hierarchy(sub, names(sub))
          if (!inherits(try(formula(h), silent = TRUE), "try-error")) same(h)
        }
      } else {
        same(sub)
      }
    }
  }
  expect_error(formula(interaction_design(data.frame(a = 1:4 + 0.5, lg = c(TRUE, FALSE, TRUE, TRUE)))),
               "codes the logical 'lg' as a factor \\(lgTRUE\\)")
  expect_error(formula(interaction_design(data.frame(a = 1:4 + 0.5, o = ordered(c("x", "y", "z", "x"))))),
               "ordered factor 'o' with polynomial contrasts")
  clash <- suppressMessages(interaction_design(data.frame(V1 = factor(c(1, 2, 3, 1)), V12 = c(1, 5, 2, 3))))
  expect_error(formula(clash), "dummies 'V12.1' were renamed.*'V12'")
})

test_that("hierarchy() and term_groups() take the former names, groups() is dplyr's elsewhere", {
  d <- interaction_design(cbind(a = c(1, 2, 4, 3), b = c(2, 7, 1, 1)))
  expect_identical(hierarchy(design = d, terms = "a:b"), hierarchy(d, "a:b"))
  # the former argument name d
  expect_identical(hierarchy(d = d, terms = "a:b"), hierarchy(d, "a:b"))
  g <- term_groups(design = d)
  expect_identical(term_groups(d = d), g)
  options(tessary.renamed.groups = NULL)
  expect_message(old <- groups(d), "groups\\(\\) is now term_groups\\(\\)")
  expect_identical(old, g)
  expect_silent(again <- groups(d = d, factors = "dummies"))
  expect_identical(again, term_groups(d, "dummies"))
  # anything but a design goes to dplyr's groups()
  skip_if_not_installed("dplyr")
  gdf <- dplyr::group_by(data.frame(k = c(1, 1, 2)), k)
  expect_identical(groups(gdf), dplyr::groups(gdf))
})
