test_that("results are bit-identical for every thread count", {
  withr::local_envvar(TESSARY_THREAD_WORK = "1")  # small problems on every thread
  set.seed(7)
  tall <- cbind(a = rbinom(70000, 1, 0.5), b = rnorm(70000), c = c(NA, rnorm(69999)),
                d = rbinom(70000, 1, 0.5), e = rep(c(-0, Inf, 2, NaN), 17500),
                f = runif(70000), g = 3)
  wide <- matrix(round(rnorm(300 * 200), 2), 300, 200,
                 dimnames = list(NULL, paste0("v", 1:200)))
  wide[, 1:80] <- rbinom(300 * 80, 1, 0.3)
  for (x in list(tall, wide)) {
    cls <- column_classes(x)
    x2 <- expand_order2(x, cls, threads = 1)
    expect_identical(x2, ref_order2(x, cls))
    expect_identical(x2, .Call("expandToOrder2", x, cls, sum(cls == 2L),
                               sum(cls != 2L), PACKAGE = "tessary"))
    for (th in 2:4) expect_identical(expand_order2(x, cls, threads = th), x2)
  }
  cls <- column_classes(tall)
  x2 <- expand_order2(tall, cls, threads = 1)
  x3 <- expand_order3(tall, cls, x2, threads = 1)
  expect_identical(x3, ref_order3(tall, cls))
  for (th in 2:4) expect_identical(expand_order3(tall, cls, x2, threads = th), x3)
})

test_that("binomial and Poisson lasso paths are bit-identical for every thread count", {
  withr::local_envvar(TESSARY_THREAD_WORK = "1")  # small problems on every thread
  set.seed(71)
  # rows in several pieces and a part piece; columns left out (Inf), held
  # in (0), constant and of every kind of run between the model's
  n <- 5001
  p <- 23
  x <- matrix(rnorm(n * p), n, dimnames = list(NULL, paste0("v", 1:p)))
  x[, 5] <- rbinom(n, 1, 0.3)
  x[, 9] <- 2
  eta <- x[, 1] - x[, 2] + 0.5 * x[, 3] * x[, 4] + 0.4 * x[, 5]
  w <- runif(n, 0, 2)
  w[sample(n, 50)] <- 0
  off <- rnorm(n, sd = 0.2)
  pf <- c(0, rep(1, p - 2), Inf)
  for (family in c("binomial", "poisson")) {
    y <- if (family == "binomial") rbinom(n, 1, plogis(eta)) else rpois(n, exp(eta / 2))
    fam <- list(family = family, alpha = 1, standardize = TRUE)
    path <- function(th, ...) {
      fam$threads <- th
      tessary:::lasso_path(x, y, w, off, pf, fam, ...)
    }
    own <- path(1L, nlambda = 60)
    expect_gt(length(own$lambda), 20)
    lam <- own$lambda[1] * 0.85^(0:39)
    start <- list(beta = own$beta[, 10], a0 = own$a0[10])
    runs <- list(list(nlambda = 60), list(lambda = lam[lam < own$lambda[10]], start = start))
    fam$alpha <- 0.5
    runs <- c(runs, list(list(lambda = lam)))
    for (r in runs) {
      one <- do.call(path, c(list(1L), r))
      for (th in c(2L, 3L, 8L)) expect_identical(do.call(path, c(list(th), r)), one)
    }
    # the relaxed refits of the path's models
    refit <- tessary:::relax_path(x, y, w, off, family, own, threads = 1L)
    expect_true(any(colSums(refit$beta != 0) >= 4))
    for (th in c(2L, 5L))
      expect_identical(tessary:::relax_path(x, y, w, off, family, own, threads = th), refit)
  }
  # the fit, its folds and refits
  skip_if(in_process(), "many lasso fits: too slow under valgrind")
  d <- data.frame(x[1:3000, 1:6])
  yb <- rbinom(3000, 1, plogis(eta[1:3000]))
  fid <- rep_len(1:4, 3000)
  a <- cv_interactions(d, yb, family = "binomial", foldid = fid, threads = 1, progress = FALSE)
  b <- cv_interactions(d, yb, family = "binomial", foldid = fid, threads = 4, progress = FALSE)
  expect_identical(b$relaxed, a$relaxed)
  expect_identical(coef(b), coef(a))
})

