# Expansion into a file-backed big.matrix on future workers.
skip_if_not_installed("bigmemory")
skip_if_not_installed("future.apply")

blocks_of <- function(x) {
  list(x[1:30, ], as.data.frame(x[31, , drop = FALSE]), local({ b <- x[32:80, ]; function() b }),
       Matrix::Matrix(x[81:100, ], sparse = TRUE), x[0, , drop = FALSE])
}

# Blocks that take their time and log each evaluation, for the cases that
# depend on what runs when.
slow_block <- function(b, wait, log) {
  force(b); force(wait); force(log)
  function() {
    Sys.sleep(wait)
    cat(Sys.getpid(), "\n", file = log, append = TRUE)
    b
  }
}
log_lines <- function(log) if (file.exists(log)) length(readLines(log)) else 0L
# Whether both workers of the plan are free: two futures that each wait
# until the other has started run on different workers, so each worker has
# finished what it was doing before.
workers_idle <- function(dir) {
  marks <- file.path(dir, c("idle1", "idle2"))
  unlink(marks)
  jobs <- lapply(1:2, function(k) future::future({
    writeLines("idle", marks[k])
    for (i in 1:6000) if (all(file.exists(marks))) break else Sys.sleep(0.01)
    all(file.exists(marks))
  }, globals = list(marks = marks, k = k), seed = NULL))
  all(vapply(jobs, future::value, NA))
}
parts_in <- function(dir) list.files(dir, pattern = "[.]part", all.files = TRUE)
file_value <- function(d, x) {
  m <- predict(d, x)
  attr(m, "order") <- NULL
  rownames(m) <- NULL
  m
}

test_that("a file expansion equals predict() on the stacked rows, under any plan", {
  set.seed(8)
  x <- cbind(a = rnorm(100), b = rbinom(100, 1, 0.5), c = rpois(100, 3), d = 1,
             e = c(NaN, NA, rnorm(98)))
  blocks <- blocks_of(x)
  d <- interaction_design(x[1:60, ], order = 3)
  want <- predict(d, x)
  attr(want, "order") <- NULL
  # the workers stay for the tests after this one
  for (plan in c("sequential", "multisession")) {
    if (plan == "multisession") use_workers()
    else future::plan(future::sequential)
    f <- tempfile(fileext = ".bin")
    on.exit(unlink(c(f, paste0(f, ".desc"))), add = TRUE)
    r <- suppressWarnings(expand_to_file(d, blocks, f, progress = FALSE))
    # one shape with or without a response
    expect_s3_class(r, "tessary_file")
    expect_named(r, c("x", "y"))
    expect_null(r$y)
    bm <- r$x
    expect_true(methods::is(bm, "big.matrix"), info = plan)
    expect_identical(bm[, ], want, info = plan)
    # indexed as the matrix it once was: the matrix's rows, said once
    options(tessary.file.indexed = NULL)
    expect_message(indexed <- r[, ], "index its matrix as r\\$x")
    expect_identical(indexed, want)
    expect_equal(dim(r), dim(want))
    expect_output(print(r), "100 rows and .* columns in \\$x")
    expect_true(file.exists(paste0(f, ".desc")), info = plan)
    again <- bigmemory::attach.big.matrix(paste0(f, ".desc"))
    expect_identical(again[, ], want, info = plan)
  }
})

test_that("a failed call ends all its work before it returns, and writes nowhere after", {
  skip_if(in_process(), "times its workers against the calling process")
  dir <- scratch_dir()
  set.seed(2)
  x <- cbind(a = rnorm(40), b = rnorm(40), c = rpois(40, 3))
  d <- interaction_design(x)
  log <- file.path(dir, "log")
  use_workers()
  f <- file.path(dir, "out.bin")
  # written in chunks {1, 2, 3} and {4, 5, 6}: the first fails at once, the
  # second is slow; the rows of the slow blocks are counted first
  bad <- c(list(x[1:5, "a", drop = FALSE]), rep(list(x[1:5, ]), 2),
           lapply(1:3, function(k) slow_block(x[1:5, ], 0.6, log)))
  expect_error(expand_to_file(d, bad, f, progress = FALSE),
               "^block 1: the block lacks columns the design needs: 'b', 'c'$")
  seen <- log_lines(log)
  expect_lte(seen, 4L)   # the slow chunk was stopped at its next block
  # once both workers are free again, no block has run since the call returned
  expect_true(workers_idle(dir))
  expect_identical(log_lines(log), seen)
  expect_false(any(file.exists(c(f, paste0(f, ".desc")))))
  expect_length(parts_in(dir), 0L)
  good <- lapply(1:4, function(k) slow_block(x[(10 * k - 9):(10 * k), ], 0.2, log))
  bm <- expand_to_file(d, good, f, progress = FALSE)$x
  expect_true(workers_idle(dir))
  expect_identical(bm[, ], file_value(d, x))
  expect_identical(bigmemory::attach.big.matrix(paste0(f, ".desc"))[, ], file_value(d, x))
  expect_length(parts_in(dir), 0L)
})

