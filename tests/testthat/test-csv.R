# What read.csv() gives, with numbers as doubles and text as text.
read_ref <- function(f, ...) {
  r <- utils::read.csv(f, stringsAsFactors = FALSE, ...)
  for (j in seq_along(r)) if (is.integer(r[[j]])) r[[j]] <- as.double(r[[j]])
  r
}

# Both readers, where data.table is installed: each test runs under each.
engines <- c("base", if (requireNamespace("data.table", quietly = TRUE)) "fread")

csv_frame <- function(n, seed) {
  set.seed(seed)
  x <- data.frame(a = rnorm(n), i = sample(-5:5, n, TRUE), t = sample(c("u", "v w", "x,y", "say \"z\""), n, TRUE),
                  l = sample(c(TRUE, FALSE), n, TRUE), g = factor(sample(c("p", "q"), n, TRUE)),
                  e = NA, stringsAsFactors = FALSE)
  x$a[sample(n, min(n, 3))] <- NA
  x$t[sample(n, min(n, 2))] <- NA
  # wide enough that a file is read in several runs of rows
  cbind(x, matrix(round(rnorm(n * 200), 3), n, dimnames = list(NULL, sprintf("z%03d", 1:200))))
}

test_that("a CSV block is what read.csv() reads, whatever the file's form", {
  for (engine in engines) {
    cb <- function(...) csv_blocks(..., engine = engine)
    dir <- scratch_dir()
    x <- csv_frame(3000, 1)
    write_as <- list(
      plain = function(f) utils::write.csv(x, f, row.names = FALSE),
      gzip = function(f) { con <- gzfile(f, "w"); utils::write.csv(x, con, row.names = FALSE); close(con) },
      crlf = function(f) utils::write.csv(x, f, row.names = FALSE, eol = "\r\n"),
      no_last_newline = function(f) {
        l <- readLines({ g <- tempfile(); utils::write.csv(x[1:5, ], g, row.names = FALSE); g })
        cat(paste(l, collapse = "\n"), file = f)
      },
      blank_lines = function(f) {
        utils::write.csv(x[1:50, ], f, row.names = FALSE)
        cat("\n\n", file = f, append = TRUE)
      },
      line_break_in_text = function(f) {
        y <- x[1:20, ]
        y$t[4] <- "two\nlines"
        utils::write.csv(y, f, row.names = FALSE)
      },
      header_only = function(f) utils::write.csv(x[0, ], f, row.names = FALSE),
      one_row = function(f) utils::write.csv(x[1, ], f, row.names = FALSE))
    for (form in names(write_as)) {
      f <- file.path(dir, paste0(form, ".csv"))
      write_as[[form]](f)
      ref <- read_ref(f)
      # guessed from the first rows, or the classes given by name or in order
      expect_equal(cb(f)[[1]](), ref, info = paste(engine, form))
      cls <- c(a = "numeric", i = "integer", t = "character", l = "logical", g = "factor",
               e = "logical", setNames(rep("numeric", 200), sprintf("z%03d", 1:200)))
      got <- cb(f, cls)[[1]]()
      # read.csv() reads the columns of no rows as logical; given, they keep their class
      if (!nrow(ref))
        ref[] <- lapply(cls, function(k) vector(switch(k, numeric = "double", integer = "integer",
                                                       logical = "logical", "character"), 0))
      expect_identical(got$i, as.integer(ref$i), info = paste(engine, form))
      expect_equal(got[names(got) != "i"], ref[names(ref) != "i"], info = paste(engine, form))
      expect_equal(cb(f, unname(cls))[[1]](), got, info = paste(engine, form))
      # data.table reads every plain form itself, without the base reader
      if (engine == "fread" && form != "gzip")
        expect_false(is.null(csv_fread(f, cls, ",", "\"", ".", "NA")), info = paste(engine, form))
    }
  }
})

