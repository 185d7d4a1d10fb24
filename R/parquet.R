# Parquet files as row blocks (nanoparquet, a suggested package that needs
# no system library): a list of functions, one per file, each reading its
# file into a data frame with its columns' types as written (factors,
# dates, integers, text), for a worker to read its own file. nanoparquet
# reads a file whole (its exported reader reads no single row group), so
# that a file is one block: a data set written as many files (a
# partitioned one) is as many blocks.

parquet_blocks <- function(files, columns = NULL) {
  need("nanoparquet", "parquet_blocks()")
  if (!is.character(files) || !length(files) || anyNA(files))
    abort("'files' must be a non-empty character vector of file names")
  missing_files <- files[!file.exists(files)]
  if (length(missing_files)) abort("no such file: %s", some(missing_files), .kind = "file")
  if (!is.null(columns) && (!is.character(columns) || !length(columns) || anyNA(columns)))
    abort("'columns' must be NULL or the names of the columns to read")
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
  lapply(files, function(f) {
    force(f)
    function() parquet_read(f, columns)
  })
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
