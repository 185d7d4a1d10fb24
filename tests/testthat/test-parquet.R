# Parquet files as row blocks: each block is a file read whole or a run of
# a file's row groups, types kept, and the block flow over them equals the
# flow on the stacked rows.
skip_if_not_installed("nanoparquet")
skip_if_not_installed("future")

parquet_parts <- function(dir, n = 300, parts = 3, seed = 9) {
  set.seed(seed)
  x <- data.frame(a = rnorm(n), i = sample(1:6, n, TRUE), g = factor(sample(c("u", "v", "w"), n, TRUE)),
                  when = as.Date("2021-01-01") + sample(0:400, n, TRUE),
                  t = sample(c("p", "q"), n, TRUE), stringsAsFactors = FALSE)
  x$y <- x$a + x$a * (x$g == "v") + 0.01 * x$i * x$a + rnorm(n)
  at <- split(seq_len(n), rep(seq_len(parts), length.out = n))
  files <- file.path(dir, sprintf("part%d.parquet", seq_len(parts)))
  for (k in seq_len(parts)) nanoparquet::write_parquet(x[at[[k]], ], files[k])
  list(x = x[unlist(at), ], files = files)
}

# The same 300 rows as three files, and as one file of three row groups
# read a group, or a run of groups, at a time.
parquet_layouts <- function(dir) {
  p <- parquet_parts(dir)
  one <- file.path(dir, "groups.parquet")
  nanoparquet::write_parquet(p$x, one, options = nanoparquet::parquet_options(num_rows_per_row_group = 100L))
  list(x = p$x, blocks = list(files = parquet_blocks(p$files), groups = parquet_blocks(one, rows = 1),
                              runs = parquet_blocks(one, rows = 150)))
}

test_that("Parquet blocks are files or runs of row groups, types kept, and the block flow equals the stacked rows'", {
  future::plan(future::sequential)
  dir <- scratch_dir()
  lay <- parquet_layouts(dir)
  stacked <- lay$x
  rownames(stacked) <- NULL
  inputs <- setdiff(names(stacked), "y")
  expect_identical(lengths(lay$blocks), c(files = 3L, groups = 3L, runs = 2L))
  expect_identical(vapply(lay$blocks$runs, function(f) nrow(f()), 1L), c(200L, 100L))
  mem_design <- interaction_design(stacked[inputs])
  mem_screen <- screen_interactions(stacked[inputs], stacked$y, keep = 5)
  for (b in lay$blocks) {
    got <- do.call(rbind, lapply(b, function(f) f()))
    expect_equal(got, stacked)
    expect_s3_class(got$g, "factor")
    expect_s3_class(got$when, "Date")
    expect_type(got$i, "integer")
    expect_identical(column_classes(column_summary(b, response = "y", progress = FALSE)),
                     column_classes(column_summary(stacked[inputs])))
    d <- interaction_design(b, response = "y", progress = FALSE)
    expect_identical(names(d), names(mem_design))
    scr <- screen_interactions(b, response = "y", keep = 5, progress = FALSE)
    expect_identical(names(scr), names(mem_screen))
    expect_equal(as.data.frame(scr)$score, as.data.frame(mem_screen)$score, tolerance = 1e-10)
    f <- tempfile(tmpdir = dir, fileext = ".bin")
    r <- expand_to_file(d, b, f, response = "y", progress = FALSE)
    want <- predict(d, stacked)
    attr(want, "order") <- NULL
    expect_identical(r$x[, ], want)
    expect_identical(r$y, stacked$y)
  }
  # a column selection, in its own order, of a file or a part of one
  expect_named(parquet_blocks(file.path(dir, "groups.parquet"), columns = c("y", "a"), rows = 1)[[2]](),
               c("y", "a"))
  expect_named(parquet_blocks(file.path(dir, "part1.parquet"), columns = c("y", "a"))[[1]](), c("y", "a"))
  skip_if_not_installed("glmnet")
  ref <- cv_interactions(stacked[inputs], stacked$y, foldid = rep(1:3, each = 100), keep = 3)
  for (b in lay$blocks[c("files", "groups")]) {
    blk <- cv_interactions(b, response = "y", foldid = "block", keep = 3, progress = FALSE)
    expect_identical(names(blk$design), names(ref$design))
    expect_lt(max(abs(predict(blk, stacked) - predict(ref, stacked))), 1e-8)
  }
})