test_that("a worker holds the blocks of its own chunk, not all of them", {
  skip_if(in_process(), "measures worker processes")
  x <- matrix(rnorm(125000 * 8), ncol = 8, dimnames = list(NULL, letters[1:8]))  # 8 MB
  d <- interaction_design(x[1:100, ])
  use_workers()
  dir <- scratch_dir()
  # the first block reports the memory its worker holds, after a collection
  probe <- local({
    small <- x[1:2, ]
    out <- file.path(dir, "used")
    function() {
      cat(sum(gc()[, 2]), "\n", file = out, append = TRUE)
      small
    }
  })
  heavy <- function(b) { force(b); function() b }
  used <- function(blocks) {
    unlink(file.path(dir, "used"))
    f <- tempfile(tmpdir = dir)
    expand_to_file(d, blocks, f, progress = FALSE)
    unlink(c(f, paste0(f, ".desc")))
    as.numeric(readLines(file.path(dir, "used")))[2]   # the writing pass
  }
  alone <- used(list(probe, x[1:2, ], x[1:2, ], x[1:2, ], x[1:2, ]))
  # chunks {1, 2} and {3, 4, 5}: the probe's worker holds one heavy block
  loaded <- used(c(list(probe), lapply(1:4, function(k) heavy(x))))
  expect_lt(loaded - alone, 20)
})

test_that("the README's CSV flow ends in a biglasso fit on the file", {
  skip_if_not_installed("biglasso")
  dir <- scratch_dir()
  csv <- file.path(dir, sprintf("part%d.csv", 1:4))
  rows <- split(seq_len(nrow(MASS::Boston)), rep(1:4, length.out = nrow(MASS::Boston)))
  for (k in 1:4) write.csv(MASS::Boston[rows[[k]], ], csv[k], row.names = FALSE)
  use_workers()
  blocks <- csv_blocks(csv)
  s <- column_summary(blocks, response = "medv")
  d <- interaction_design(s)
  r <- expand_to_file(d, blocks, file.path(dir, "boston.bin"), overwrite = TRUE,
                      rows = s, response = "medv", progress = FALSE)
  expect_equal(dim(r$x), c(506, 103))
  expect_identical(r$y, MASS::Boston$medv[unlist(rows)])
  set.seed(1)
  fit <- biglasso::cv.biglasso(r$x, r$y, penalty = "lasso", nfolds = 5, ncores = 1)
  b <- coef(fit)
  expect_identical(rownames(b)[-1], names(d))
  expect_gt(sum(b[-1] != 0), 0)
  expect_lt(min(fit$cve), stats::var(r$y))
})

test_that("a file larger than this machine's memory is filled correctly", {
  skip_if(Sys.getenv("TESSARY_BIG_TESTS") != "1",
          "set TESSARY_BIG_TESTS=1 to run (writes about 28 GB)")
  # 2,600,000 rows of 50 columns: 1,325 columns of the design, 27.6 GB
  make <- function(k) {
    force(k)
    function() {
      set.seed(k)
      x <- matrix(round(rnorm(65000 * 50), 2), 65000)
      colnames(x) <- paste0("v", 1:50)
      x
    }
  }
  blocks <- lapply(1:40, make)
  d <- interaction_design(blocks)
  f <- tempfile(tmpdir = Sys.getenv("TESSARY_BIG_DIR", tempdir()))
  on.exit(unlink(c(f, paste0(f, ".desc"))), add = TRUE)
  use_workers()
  bm <- expand_to_file(d, blocks, f, progress = FALSE)$x
  expect_equal(dim(bm), c(2600000, length(d)))
  for (k in c(1, 20, 40)) {
    want <- predict(d, blocks[[k]]())[c(1, 32500, 65000), ]
    attr(want, "order") <- NULL
    rows <- (k - 1) * 65000 + c(1, 32500, 65000)
    expect_identical(bm[rows, ], unname(want) |> `colnames<-`(names(d)))
  }
})

test_that("existing files, failing and unfit blocks are errors, and leave no file", {
  x <- cbind(a = 1:6 + 0.5, b = c(0, 1, 0, 1, 1, 0))
  d <- interaction_design(x)
  f <- tempfile()
  on.exit(unlink(c(f, paste0(f, ".desc"))), add = TRUE)
  future::plan(future::sequential)
  expand_to_file(d, list(x), f, progress = FALSE)
  expect_error(expand_to_file(d, list(x), f, progress = FALSE), "already exist.*overwrite = TRUE")
  y <- x * 2   # b recoded 0/2: a warning in the block and in predict()
  expect_warning(got <- expand_to_file(d, list(y), f, overwrite = TRUE, progress = FALSE)$x[, ],
                 "'b' in block 1 holds values other than the two")
  expect_warning(want <- predict(d, y), "'b' in 'newdata' holds values other than the two")
  expect_identical(got, unname(want) |> `attr<-`("order", NULL) |> `colnames<-`(names(d)))
  g <- tempfile()
  expect_error(expand_to_file(d, list(x, function() stop("lost the disk")), g, progress = FALSE),
               "block 2: lost the disk")
  expect_error(expand_to_file(d, list(x, x[, "a", drop = FALSE]), g, progress = FALSE),
               "block 2: the block lacks columns the design needs: 'b'")
  expect_false(any(file.exists(c(g, paste0(g, ".desc")))))
  expect_error(expand_to_file(d, list(), g), "non-empty list")
  expect_error(expand_to_file(x, list(x), g), "'design' must be a design")
  e <- tryCatch(expand_to_file(d, list(x, function() stop("x")), g, progress = FALSE),
                error = identity)
  expect_identical(as.character(conditionCall(e)[[1]]), "expand_to_file")
})