test_that("classes follow the columns by name, and a column can be left out", {
  for (engine in engines) {
    cb <- function(...) csv_blocks(..., engine = engine)
    dir <- scratch_dir()
    x <- csv_frame(40, 2)[1:8]
    f <- file.path(dir, c("a.csv", "b.csv"))
    utils::write.csv(x, f[1], row.names = FALSE)
    utils::write.csv(rev(x), f[2], row.names = FALSE)
    b <- cb(f, c(t = "character", g = "NULL", a = "numeric"))
    expect_equal(b[[1]](), read_ref(f[1])[names(x) != "g"])
    expect_equal(b[[2]](), read_ref(f[2])[rev(names(x)) != "g"])
    # the classes guessed from the first file serve the second in its order
    expect_equal(cb(f)[[2]](), read_ref(f[2]))
    # write.csv() quotes a factor's levels: numbers in quotes are read as
    # read.csv() reads them
    q <- file.path(dir, "q.csv")
    utils::write.csv(data.frame(rad = factor(c(1, 2, 24, 2)), b = c(1.5, 2, 3, 4), t = c("a", "b,c", "d", "e")),
                     q, row.names = FALSE)
    expect_identical(cb(q)[[1]]()$rad, c(1, 2, 24, 2))
    expect_equal(cb(q)[[1]](), read_ref(q))
    # a file named from its directory is read from any other
    rel <- withr::with_dir(dir, cb("b.csv"))
    expect_equal(rel[[1]](), read_ref(f[2]))
    # a column NA in the rows guessed from is read per file as read.csv() reads it
    y <- x
    y$e <- c(rep(NA, 30), 1:10)
    utils::write.csv(y, f[1], row.names = FALSE)
    expect_equal(cb(f, guess = 5)[[1]](), read_ref(f[1]))
  }
})

test_that("the fit over CSV blocks is the fit of the rows read by read.csv()", {
  skip_if_not_installed("glmnet")
  skip_if_not_installed("future")
  future::plan(future::sequential)
  dir <- scratch_dir()
  set.seed(5)
  n <- 600
  x <- data.frame(a = rnorm(n), b = rnorm(n), c = rbinom(n, 1, 0.5), g = sample(c("u", "v", "w"), n, TRUE))
  x$y <- x$a + x$a * x$b + (x$g == "v") * x$b + rnorm(n)
  f <- file.path(dir, sprintf("p%d.csv", 1:3))
  for (k in 1:3) utils::write.csv(x[seq(k, n, 3), ], f[k], row.names = FALSE)
  stacked <- do.call(rbind, lapply(f, read_ref))
  set.seed(1)
  blk <- cv_interactions(csv_blocks(f), response = "y", progress = FALSE)
  set.seed(1)
  mem <- cv_interactions(stacked[names(stacked) != "y"], stacked$y)
  expect_identical(names(blk$design), names(mem$design))
  expect_lt(max(abs(predict(blk, stacked) - predict(mem, stacked))), 1e-8)
})

test_that("bad files and classes are refused, naming the file", {
  for (engine in engines) {
    cb <- function(...) csv_blocks(..., engine = engine)
    dir <- scratch_dir()
    f <- file.path(dir, "a.csv")
    utils::write.csv(data.frame(a = c(1, 2, 3), b = c("x", "y", "z")), f, row.names = FALSE)
    empty <- file.path(dir, "empty.csv")
    file.create(empty)
    cases <- list(
      list(quote(cb(file.path(dir, "none.csv"))), "no such file", "tessary_error_file"),
      list(quote(cb(character())), "non-empty character vector", "tessary_error_input"),
      list(quote(cb(f, c(a = "numeric", b = "Date"))), "'Date'", "tessary_error_input"),
      list(quote(cb(f, guess = 0)), "'guess'", "tessary_error_input"),
      list(quote(cb(f, sep = ";;")), "'sep' must be a single character", "tessary_error_input"),
      list(quote(cb(f, "numeric")[[1]]()), "has 2 columns, 'col_classes' 1", "tessary_error_input"),
      list(quote(cb(f, c(a = "NULL", b = "NULL"))[[1]]()), "leaves out every column", "tessary_error_input"),
      list(quote(cb(f, c(a = "numeric", b = "numeric"))[[1]]()), "a.csv.*col_classes", "tessary_error_file"),
      list(quote(cb(empty, c(a = "numeric"))[[1]]()), "is empty", "tessary_error_file"))
    for (k in cases) {
      e <- expect_error(eval(k[[1]]), k[[2]], class = k[[3]])
    }
    # a numeric column that turns to text after the rows guessed from
    g <- file.path(dir, "late.csv")
    utils::write.csv(data.frame(a = c(1:20, NA), b = c(1:20, "text")), g, row.names = FALSE, quote = FALSE)
    expect_error(cb(g, guess = 10)[[1]](), "late.csv.*col_classes", class = "tessary_error_file")
    expect_equal(cb(g)[[1]](), read_ref(g))
  }
})

