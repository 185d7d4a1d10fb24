# After a threaded call in the parent, forked children must not wait on the
# parent's OpenMP worker pool: they run on one thread and give the same
# results. Each run is bounded by a time-out in a child process.
test_that("forked workers after a threaded call neither hang nor differ", {
  skip_on_os("windows")
  skip_if(in_process(), "needs a child process")
  got <- callr::r(function() {
    library(tessary)
    x <- as.matrix(mtcars[, 1:4])
    set.seed(1)
    big <- matrix(round(rnorm(2e5), 2), 2e4, 10, dimnames = list(NULL, letters[1:10]))
    d <- expand_interactions(x, threads = 4)
    b <- expand_interactions(big, order = 3, threads = 4)
    r <- parallel::mclapply(1:2, function(i)
      list(expand_interactions(x), expand_interactions(big, order = 3, threads = 4)),
      mc.cores = 2)
    out <- c(mclapply = identical(r[[1]][[1]], d) && identical(r[[2]][[2]], b))
    if (requireNamespace("future", quietly = TRUE)) {
      future::plan(future::multicore, workers = 2)
      f <- future::future(expand_interactions(big, order = 3, threads = 4))
      out["multicore"] <- identical(future::value(f), b)
    }
    # the parent keeps its threads
    out["parent"] <- identical(expand_interactions(big, order = 3, threads = 4), b)
    out
  }, libpath = .libPaths(), timeout = 120)
  expect_true(all(got))
  expect_true("mclapply" %in% names(got))
})