test_that("every pass over blocks reports its blocks through progressr's handlers", {
  skip_if_not_installed("progressr")
  x <- cbind(a = 1:6 + 0.5, b = c(2, 1, 0, 1, 1, 0), y = c(1, 3, 2, 5, 4, 6))
  d <- interaction_design(x[, 1:2])
  f <- tempfile()
  on.exit(unlink(c(f, paste0(f, ".desc"))), add = TRUE)
  future::plan(future::sequential)
  seen <- 0
  count <- function(...) progressr::make_progression_handler("count", reporter = list(
    update = function(config, state, progression, ...) seen <<- seen + 1), ...)
  old <- progressr::handlers(count)
  on.exit(do.call(progressr::handlers, as.list(old)), add = TRUE)
  blocks <- list(x[1:3, ], function() x[4:6, ])
  s <- column_summary(blocks, response = "y")
  cases <- list(   # the call and the blocks it reads, per pass
    list(quote(column_summary(blocks)), 2),
    list(quote(interaction_design(blocks, response = "y")), 2),
    list(quote(screen_interactions(blocks, response = "y", keep = 1)), 4),
    list(quote(expand_to_file(d, blocks, f, overwrite = TRUE, response = "y")), 4),
    list(quote(expand_to_file(d, blocks, f, overwrite = TRUE, rows = s, response = "y")), 2))
  for (case in cases) {
    for (progress in c(TRUE, FALSE)) {
      seen <- 0
      call <- case[[1]]
      if (!progress) call$progress <- FALSE
      invisible(progressr::with_progress(eval(call), enable = TRUE))
      expect_identical(seen, if (progress) case[[2]] else 0, info = deparse(call))
    }
  }
})

test_that("two calls on one path each return their own complete rows", {
  skip_if(in_process(), "needs child processes")
  dir <- scratch_dir()
  f <- file.path(dir, "out.bin")
  run <- function(f, scale, dir) {
    library(tessary)
    future::plan(future::sequential)
    x <- cbind(a = 1:40 + 0.5, b = (1:40) %% 3, c = sqrt(1:40)) * scale
    d <- interaction_design(x)
    blocks <- lapply(1:8, function(k) { b <- x[(5 * k - 4):(5 * k), ]; function() { Sys.sleep(0.15); b } })
    bm <- expand_to_file(d, blocks, f, overwrite = TRUE, progress = FALSE)$x
    m <- predict(d, x)
    attr(m, "order") <- NULL
    identical(bm[, ], m)
  }
  a <- callr::r_bg(run, list(f, 1, dir), libpath = .libPaths())
  b <- callr::r_bg(run, list(f, 2, dir), libpath = .libPaths())
  on.exit({ a$kill(); b$kill() }, add = TRUE)
  a$wait(60000)
  b$wait(60000)
  expect_true(a$get_result())
  expect_true(b$get_result())
  x <- cbind(a = 1:40 + 0.5, b = (1:40) %% 3, c = sqrt(1:40))
  d <- interaction_design(x)
  now <- bigmemory::attach.big.matrix(paste0(f, ".desc"))[, ]
  expect_true(identical(now, file_value(d, x)) || identical(now, file_value(d, 2 * x)))
  expect_length(parts_in(dir), 0L)
})

test_that("a killed or failed run leaves the old result, or none, at the result's names", {
  skip_on_os("windows")
  skip_if(in_process(), "needs a child process")
  dir <- scratch_dir()
  x <- cbind(a = 1:40 + 0.5, b = (1:40) %% 2, c = sqrt(1:40))
  d <- interaction_design(x)
  future::plan(future::sequential)
  old_f <- file.path(dir, "old.bin")
  expand_to_file(d, list(x), old_f, progress = FALSE)
  # overwrite = TRUE and a failing block: the old result stays
  expect_error(expand_to_file(d, list(x, function() stop("no")), old_f, overwrite = TRUE,
                              progress = FALSE), "block 2: no")
  expect_identical(bigmemory::attach.big.matrix(paste0(old_f, ".desc"))[, ], file_value(d, x))
  new_f <- file.path(dir, "new.bin")
  ready <- file.path(dir, "ready")
  for (f in c(old_f, new_f)) {
    unlink(ready)
    child <- callr::r_bg(function(d, x, f, ready) {
      library(tessary)
      future::plan(future::sequential)
      blocks <- lapply(1:20, function(k) function() {
        if (k == 3) writeLines("go", ready)
        Sys.sleep(0.25)
        2 * x
      })
      expand_to_file(d, blocks, f, overwrite = TRUE, progress = FALSE)
    }, args = list(d, x, f, ready), libpath = .libPaths(), supervise = TRUE)
    # killed while its third block is read, its rows part written
    for (k in 1:600) if (file.exists(ready)) break else Sys.sleep(0.05)
    child$kill()
    child$wait(10000)
  }
  expect_false(any(file.exists(c(new_f, paste0(new_f, ".desc")))))
  expect_identical(bigmemory::attach.big.matrix(paste0(old_f, ".desc"))[, ], file_value(d, x))
})