test_that("results larger than the caches, written around them, are the plain products", {
  # over 32 MB each, odd row counts, so that columns start at every alignment
  set.seed(70)
  x <- matrix(round(rnorm(2001 * 100), 2), 2001, 100, dimnames = list(NULL, paste0("v", 1:100)))
  x[, 1:30] <- rbinom(2001 * 30, 1, 0.5)
  x[sample(length(x), 40)] <- c(NA, NaN, Inf, -Inf)
  # NA times NaN is NA and NaN times NA is NaN: the left factor's payload
  x[, 31] <- NA
  x[, 32] <- NaN
  x[, 33] <- rep_len(c(NaN, NA), 2001)
  cls <- column_classes(x)
  x2 <- expand_order2(x, cls, threads = 1)
  expect_identical(x2, ref_order2(x, cls))
  expect_identical(expand_order2(x, cls, threads = 3), x2)
  y <- x[1:1999, 5:34]
  cy <- column_classes(y)
  y2 <- expand_order2(y, cy, threads = 2)
  expect_identical(expand_order3(y, cy, y2, threads = 2), ref_order3(y, cy))
  full <- expand_interactions(y, order = 3, threads = 2)
  expect_identical(unname(full[, -(1:30)]), unname(cbind(y2, ref_order3(y, cy))))
})

test_that("sparse expansions are bit-identical for every thread count", {
  withr::local_envvar(TESSARY_THREAD_WORK = "1")  # small problems on every thread
  set.seed(17)
  s <- Matrix::rsparsematrix(20000, 40, 0.05, rand.x = function(k) round(rnorm(k), 2))
  s[cbind(sample(20000, 30), sample(40, 30, TRUE))] <- NaN
  s[cbind(sample(20000, 30), sample(40, 30, TRUE))] <- Inf
  s[, 1:10] <- (s[, 1:10] != 0) + 0
  colnames(s) <- paste0("v", 1:40)
  # tall and hypersparse: most chunks of rows hold nothing
  tall <- methods::new("dgCMatrix", Dim = c(2147483647L, 3L), p = c(0L, 3L, 5L, 8L),
                       i = c(0L, 7L, 2147483646L, 7L, 99L, 0L, 5L, 2147483646L),
                       x = c(1, -2, NaN, 3, 4, Inf, 2, 5),
                       Dimnames = list(NULL, c("a", "b", "c")))
  for (x in list(s, tall)) {
    cls <- column_classes(x)
    x2 <- expand_order2(x, cls, threads = 1)
    x3 <- expand_order3(x, cls, x2, threads = 1)
    full <- expand_interactions(x, order = 3, threads = 1)
    for (th in 2:4) {
      expect_identical(expand_order2(x, cls, threads = th), x2)
      expect_identical(expand_order3(x, cls, x2, threads = th), x3)
      expect_identical(expand_interactions(x, order = 3, threads = th), full)
    }
  }
  small <- s[1:3000, c(1:4, 31:36)]
  expect_identical(unname(as.matrix(expand_order3(small, threads = 3))),
                   unname(expand_order3(as.matrix(small))))
})

test_that("the default thread count follows the option and the OpenMP limits", {
  withr::local_envvar(OMP_THREAD_LIMIT = "", OMP_NUM_THREADS = "",
                      `_R_CHECK_LIMIT_CORES_` = "")
  withr::local_options(tessary.threads = 6)
  expect_identical(tessary:::default_threads(), 6L)
  withr::local_envvar(OMP_NUM_THREADS = "4,2")
  expect_identical(tessary:::default_threads(), 4L)
  withr::local_envvar(OMP_THREAD_LIMIT = "3")
  expect_identical(tessary:::default_threads(), 3L)
  withr::local_envvar(`_R_CHECK_LIMIT_CORES_` = "TRUE")
  expect_identical(tessary:::default_threads(), 2L)
  withr::local_options(tessary.threads = NULL)
  withr::local_envvar(OMP_THREAD_LIMIT = "", OMP_NUM_THREADS = "",
                      `_R_CHECK_LIMIT_CORES_` = "")
  cores <- tessary:::usable_cores()
  expect_identical(tessary:::default_threads(), max(1L, as.integer(cores %/% 2L)))
})

test_that("a bad thread count is refused", {
  x <- cbind(a = 1:3, b = c(2, 5, 1))
  for (bad in list(0, -1, 1.5, NA, "2", c(1, 2)))
    expect_error(expand_order2(x, threads = bad), "'threads'")
  expect_error(.Call("expandToOrder2Threads", x + 0, c(3L, 3L), 0L, 2L, 0L,
                     PACKAGE = "tessary"), "'threads'")
})

