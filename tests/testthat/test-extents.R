# Sparse input at every legal extent: time and memory follow the non-zeros,
# never the row count, up to 2^31 - 1 rows.
library(Matrix)

tall_pair <- function(n)
  new("dgCMatrix", Dim = c(as.integer(n), 2L), p = c(0L, 1L, 2L),
      i = c(0L, as.integer(n) - 1L), x = c(1, 2), Dimnames = list(NULL, c("a", "b")))

test_that("2^31 - 1 rows and a billion rows expand at once", {
  skip_if(in_process(), "needs a child process")
  got <- callr::r(function(tall_pair) {
    library(tessary)
    library(Matrix)
    lapply(c(2147483647, 1e9), function(n) {
      s <- tall_pair(n)
      t <- system.time({
        e2 <- expand_order2(s)
        e3 <- expand_order3(s, x2 = e2)
        ei <- expand_interactions(s, order = 3)
        d <- interaction_design(s, order = 3)
        p <- predict(d, s)
        ps <- predict(d["a:b"], s)
      })[["elapsed"]]
      list(classes = column_classes(s), dims = rbind(dim(e2), dim(e3), dim(ei)),
           ei = list(ei@i, ei@p, ei@x, colnames(ei)), same = identical(p, ei),
           ps = list(dim(ps), length(ps@x)), seconds = t)
    })
  }, args = list(tall_pair), libpath = .libPaths(), timeout = 120)
  for (k in 1:2) {
    n <- c(2147483647L, 1000000000L)[k]
    r <- got[[k]]
    expect_identical(r$classes, c(a = 2L, b = 2L))
    expect_identical(r$dims, rbind(c(n, 1L), c(n, 0L), c(n, 3L)))
    expect_identical(r$ei, list(c(0L, n - 1L), c(0L, 1L, 2L, 2L), c(1, 2),
                                c("a", "b", "a:b")))
    expect_true(r$same)
    expect_identical(r$ps, list(c(n, 1L), 0L))
    expect_lt(r$seconds, 30)   # a row-sized scratch would take minutes and 8+ GB
  }
})

test_that("tall hypersparse input equals the dense expansion of its stored rows", {
  set.seed(12)
  n <- 2e8
  rows <- sort(sample.int(n, 40)) - 1L
  dense <- matrix(0, 40, 4, dimnames = list(NULL, c("a", "b", "c", "d")))
  at <- cbind(sample(40, 70, TRUE), sample(4, 70, TRUE))
  dense[at] <- sample(c(1, -2, 3.5, NA, NaN, Inf), 70, TRUE)
  dense[, "d"] <- 0
  dense[c(3, 9), "d"] <- c(1, NaN)
  s <- as(dense, "CsparseMatrix")
  tall <- new("dgCMatrix", Dim = c(as.integer(n), 4L), p = s@p, i = rows[s@i + 1L],
              x = s@x, Dimnames = list(NULL, colnames(dense)))
  for (order in 2:3) {
    e <- expand_interactions(tall, order = order)
    full <- expand_interactions(dense, order = order)
    cls <- column_classes(tall)
    # classes differ (the tall columns hold implicit zeros), so compare with
    # the dense expansion made with the tall classes
    d <- interaction_design(tall, order = order)
    ref <- predict(d, dense)
    got <- e[rows + 1L, , drop = FALSE]
    expect_identical(as.matrix(got), `attr<-`(ref, "order", NULL))
    expect_identical(length(e@x), length(as(ref, "CsparseMatrix")@x))
    sel <- d[c(2, length(d))]
    expect_identical(as.matrix(predict(sel, tall)[rows + 1L, , drop = FALSE]),
                     `attr<-`(predict(sel, dense), "order", NULL))
  }
})