test_that("one-row blocks in the calling process are not collected one by one", {
  x <- cbind(a = c(1.5, 2, 3), b = c(0, 1, 0))
  d <- interaction_design(x)
  future::plan(future::sequential)
  f <- tempfile()
  on.exit(unlink(c(f, paste0(f, ".desc"))), add = TRUE)
  calls <- 0
  suppressMessages(trace("gc", tracer = quote(calls <<- calls + 1), print = FALSE,
                         where = baseenv()))
  on.exit(suppressMessages(untrace("gc", where = baseenv())), add = TRUE)
  bm <- expand_to_file(d, rep(list(x[1, , drop = FALSE]), 200), f, progress = FALSE)$x
  expect_lt(calls, 5)
  expect_identical(bm[200, ], file_value(d, x[1, , drop = FALSE])[1, ])
})

test_that("file names, directories, duplicated names and new values are checked up front", {
  x <- cbind(a = 1:6 + 0.5, b = c(0, 1, 0, 1, 1, 0))
  d <- interaction_design(x)
  future::plan(future::sequential)
  dir <- scratch_dir()
  long <- file.path(dir, strrep("n", 252))
  expect_error(expand_to_file(d, list(x), long, progress = FALSE), "longer than the 255 bytes")
  expect_length(list.files(dir, all.files = TRUE, no.. = TRUE), 0L)
  if (dir.exists("/proc/self"))
    expect_error(expand_to_file(d, list(x), "/proc/self/out.bin", progress = FALSE),
                 "not writable|cannot write the result in /proc/self")
  twice <- cbind(x, a = 7)
  expect_error(expand_to_file(d, list(x, twice), file.path(dir, "f"), progress = FALSE),
               "^block 2: the block has more than one column named 'a'")
  expect_error(predict(d, twice), "'newdata' has more than one column named 'a'")
  expect_identical(predict(d, cbind(x, b = 1)[, c(1, 3)]), predict(d, cbind(a = x[, 1], b = 1)))
  third <- cbind(a = 1:3, b = c(0, 1, 2))
  expect_warning(expand_to_file(d, list(x, third), file.path(dir, "g"), progress = FALSE),
                 "'b' in block 2 holds values other than the two of the design's data")
  e <- tryCatch(expand_to_file(d, list(x, function() stop("gone")), file.path(dir, "h"),
                               progress = FALSE), error = conditionMessage)
  expect_identical(e, "block 2: gone")
  e <- tryCatch(expand_to_file(d, list(local(function() missing_thing + 1)), file.path(dir, "h"),
                               progress = FALSE), error = conditionMessage)
  expect_match(e, "^block 1: object 'missing_thing' not found .*force\\(\\)")
  expect_length(list.files(dir, pattern = "[.]part"), 0L)
})

test_that("summary, design and file read each block twice; the response comes back beside", {
  future::plan(future::sequential)
  x <- MASS::Boston
  calls <- new.env()
  calls$n <- 0
  parts <- split(seq_len(nrow(x)), rep(1:4, length.out = nrow(x)))
  parts[[5]] <- integer()      # an empty block
  make <- function(rows) { force(rows); function() { calls$n <- calls$n + 1; x[rows, ] } }
  blocks <- lapply(parts, make)
  s <- column_summary(blocks, response = "medv")
  expect_identical(s$block_rows, as.double(lengths(parts)))
  expect_equal(s$response$sum, sum(x$medv))
  d <- interaction_design(s)
  expect_identical(names(d), names(interaction_design(x[setdiff(names(x), "medv")])))
  expect_identical(names(interaction_design(blocks, response = "medv")), names(d))
  calls$n <- 0
  s <- column_summary(blocks, response = "medv")
  d <- interaction_design(s)
  f <- tempfile()
  on.exit(unlink(c(f, paste0(f, ".desc"))), add = TRUE)
  r <- expand_to_file(d, blocks, f, rows = s, response = "medv", progress = FALSE)
  expect_identical(calls$n, 2 * length(blocks))
  expect_identical(r$y, x$medv[unlist(parts)])
  want <- predict(d, x[unlist(parts), ])
  attr(want, "order") <- NULL
  rownames(want) <- NULL
  expect_identical(r$x[, ], want)
  short <- blocks
  short[[2]] <- function() x[1:3, ]
  expect_error(expand_to_file(d, short, tempfile(), rows = s, response = "medv", progress = FALSE),
               "^block 2: it has 3 rows, not the 127 that 'rows' gives it$")
  expect_error(expand_to_file(d, blocks, tempfile(), rows = s[["block_rows"]][-1], progress = FALSE),
               "gives the row counts of 4 blocks, but there are 5")
  expect_error(expand_to_file(d, blocks, tempfile(), response = "crim", progress = FALSE),
               "the response 'crim' is one of the design's inputs")
  expect_error(column_summary(x, response = "nope"), "has no column named 'nope'")
  expect_error(interaction_design(column_summary(x[1:5, ]), response = "medv"),
               "made without the response 'medv'")
})