test_that("long native calls stop at an interrupt and the session goes on", {
  skip_on_os("windows")
  skip_if(in_process(), "needs child processes")
  # each: data made once, then a call of a second or more, repeated until the
  # interrupt; every child then runs a small expansion
  sparse <- quote(s <- methods::new("dgCMatrix", Dim = c(2000000L, 20L),
                                    p = as.integer(seq(0, 20 * 4e5, by = 4e5)),
                                    i = as.integer(rep(seq(0, 2e6 - 1, by = 5), 20)),
                                    x = rep(1.5, 20 * 4e5)))
  cases <- list(
    dense = list(quote(x <- matrix(1.5, 400, 1500, dimnames = list(NULL, paste0("c", 1:1500)))),
                 quote(expand_order2(x, rep(3L, 1500), threads = 2))),
    sparse = list(sparse, quote(expand_order2(s, threads = 2))),
    sparse_terms = list(as.call(list(as.name("{"), sparse, quote(d <- interaction_design(s)))),
                        quote(predict(d, s, threads = 2))),
    screening = list(quote({ set.seed(1); x <- matrix(rnorm(2000 * 3000), 2000)
                             y <- x[, 1] * x[, 2] + rnorm(2000) }),
                     quote(screen_interactions(x, y, keep = 10, threads = 2))))
  dir <- tempfile("int")
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE), add = TRUE)
  # one child at a time: side by side on two cores under a sanitizer, a
  # call's rounds grow long enough to outlast any fixed wait
  for (case in names(cases)) {
    ready <- file.path(dir, case)
    child <- callr::r_bg(function(setup, work, ready) {
      library(tessary)
      library(Matrix)
      eval(setup)
      got <- tryCatch({
        t0 <- proc.time()[["elapsed"]]
        # the signal once a first call has run: the interrupt then lands in
        # the loop of calls
        repeat {
          eval(work)
          if (!file.exists(ready)) writeLines("go", ready)
          if (proc.time()[["elapsed"]] - t0 >= 120) break
        }
        "finished"
      }, interrupt = function(e) "interrupted")
      list(got, unname(expand_order2(cbind(a = c(1, 2, 3), b = c(3, 4, 5)))[2, ]))
    }, args = list(cases[[case]][[1]], cases[[case]][[2]], ready), libpath = .libPaths())
    for (k in 1:1200) if (file.exists(ready)) break else Sys.sleep(0.1)
    child$interrupt()
    child$wait(120000)
    res <- if (child$is_alive()) list("still running", NULL) else child$get_result()
    child$kill()
    expect_identical(res[[1]], "interrupted", info = case)
    expect_identical(res[[2]], c(4, 8, 16), info = case)
  }
})

test_that("tessary.threads = Inf means every usable core, as threads = Inf does", {
  withr::local_envvar(OMP_THREAD_LIMIT = "", OMP_NUM_THREADS = "",
                      `_R_CHECK_LIMIT_CORES_` = "")
  withr::local_options(tessary.threads = Inf)
  expect_identical(default_threads(), tessary:::usable_cores())
  x <- cbind(a = 1:3, b = c(2, 5, 1))
  expect_identical(expand_order2(x), expand_order2(x, threads = Inf))
})

test_that("the default thread count follows the CPU affinity", {
  skip_if(in_process(), "needs a child process")
  skip_if(!nzchar(Sys.which("taskset")), "no taskset")
  out <- system2("taskset", c("-c", "0", file.path(R.home("bin"), "Rscript"), "-e",
                 shQuote("cat(tessary::default_threads(), tessary:::usable_cores())")),
                 stdout = TRUE, env = c("OMP_THREAD_LIMIT=", "OMP_NUM_THREADS=",
                                        "_R_CHECK_LIMIT_CORES_=", "R_DEFAULT_PACKAGES=NULL"))
  expect_identical(out, "1 1")
})

test_that("thread binding variables do not shrink the usable cores to one", {
  skip_if(in_process(), "needs a child process")
  cores <- tessary:::usable_cores()
  for (bind in list(c(OMP_PROC_BIND = "true"), c(OMP_PLACES = "cores"),
                    c(GOMP_CPU_AFFINITY = paste0("0-", cores - 1L)))) {
    got <- callr::r(function() c(tessary:::usable_cores(),
                                 tessary::default_threads()),
                    env = c(callr::rcmd_safe_env(), bind, OMP_THREAD_LIMIT = "",
                            OMP_NUM_THREADS = "", `_R_CHECK_LIMIT_CORES_` = "false"),
                    libpath = .libPaths())
    expect_identical(got, c(cores, max(1L, cores %/% 2L)), info = names(bind))
  }
})
