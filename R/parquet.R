# Parquet files as row blocks (nanoparquet, a suggested package that needs
# no system library): a list of functions, each reading its rows into a
# data frame with its columns' types as written (factors, dates, integers,
# text), for a worker to read its own rows. A block is a file, or a run of
# a file's row groups: nanoparquet's exported reader reads a file whole,
# so a run is read as a file of its own, made of the run's bytes and a
# footer that lists its row groups alone (parquet_footer.R).

parquet_blocks <- function(files, columns = NULL, rows = NULL) {
  need("nanoparquet", "parquet_blocks()")
  if (!is.character(files) || !length(files) || anyNA(files))
    abort("'files' must be a non-empty character vector of file names")
  missing_files <- files[!file.exists(files)]
  if (length(missing_files)) abort("no such file: %s", some(missing_files), .kind = "file")
  if (!is.null(columns) && (!is.character(columns) || !length(columns) || anyNA(columns)))
    abort("'columns' must be NULL or the names of the columns to read")
  if (!is.null(rows) && !(is.numeric(rows) && length(rows) == 1L && !is.na(rows) && rows >= 1))
    abort("'rows' must be NULL or the least number of rows of a block, at least 1")
  # a worker may run in another directory (a scheduler's job does)
  files <- normalizePath(files)
  # every file's schema, read from its footer now: a file that is no
  # Parquet file, or lacks a column asked for, is refused before any block
  # is read
  for (f in files) {
    schema <- tryCatch(nanoparquet::read_parquet_schema(f),
                       error = function(e) abort("cannot read '%s' as a Parquet file: %s", f,
                                                 conditionMessage(e), .kind = "file"))
    have <- schema$name[-1L]
    lacks <- setdiff(columns, have)
    if (length(lacks)) abort("'%s' lacks the columns %s", f, some(lacks), .kind = "file")
  }
  if (is.null(rows)) return(lapply(files, parquet_file_block, columns))
  unlist(lapply(files, function(f) {
    foot <- tryCatch(parquet_footer(f),
                     error = function(e) abort("cannot read the row groups of '%s': %s", f,
                                               conditionMessage(e), .kind = "file"))
    # a file of no row group is a block of no rows
    if (!nrow(foot$groups)) return(list(parquet_file_block(f, columns)))
    lapply(parquet_runs(foot$groups$rows, rows), function(run)
      parquet_part_block(f, parquet_part(foot, run), columns))
  }), recursive = FALSE)
}

# A block of a whole file, and of a part of one (made here, so that a block
# sent to a worker carries only what it reads).
parquet_file_block <- function(f, columns) {
  force(columns)
  function() parquet_read(f, columns)
}

parquet_part_block <- function(f, part, columns) {
  force(part)
  force(columns)
  function() parquet_read_part(f, part, columns)
}

# The runs of consecutive row groups, each the fewest that hold at least
# `rows` rows (the last may hold fewer), as lists of the groups' numbers.
parquet_runs <- function(counts, rows) {
  run <- integer(length(counts))
  k <- 1L
  held <- 0
  for (g in seq_along(counts)) {
    run[g] <- k
    held <- held + counts[g]
    if (held >= rows && g < length(counts)) {
      k <- k + 1L
      held <- 0
    }
  }
  unname(split(seq_along(counts), run))
}

# A run of row groups read as a file of its own, a temporary one.
parquet_read_part <- function(file, part, columns) {
  tmp <- tempfile(fileext = ".parquet")
  on.exit(unlink(tmp))
  parquet_write_part(file, part, tmp)
  parquet_read(tmp, columns)
}

# The run's file: the magic, the run's bytes (copied a piece at a time, so
# that no more than a piece is held beside what the reader makes), a
# footer of the run's row groups, its length and the magic.
parquet_write_part <- function(file, part, tmp) {
  out <- file(tmp, "wb")
  on.exit(close(out))
  inp <- file(file, "rb")
  on.exit(close(inp), add = TRUE)
  cut <- function() abort("'%s' is shorter than when its blocks were made", file, .kind = "file")
  writeBin(parquet_magic, out)
  seek(inp, part$from)
  left <- part$to - part$from
  while (left > 0) {
    n <- min(left, 2^23)
    bytes <- readBin(inp, "raw", n)
    if (length(bytes) != n) cut()
    writeBin(bytes, out)
    left <- left - n
  }
  seek(inp, part$footer_at)
  foot <- readBin(inp, "raw", part$footer_length)
  if (length(foot) != part$footer_length) cut()
  meta <- parquet_run_footer(foot, part)
  writeBin(meta, out)
  writeBin(length(meta), out, size = 4L, endian = "little")
  writeBin(parquet_magic, out)
}

# One file as a plain data frame, its columns in the file's order (or that
# of `columns`).
parquet_read <- function(file, columns) {
  d <- nanoparquet::read_parquet(file, col_select = columns,
                                 options = nanoparquet::parquet_options(class = "data.frame"))
  d <- as.data.frame(d, stringsAsFactors = FALSE)
  rownames(d) <- NULL
  d
}