test_that("a malformed or cut-short file is refused, naming the file and the line", {
  for (engine in engines) {
    cb <- function(...) csv_blocks(..., engine = engine)
    dir <- scratch_dir()
    write_text <- function(name, text) {
      f <- file.path(dir, name)
      writeLines(text, f, sep = "")
      f
    }
    cases <- list(
      list("a,b\n1,2\n3,4,5\n6,7\n", "line 3 has 3 fields, but the header 2"),
      list("a,b\n1,2\n3,4,x\n6,7\n", "line 3 has 3 fields, but the header 2"),
      list(paste0("a,b\n", strrep("1,2\n", 10), "3,4,5,6\n"), "line 12 has 4 fields, but the header 2"),
      list("a,b\n1,\"2\n3,4\n", "the quote opened on line 2 is never closed"),
      list("a,b\nu,v\nw,\"x\n3,4\n", "the quote opened on line 3 is never closed"))
    for (k in seq_along(cases)) {
      f <- write_text(sprintf("bad%d.csv", k), cases[[k]][[1]])
      for (cls in list(NULL, c("character", "character")))
        expect_error(suppressWarnings(cb(f, cls)[[1]]()),
                     paste0("bad", k, ".csv': ", cases[[k]][[2]]), class = "tessary_error_file",
                     info = k)
    }
    # short lines are filled, as read.csv() fills them
    short <- write_text("short.csv", "a,b\n1,2\n3\n6,7\n")
    expect_equal(cb(short)[[1]](), read_ref(short))
    # a gzip file cut short, or with a damaged byte, is not read as its first rows
    x <- data.frame(a = rnorm(5000), b = runif(5000))
    gz <- file.path(dir, "whole.csv.gz")
    con <- gzfile(gz, "w")
    utils::write.csv(x, con, row.names = FALSE)
    close(con)
    bytes <- readBin(gz, "raw", file.size(gz))
    cut <- file.path(dir, "cut.csv.gz")
    writeBin(bytes[seq_len(length(bytes) %/% 2)], cut)
    expect_error(cb(cut, c("numeric", "numeric"))[[1]](), "cut.csv.gz' ends before its data do",
                 class = "tessary_error_file")
    bytes[length(bytes) - 5L] <- as.raw(0)
    damaged <- file.path(dir, "damaged.csv.gz")
    writeBin(bytes, damaged)
    expect_error(cb(damaged, c("numeric", "numeric"))[[1]](), "damaged.csv.gz' ends before",
                 class = "tessary_error_file")
    # two gzip members one after the other are one file
    twice <- file.path(dir, "twice.csv.gz")
    writeBin(readBin(gz, "raw", file.size(gz)), twice)
    con <- gzfile(twice, "a")
    utils::write.table(x, con, sep = ",", row.names = FALSE, col.names = FALSE)
    close(con)
    expect_identical(nrow(cb(twice)[[1]]()), 10000L)
  }
})

test_that("the classes come from files that have rows, and the header's names as read.csv() reads them", {
  for (engine in engines) {
    cb <- function(...) csv_blocks(..., engine = engine)
    dir <- scratch_dir()
    f <- file.path(dir, c("head.csv", "rows.csv"))
    x <- data.frame(a = c(1.5, 2), t = c("u", "v"))
    utils::write.csv(x[0, ], f[1], row.names = FALSE)
    utils::write.csv(x, f[2], row.names = FALSE)
    b <- cb(f)
    expect_identical(nrow(b[[1]]()), 0L)
    expect_equal(b[[2]](), read_ref(f[2]))
    future::plan(future::sequential)
    expect_identical(column_summary(b)$names, c("a", "t"))
    # white space around a name in the header
    g <- file.path(dir, "spaced.csv")
    writeLines(c("a, b ,c", "1,2,3"), g)
    expect_named(cb(g)[[1]](), names(read_ref(g)))
    expect_named(cb(g)[[1]](), c("a", "b", "c"))
  }
})