test_that("a run's footer is the file's, its row groups moved with their bytes", {
  dir <- scratch_dir()
  set.seed(3)
  x <- data.frame(a = rnorm(50), s = sample(c("p", "q", NA), 50, TRUE),
                  at = as.POSIXct("2020-01-01", tz = "UTC") + 1:50, l = rep(c(TRUE, NA), 25),
                  stringsAsFactors = FALSE)
  for (comp in c("snappy", "gzip", "uncompressed")) {
    f <- file.path(dir, paste0(comp, ".parquet"))
    nanoparquet::write_parquet(x, f, compression = comp,
                               options = nanoparquet::parquet_options(num_rows_per_row_group = 7L))
    foot <- tessary:::parquet_footer(f)
    expect_identical(foot$groups$rows, c(rep(7, 7), 1))
    raw <- readBin(f, "raw", file.size(f))[foot$footer_at + seq_len(foot$footer_length)]
    # all the groups, which start just after the magic, give the footer back
    expect_identical(tessary:::parquet_run_footer(raw, tessary:::parquet_part(foot, seq_len(8))), raw)
    got <- do.call(rbind, lapply(parquet_blocks(f, rows = 10), function(b) b()))
    expect_equal(got, x)
  }
  # a file of no row group is one block of no rows
  e <- file.path(dir, "empty.parquet")
  nanoparquet::write_parquet(x[0, ], e)
  b <- parquet_blocks(e, rows = 1)
  expect_length(b, 1L)
  expect_identical(nrow(b[[1]]()), 0L)
})

test_that("a run leaves out the page indexes and bloom filters other writers add", {
  dir <- scratch_dir()
  f <- file.path(dir, "plain.parquet")
  x <- data.frame(a = as.numeric(1:30), s = rep(c("p", "q", "r"), 10), stringsAsFactors = FALSE)
  nanoparquet::write_parquet(x, f, options = nanoparquet::parquet_options(num_rows_per_row_group = 10L))
  bytes <- readBin(f, "raw", file.size(f))
  foot <- tessary:::parquet_footer(f)
  raw <- bytes[foot$footer_at + seq_len(foot$footer_length)]
  enc <- tessary:::tc_zigzag
  far <- enc(1e9)
  # every column chunk given an offset index and a column index, and its
  # metadata a bloom filter, all pointing past the end of the file
  with_extras <- function(pos) {
    f1 <- tessary:::tc_fields(raw, pos)
    vals <- lapply(seq_along(f1$id), function(k) {
      if (f1$id[k] != 3L) return(tessary:::tc_span(raw, f1$from[k], f1$to[k]))
      md <- tessary:::tc_fields(raw, f1$from[k])
      tessary:::tc_struct(c(md$id, 14L, 15L), c(md$type, 6L, 5L),
                          c(lapply(seq_along(md$id), function(j) tessary:::tc_span(raw, md$from[j], md$to[j])),
                            list(far, enc(100))))
    })
    keep <- f1$id <= 3L
    tessary:::tc_struct(c(f1$id[keep], 4:7, f1$id[!keep]), c(f1$type[keep], 6L, 5L, 6L, 5L, f1$type[!keep]),
                        c(vals[keep], list(far, enc(50), far, enc(50)), vals[!keep]))
  }
  group <- function(pos) tessary:::moved_struct(raw, pos, function(id, from, to) {
    if (id != 1L) return(tessary:::tc_span(raw, from, to))
    lst <- tessary:::tc_list(raw, from)
    at <- lst$first
    out <- list()
    for (k in seq_len(lst$n)) {
      out[[k]] <- with_extras(at)
      at <- tessary:::tc_fields(raw, at)$after
    }
    c(tessary:::tc_list_header(lst$n, 12L), unlist(out))
  })
  top <- foot$top
  vals <- lapply(seq_along(top$id), function(k) {
    if (top$id[k] != 4L) return(tessary:::tc_span(raw, top$from[k], top$to[k]))
    c(tessary:::tc_list_header(nrow(foot$groups), 12L), unlist(lapply(foot$groups$from, group)))
  })
  meta <- tessary:::tc_struct(top$id, top$type, vals)
  g <- file.path(dir, "indexed.parquet")
  writeBin(c(bytes[seq_len(foot$footer_at)], meta, writeBin(length(meta), raw(), size = 4L, endian = "little"),
             charToRaw("PAR1")), g)
  expect_gt(file.size(g), file.size(f))
  got <- do.call(rbind, lapply(parquet_blocks(g, rows = 1), function(b) b()))
  expect_equal(got, x)
  # the run's footer holds none of them
  foot2 <- tessary:::parquet_footer(g)
  raw2 <- readBin(g, "raw", file.size(g))[foot2$footer_at + seq_len(foot2$footer_length)]
  run <- tessary:::parquet_run_footer(raw2, tessary:::parquet_part(foot2, 2))
  fields <- function(r, pos) tessary:::tc_fields(r, pos)
  top2 <- fields(run, 1)
  rg <- fields(run, tessary:::tc_list(run, top2$from[top2$id == 4L])$first)
  ch <- fields(run, tessary:::tc_list(run, rg$from[rg$id == 1L])$first)
  expect_false(any(4:7 %in% ch$id))
  expect_false(any(14:15 %in% fields(run, ch$from[ch$id == 3L])$id))
})