# The names a result holds: its rows, its descriptor and the rows' own
# name that a replaced result's descriptor gives.
result_files <- function(f) {
  named <- tessary:::descriptor_file(paste0(f, ".desc"))
  sort(unique(c(basename(f), paste0(basename(f), c(".desc", ".json")), named)))
}

test_that("a reader finds the old complete pair or the new one at every step, and failures keep the old", {
  future::plan(future::sequential)
  dir <- scratch_dir()
  f <- file.path(dir, "r.bin")
  desc <- paste0(f, ".desc")
  x <- cbind(a = c(1.5, 2, 3, 4), b = c(0, 1, 0, 1), c = c(2, 7, 1, 8))
  d_old <- interaction_design(x[, 1:2])
  d_new <- interaction_design(x)
  old <- expand_to_file(d_old, list(x), f, progress = FALSE)$x[, ]
  new <- file_value(d_new, x)
  expect_identical(list.files(dir), c("r.bin", "r.bin.desc", "r.bin.json"))
  # replacing a result made without overwrite, then one made with it; a
  # reader that read the descriptor before the call began opens its rows
  # at every step (the first only before its rows are replaced: its
  # descriptor names `file` itself)
  for (round in 1:2) {
    before <- dget(desc)
    seen <- list()
    stale <- list()
    withr::with_options(list(tessary.file_step = function(step) {
      seen[[step]] <<- bigmemory::attach.big.matrix(desc)[, ]
      if (round == 2 || step %in% c("rows", "descriptor"))
        stale[[step]] <<- bigmemory::attach.big.matrix(before)[, ]
    }), expand_to_file(if (round == 1) d_new else d_old, list(x), f, overwrite = TRUE,
                       progress = FALSE))
    was <- if (round == 1) old else new
    now <- if (round == 1) new else old
    expect_setequal(names(seen), c("rows", "descriptor", "old moved", "rows moved", "published"))
    for (s in names(seen))
      expect_true(identical(seen[[s]], was) || identical(seen[[s]], now), info = paste(round, s))
    for (s in names(stale)) expect_identical(stale[[s]], was, info = paste(round, s))
    expect_identical(seen$published, now)
    expect_identical(list.files(dir), result_files(f))
    expect_identical(bigmemory::attach.big.matrix(desc)[, ], now)
  }
  # a failure at any step before the new pair is in place keeps the old one
  for (at in c("rows", "descriptor", "old moved")) {
    expect_error(withr::with_options(list(tessary.file_step = function(step)
      if (step == at) stop("disk gone")),
      expand_to_file(d_new, list(x), f, overwrite = TRUE, progress = FALSE)), "disk gone")
    expect_identical(bigmemory::attach.big.matrix(desc)[, ], old, info = at)
    expect_identical(list.files(dir), result_files(f), info = at)
  }
  expand_to_file(d_new, list(x), f, overwrite = TRUE, progress = FALSE)
  expect_identical(bigmemory::attach.big.matrix(desc)[, ], new)
  expect_identical(list.files(dir), result_files(f))
})

test_that("readers attaching while two writers replace one result find a complete pair", {
  skip_on_os("windows")
  skip_if(in_process(), "needs child processes")
  dir <- scratch_dir()
  f <- file.path(dir, "r.bin")
  stop_at <- file.path(dir, "stop")
  # two writers of results of other shapes replace it in turn as fast as
  # they can; the reader attaches it all the while
  writer <- function(f, k, stop_at) {
    library(tessary)
    future::plan(future::sequential)
    x <- cbind(a = c(1.5, 2, 3, 4) * k, b = c(0, 1, 0, 1), c = c(2, 7, 1, 8))
    d <- interaction_design(x[, seq_len(k + 1L)])
    n <- 0
    while (!file.exists(stop_at)) {
      expand_to_file(d, list(x), f, overwrite = TRUE, progress = FALSE)
      n <- n + 1
    }
    n
  }
  x <- cbind(a = c(1.5, 2, 3, 4), b = c(0, 1, 0, 1), c = c(2, 7, 1, 8))
  future::plan(future::sequential)
  expand_to_file(interaction_design(x[, 1:2]), list(x), f, overwrite = TRUE, progress = FALSE)
  kids <- lapply(1:2, function(k) callr::r_bg(writer, list(f, k, stop_at), libpath = .libPaths()))
  on.exit(for (p in kids) p$kill(), add = TRUE)
  good <- lapply(1:2, function(k) {
    xk <- x * rep(c(k, 1, 1), each = 4)
    file_value(interaction_design(xk[, seq_len(k + 1L)]), xk)
  })
  good[[3]] <- file_value(interaction_design(x[, 1:2]), x)
  counts <- c(attached = 0, mismatched = 0)
  end <- Sys.time() + 8
  while (Sys.time() < end) {
    m <- tryCatch(bigmemory::attach.big.matrix(paste0(f, ".desc"))[, ], error = function(e) NULL)
    if (is.null(m)) next
    counts["attached"] <- counts["attached"] + 1
    if (!any(vapply(good, identical, NA, m))) counts["mismatched"] <- counts["mismatched"] + 1
  }
  writeLines("stop", stop_at)
  for (p in kids) p$wait(30000)
  expect_gt(min(vapply(kids, function(p) p$get_result(), 0)), 5)
  expect_gt(counts[["attached"]], 100)
  expect_identical(counts[["mismatched"]], 0)
})

# Two processes of writer(dir, f, k), k = 1 and 2, making one result
# without overwrite: exactly one wins ("won"), the other is told the file
# exists, and the result holds the winner's rows (a times k).
expect_one_winner <- function(writer, dir, f) {
  kids <- lapply(1:2, function(k) callr::r_bg(writer, args = list(dir, f, k), libpath = .libPaths()))
  on.exit(for (p in kids) p$kill(), add = TRUE)
  for (p in kids) p$wait(60000)
  got <- vapply(kids, function(p) p$get_result(), "")
  expect_identical(sum(got == "won"), 1L)
  expect_match(got[got != "won"], "already exists?: give overwrite = TRUE")
  k <- which(got == "won")
  xk <- cbind(a = c(1.5, 2, 3, 4) * k, b = c(0, 1, 0, 1))
  expect_identical(bigmemory::attach.big.matrix(paste0(f, ".desc"))[, ],
                   file_value(interaction_design(xk), xk))
}

test_that("of two writers without overwrite exactly one wins; a killed writer's rows are removed", {
  skip_on_os("windows")
  skip_if(in_process(), "needs child processes")
  dir <- scratch_dir()
  f <- file.path(dir, "r.bin")
  # both writers hold their complete result until both have one, then publish
  writer <- function(dir, f, k) {
    library(tessary)
    future::plan(future::sequential)
    x <- cbind(a = c(1.5, 2, 3, 4) * k, b = c(0, 1, 0, 1))
    options(tessary.file_step = function(step) if (step == "descriptor") {
      writeLines("ready", file.path(dir, sprintf("ready%d", k)))
      while (length(list.files(dir, pattern = "^ready")) < 2) Sys.sleep(0.01)
    })
    tryCatch({
      expand_to_file(interaction_design(x), list(x), f, progress = FALSE)
      "won"
    }, error = function(e) conditionMessage(e))
  }
  expect_one_winner(writer, dir, f)
  expect_length(list.files(dir, pattern = "^tessary-"), 0L)
  # kill -9 while the rows are written: the next call in the directory
  # removes the rows left behind
  ready <- file.path(dir, "ready-kill")
  kid <- callr::r_bg(function(f, ready) {
    library(tessary)
    future::plan(future::sequential)
    x <- cbind(a = c(1.5, 2, 3, 4), b = c(0, 1, 0, 1))
    options(tessary.file_step = function(step) if (step == "rows") {
      writeLines("go", ready)
      Sys.sleep(120)
    })
    expand_to_file(interaction_design(x), list(x), paste0(f, "2"), progress = FALSE)
  }, args = list(f, ready), libpath = .libPaths())
  for (i in 1:600) if (file.exists(ready)) break else Sys.sleep(0.1)
  expect_length(list.files(dir, pattern = "[.]part$"), 1L)
  tools::pskill(kid$get_pid(), tools::SIGKILL)
  kid$wait(10000)
  x <- cbind(a = c(1.5, 2, 3, 4), b = c(0, 1, 0, 1))
  future::plan(future::sequential)
  expand_to_file(interaction_design(x), list(x), paste0(f, "3"), progress = FALSE)
  expect_length(list.files(dir, pattern = "^tessary-"), 0L)
})

test_that("two writers replacing one result take turns", {
  skip_on_os("windows")
  skip_if(in_process(), "needs child processes")
  dir <- scratch_dir()
  f <- file.path(dir, "r.bin")
  x <- cbind(a = c(1.5, 2, 3, 4), b = c(0, 1, 0, 1), c = c(2, 7, 1, 8))
  future::plan(future::sequential)
  expand_to_file(interaction_design(x[, 1:2]), list(x), f, progress = FALSE)
  writer <- function(dir, f, k) {
    library(tessary)
    future::plan(future::sequential)
    x <- cbind(a = c(1.5, 2, 3, 4), b = c(0, 1, 0, 1), c = c(2, 7, 1, 8))
    d <- interaction_design(x[, seq_len(k + 1L)])   # 5 or 9 columns
    options(tessary.file_step = function(step) {
      cat(step, "\n", file = file.path(dir, sprintf("steps%d", k)), append = TRUE)
      if (k == 1 && step == "old moved") {
        writeLines("in", file.path(dir, "inside"))
        while (!file.exists(file.path(dir, "go"))) Sys.sleep(0.01)
      }
    })
    expand_to_file(d, list(x), f, overwrite = TRUE, progress = FALSE)
    TRUE
  }
  a <- callr::r_bg(writer, args = list(dir, f, 1L), libpath = .libPaths())
  on.exit(a$kill(), add = TRUE)
  for (i in 1:600) if (file.exists(file.path(dir, "inside"))) break else Sys.sleep(0.05)
  b <- callr::r_bg(writer, args = list(dir, f, 2L), libpath = .libPaths())
  on.exit(b$kill(), add = TRUE)
  steps2 <- file.path(dir, "steps2")
  # the second writer finds the lock held and waits on it
  for (i in 1:600) if (any(grepl("lock held", readLines_or(steps2)))) break else Sys.sleep(0.05)
  expect_true(any(grepl("lock held", readLines_or(steps2))))
  expect_false(any(grepl("old moved", readLines_or(steps2))))
  writeLines("go", file.path(dir, "go"))
  a$wait(30000)
  b$wait(30000)
  expect_true(a$get_result() && b$get_result())
  got <- bigmemory::attach.big.matrix(paste0(f, ".desc"))[, ]
  expect_identical(got, file_value(interaction_design(x), x))   # the later writer's
  expect_setequal(setdiff(list.files(dir), c("inside", "go", "steps1", "steps2")), result_files(f))
})