test_that("a damaged footer is an error, never a hang or wrong bytes", {
  dir <- scratch_dir()
  f <- file.path(dir, "a.parquet")
  nanoparquet::write_parquet(data.frame(a = 1:40, b = letters[1:20]), f,
                             options = nanoparquet::parquet_options(num_rows_per_row_group = 9L))
  bytes <- readBin(f, "raw", file.size(f))
  len <- readBin(bytes[length(bytes) - 7:4], "integer", size = 4L, endian = "little")
  foot <- length(bytes) - 8 - len + seq_len(len)
  g <- file.path(dir, "b.parquet")
  set.seed(4)
  for (r in 1:60) {
    bad <- bytes
    at <- sample(foot, sample(1:3, 1))
    bad[at] <- as.raw(sample(0:255, length(at), TRUE))
    if (r %% 10 == 0) bad <- bad[-sample(foot, 1)]
    writeBin(bad, g)
    # either the groups read, each inside the file's data, or an error says why
    res <- tryCatch(tessary:::parquet_footer(g), error = function(e) e)
    if (inherits(res, "error")) next
    expect_true(all(res$groups$lo >= 4 & res$groups$hi <= res$footer_at))
  }
  writeBin(c(bytes[seq_len(length(bytes) - 4)], charToRaw("PARE")), g)
  expect_error(tessary:::parquet_footer(g), "encrypted")
  writeBin(bytes[1:6], g)
  expect_error(tessary:::parquet_footer(g), "too short")
  expect_error(parquet_blocks(f, rows = 0), "'rows' must be NULL or the least number of rows")
})

test_that("what is no Parquet file, or lacks a column, is refused before a block is read", {
  dir <- scratch_dir()
  p <- parquet_parts(dir, n = 20, parts = 2)
  txt <- file.path(dir, "not.parquet")
  writeLines("a,b", txt)
  expect_error(parquet_blocks(c(p$files, txt)), "cannot read '.*not.parquet' as a Parquet file",
               class = "tessary_error_file")
  expect_error(parquet_blocks(p$files, columns = c("a", "zz")), "lacks the columns 'zz'",
               class = "tessary_error_file")
  expect_error(parquet_blocks(file.path(dir, "none.parquet")), "no such file", class = "tessary_error_file")
  expect_error(parquet_blocks(character()), "non-empty character vector")
})