test_that("without hard links a result is made, replaced and raced for under the lock", {
  skip_on_os("windows")
  future::plan(future::sequential)
  dir <- scratch_dir()
  f <- file.path(dir, "r.bin")
  x <- cbind(a = c(1.5, 2, 3, 4), b = c(0, 1, 0, 1), c = c(2, 7, 1, 8))
  # a file system that makes no hard links
  real <- tessary:::hard_link
  assignInNamespace("hard_link", function(from, to) FALSE, "tessary")
  on.exit(assignInNamespace("hard_link", real, "tessary"), add = TRUE)
  expand_to_file(interaction_design(x[, 1:2]), list(x), f, progress = FALSE)
  expect_error(expand_to_file(interaction_design(x), list(x), f, progress = FALSE),
               "already exists?: give overwrite = TRUE")
  took <- system.time(expand_to_file(interaction_design(x), list(x), f, overwrite = TRUE,
                                     progress = FALSE))[["elapsed"]]
  expect_lt(took, 30)
  expect_identical(bigmemory::attach.big.matrix(paste0(f, ".desc"))[, ],
                   file_value(interaction_design(x), x))
  expect_identical(list.files(dir, all.files = TRUE, no.. = TRUE), c("r.bin", "r.bin.desc", "r.bin.json"))
  # two writers that both find no file: the second to check waits for the
  # first to place its pair, then finds it there
  skip_if(in_process(), "needs child processes")
  writer <- function(dir, f, k) {
    library(tessary)
    future::plan(future::sequential)
    assignInNamespace("hard_link", function(from, to) FALSE, "tessary")
    x <- cbind(a = c(1.5, 2, 3, 4) * k, b = c(0, 1, 0, 1))
    options(tessary.file_step = function(step) if (step == "checked") {
      writeLines("in", file.path(dir, sprintf("checked%d", k)))
      end <- Sys.time() + 3
      while (length(list.files(dir, pattern = "^checked")) < 2 && Sys.time() < end)
        Sys.sleep(0.01)
    })
    tryCatch({
      expand_to_file(interaction_design(x), list(x), f, progress = FALSE)
      "won"
    }, error = function(e) conditionMessage(e))
  }
  expect_one_winner(writer, dir, file.path(dir, "s.bin"))
})

test_that("a file expansion leaves the user's random numbers as they were", {
  future::plan(future::sequential)
  dir <- scratch_dir()
  x <- cbind(a = c(1.5, 2, 3, 4), b = c(0, 1, 0, 1))
  d <- interaction_design(x)
  set.seed(42)
  before <- .Random.seed
  expand_to_file(d, list(x, x), file.path(dir, "a.bin"), progress = FALSE)
  expand_to_file(d, list(x), file.path(dir, "a.bin"), overwrite = TRUE, progress = FALSE)
  expect_identical(.Random.seed, before)
})

test_that("the rows, the descriptor and the directory reach the disk before the result is published", {
  skip_on_os(c("windows", "mac", "solaris"))
  skip_if(in_process(), "needs a child process")
  skip_if(!nzchar(Sys.which("cc")), "no C compiler to build the sync logger")
  dir <- scratch_dir()
  shim <- file.path(dir, "sync_log.so")
  built <- system2("cc", c("-shared", "-fPIC", "-o", shim,
                           test_path("sync", "sync_log.c"), "-ldl"), stdout = FALSE, stderr = FALSE)
  skip_if(built != 0 || !file.exists(shim), "the sync logger does not build here")
  log <- file.path(dir, "syncs")
  out <- file.path(dir, "out")
  dir.create(out)
  seen <- callr::r(function(out) {
    library(tessary)
    future::plan(future::sequential)
    x <- cbind(a = c(1.5, 2, 3, 4), b = c(0, 1, 0, 1))
    steps <- character()
    log <- Sys.getenv("TESSARY_SYNC_LOG")
    options(tessary.file_step = function(step)
      steps[[length(steps) + 1L]] <<- paste(step, length(readLines(log, warn = FALSE))))
    expand_to_file(interaction_design(x), list(x[1:2, ], x[3:4, ]), file.path(out, "r.bin"),
                   progress = FALSE)
    steps
  }, args = list(out), libpath = .libPaths(),
  env = c(callr::rcmd_safe_env(), TESSARY_SYNC_LOG = log,
          # after what is preloaded already (a sanitizer's runtime)
          LD_PRELOAD = trimws(paste(Sys.getenv("LD_PRELOAD"), shim))))
  syncs <- readLines(log)
  at <- function(step) as.integer(sub(".* ", "", grep(paste0("^", step, " "), seen, value = TRUE)))
  part <- "tessary-[^/]*[.]part$"
  # each block's rows, then the whole file, before the descriptor is made
  expect_identical(sum(grepl(paste0("^fdatasync .*/", part), syncs)), 2L)
  synced <- grep(paste0("^fsync .*/", part), syncs)
  expect_length(synced, 1L)
  expect_lte(synced, at("rows"))
  expect_true(any(grepl("^fsync .*[.]part[.]desc$", syncs[seq_len(at("descriptor"))])))
  # the directory once the names are in place
  expect_true(any(grepl(paste0("^fsync ", normalizePath(out), "$"), syncs[-seq_len(at("published"))])))
})

test_that("an interrupt is an interrupt under any plan; a worker that dies is an error naming its block", {
  skip_on_os("windows")
  skip_if(in_process(), "needs a child process")
  for (plan in c("sequential", "multisession")) {
    dir <- scratch_dir()
    ready <- file.path(dir, "ready")
    # on a worker of its own, a block killed as the out-of-memory killer
    # kills; then a block that waits until the caller is interrupted, which
    # try() must not take for a failed block
    child <- callr::r_bg(function(dir, ready, plan) {
      library(tessary)
      if (plan == "sequential") future::plan(future::sequential)
      else future::plan(future::multisession, workers = 2)
      x <- cbind(a = c(1.5, 2, 3), b = c(0, 1, 0))
      d <- interaction_design(x)
      dies <- function() tools::pskill(Sys.getpid(), tools::SIGKILL)
      died <- if (plan != "sequential")
        tryCatch(expand_to_file(d, list(x, dies), file.path(dir, "f"), progress = FALSE,
                                rows = c(3, 3)),
                 error = function(e) list(class(e), conditionMessage(e)))
      waits <- function() {
        writeLines("go", ready)
        Sys.sleep(120)
        x
      }
      g <- file.path(dir, "g")
      got <- tryCatch({
        try(expand_to_file(d, list(x, waits), g, progress = FALSE, rows = c(3, 3)), silent = TRUE)
        "finished"
      }, interrupt = function(e) "interrupted")
      list(died, got, c(file.exists(g), file.exists(paste0(g, ".desc"))),
           list.files(dir, pattern = "[.]part"))
    }, args = list(dir, ready, plan), libpath = .libPaths())
    on.exit(child$kill(), add = TRUE)
    for (k in 1:1200) if (file.exists(ready)) break else Sys.sleep(0.05)
    child$interrupt()
    child$wait(30000)
    res <- child$get_result()
    if (plan != "sequential") {
      expect_true("tessary_error_block" %in% res[[1]][[1]])
      expect_match(res[[1]][[2]], "worker for block 2 died")
    }
    expect_identical(res[[2]], "interrupted", info = plan)
    expect_identical(res[[3]], c(FALSE, FALSE), info = plan)
    expect_length(res[[4]], 0L)
  }
})

test_that("a result's JSON description lets NumPy read it with its names", {
  future::plan(future::sequential)
  dir <- scratch_dir()
  f <- file.path(dir, "r.bin")
  x <- cbind(a = c(1.5, 2, 3, 4), `b "odd\\name` = c(0, 1, 0, 1), c = c(2, 7, 1, 8))
  d <- interaction_design(x)
  x2 <- x
  x2[, c(1, 3)] <- 2 * x[, c(1, 3)]
  for (overwrite in c(FALSE, TRUE)) {
    expand_to_file(d, list(if (overwrite) x2 else x), f, overwrite = overwrite, progress = FALSE)
    meta <- readLines(paste0(f, ".json"))
    expect_true(any(grepl(sprintf('"file": "%s"', tessary:::descriptor_file(paste0(f, ".desc"))),
                          meta, fixed = TRUE)))
  }
  py <- Filter(function(p) nzchar(p) && system2(p, c("-c", shQuote("import numpy")),
                                                 stdout = FALSE, stderr = FALSE) == 0,
               unique(c(Sys.which("python3"), "/usr/bin/python3")))
  skip_if(!length(py), "no Python with NumPy")
  script <- file.path(dir, "read.py")
  writeLines(c(
    "import json, os, sys, numpy",
    "f = sys.argv[1]",
    "meta = json.load(open(f + '.json'))",
    "x = numpy.memmap(os.path.join(os.path.dirname(f), meta['file']), dtype=meta['dtype'], mode='r', shape=(meta['rows'], meta['columns']), order='F')",
    "print('\\t'.join(meta['names']))",
    "for row in x: print(','.join(repr(float(v)) for v in row))"), script)
  out <- system2(py[1], c(script, f), stdout = TRUE)
  want <- file_value(d, x2)
  expect_identical(strsplit(out[1], "\t", fixed = TRUE)[[1]], colnames(want))
  got <- do.call(rbind, lapply(strsplit(out[-1], ","), as.numeric))
  expect_identical(got, unname(want))
})
