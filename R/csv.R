# CSV files as row blocks: a list of functions, one per file, each reading
# its file into the data frame read.csv() would give, in little more memory
# than that data frame. read.csv() holds each column twice at the end of its
# read (scan() copies every column to its final length), which on a worker
# is the largest thing the block flow holds. Here the rows are counted
# first, every column is allocated once at its length, and the file is read
# a run of rows at a time into those columns.

csv_blocks <- function(files, col_classes = NULL, sep = ",", quote = "\"", dec = ".",
                       na.strings = "NA", guess = 1000L) {
  if (!is.character(files) || !length(files) || anyNA(files))
    abort("'files' must be a non-empty character vector of file names")
  missing_files <- files[!file.exists(files)]
  if (length(missing_files)) abort("no such file: %s", some(missing_files), .kind = "file")
  # a worker may run in another directory (a scheduler's job does)
  files <- normalizePath(files)
  if (!is.numeric(guess) || length(guess) != 1L || is.na(guess) || guess < 1)
    abort("'guess' must be a positive number of rows")
  for (a in c("sep", "quote", "dec"))
    if (!is.character(get(a)) || length(get(a)) != 1L || is.na(get(a)))
      abort("'%s' must be a single string", a)
  if (nchar(sep) != 1L) abort("'sep' must be a single character")
  if (!is.character(na.strings) || anyNA(na.strings))
    abort("'na.strings' must be a character vector")
  if (is.null(col_classes)) {
    col_classes <- csv_guess(files, sep, quote, dec, na.strings, as.integer(guess))
  } else {
    if (!is.character(col_classes) || !length(col_classes) || anyNA(col_classes))
      abort("'col_classes' must be a character vector of column classes")
    bad <- setdiff(col_classes, names(csv_what))
    if (length(bad))
      abort("'col_classes' holds %s: a column's class is one of %s", some(bad),
            paste0("'", names(csv_what), "'", collapse = ", "))
  }
  lapply(files, function(f) {
    force(f)
    function() csv_read(f, col_classes, sep, quote, dec, na.strings)
  })
}

# what scan() reads a column of each class as; "factor" is read as text,
# whose levels the block flow learns from all blocks, and "guess" (a column
# NA throughout the rows the classes were guessed from, or quoted) as text
# converted per file as read.csv() converts it, numbers as doubles
csv_what <- list(numeric = double(), double = double(), integer = integer(),
                 logical = logical(), character = character(), factor = character(),
                 guess = character(), "NULL" = NULL)

# The classes of the files' columns, from their first `rows` rows, by
# name: of the first file that has rows, and of the next ones while fewer
# rows than that were seen or a column was NA throughout them (a file of
# a header only, or of a few rows, says nothing of its columns). A column
# whose fields are quoted is read as text and converted per file, as
# read.csv() reads it: scan() reads no quoted field as a number, and
# write.csv() quotes a factor whose levels are numbers.
csv_guess <- function(files, sep, quote, dec, na.strings, rows) {
  cls <- character()
  seen <- 0
  for (file in files) {
    head <- tryCatch(
      utils::read.table(file, header = TRUE, sep = sep, quote = quote, dec = dec,
                        na.strings = na.strings, nrows = rows, comment.char = "",
                        fill = TRUE, stringsAsFactors = FALSE),
      error = function(e) abort("cannot read '%s': %s", file, conditionMessage(e), .kind = "file"))
    if (!length(cls)) cls <- stats::setNames(rep("guess", ncol(head)), names(head))
    if (!nrow(head)) next
    quoted <- csv_quoted(file, sep, quote, rows, ncol(head))
    these <- vapply(head, function(v) {
      if (is.numeric(v)) "numeric"
      else if (is.logical(v)) if (all(is.na(v))) "guess" else "logical"
      else "character"
    }, character(1))
    these[quoted & these != "character"] <- "guess"
    open <- names(these) %in% names(cls)[cls == "guess"] | !names(these) %in% names(cls)
    cls[names(these)[open]] <- these[open]
    seen <- seen + nrow(head)
    if (seen >= rows && !any(cls == "guess")) break
  }
  cls
}

# Which of a file's `p` columns have a quoted field in its first rows:
# read from the lines whose fields split at `sep` as the quotes split them
# (a field holding `sep` or a line break within quotes shifts the rest).
csv_quoted <- function(file, sep, quote, rows, p) {
  lines <- readLines(file, n = rows + 1L, warn = FALSE)[-1]
  lines <- lines[nzchar(lines)]
  if (!length(lines) || !nzchar(quote)) return(logical(p))
  tc <- textConnection(lines)
  on.exit(close(tc))
  counts <- suppressWarnings(utils::count.fields(tc, sep = sep, quote = quote, comment.char = "",
                                                 blank.lines.skip = FALSE))
  raw <- strsplit(lines, sep, fixed = TRUE)
  ok <- !is.na(counts) & lengths(raw) == counts & counts == p
  if (!any(ok)) return(logical(p))
  fields <- matrix(unlist(raw[ok]), ncol = p, byrow = TRUE)
  marks <- strsplit(quote, "")[[1]]
  apply(fields, 2, function(v) any(substr(v, 1L, 1L) %in% marks))
}

# The number of lines of a file (a last line without its newline
# counted), read a megabyte at a time; a gzip file cut short or damaged is
# refused (R's connections read it as far as it goes, without a word).
# Files compressed otherwise are counted through gzfile(), which reads
# them.
csv_lines <- function(file) {
  magic <- readBin(file, "raw", 6L)
  if (length(magic) >= 3L && (identical(magic[1:3], charToRaw("BZh")) ||
                              identical(magic[1:min(6L, length(magic))],
                                        as.raw(c(0xfd, 0x37, 0x7a, 0x58, 0x5a, 0x00))[seq_len(min(6L, length(magic)))])))
    return(csv_lines_connection(file))
  got <- native("csvLines", file)
  if (!is.null(got$error))
    abort("'%s' ends before its data do (%s): the file is cut short or damaged", file, got$error,
          .kind = "file")
  got$lines
}

csv_lines_connection <- function(file) {
  con <- gzfile(file, "rb")
  on.exit(close(con))
  n <- 0
  last <- as.raw(10L)
  repeat {
    r <- readBin(con, "raw", 2^20)
    if (!length(r)) break
    n <- n + sum(r == as.raw(10L))
    last <- r[length(r)]
    rm(r)
    collect_young()
  }
  n + (last != as.raw(10L))
}

# Why a file cannot be read as a table of the header's fields, from its
# lines' field counts: a line of more fields than the header (read.csv()
# would make up rows of them) or a quote that is never closed; NULL if
# neither.
# A record's count stands at its last line (NA at the lines before it);
# a quote never closed makes one record of the rest of the file, counted
# one line past its end.
csv_malformed <- function(file, sep, quote, p, lines) {
  counts <- tryCatch(suppressWarnings(utils::count.fields(file, sep = sep, quote = quote,
                                                          comment.char = "",
                                                          blank.lines.skip = FALSE)),
                     error = function(e) NULL)
  if (is.null(counts)) return(NULL)
  if (length(counts) > lines) {
    done <- which(!is.na(counts[-length(counts)]))
    return(sprintf("the quote opened on line %d is never closed",
                   if (length(done)) max(done) + 1L else 1L))
  }
  long <- which(!is.na(counts) & counts > p)
  if (length(long))
    return(sprintf("line %d has %d fields, but the header %d", long[1], counts[long[1]], p))
  NULL
}

csv_read <- function(file, col_classes, sep, quote, dec, na.strings) {
  lines <- csv_lines(file)
  con <- file(file, "r")
  on.exit(close(con))
  fields <- NA
  malformed <- function() {
    why <- csv_malformed(file, sep, quote, fields, lines)
    if (!is.null(why)) abort("cannot read '%s': %s", file, why, .kind = "file")
  }
  fail <- function(e) {
    if (!is.na(fields)) malformed()
    abort("cannot read '%s': %s%s", file, conditionMessage(e),
          if (grepl("expected", conditionMessage(e)))
            "; give its columns' classes in 'col_classes'" else "",
          .kind = "file")
  }
  # the header's names as read.table() reads them, white space around
  # each stripped
  header <- tryCatch(scan(con, what = "", sep = sep, quote = quote, nlines = 1L,
                          quiet = TRUE, na.strings = character(), blank.lines.skip = FALSE,
                          strip.white = TRUE),
                     error = fail)
  if (!length(header)) abort("'%s' is empty: a CSV block needs a header line", file, .kind = "file")
  nm <- make.names(header, unique = TRUE)
  fields <- length(nm)
  cls <- if (is.null(names(col_classes))) {
    if (length(col_classes) != length(nm))
      abort("'%s' has %d columns, 'col_classes' %d", file, length(nm), length(col_classes))
    col_classes
  } else {
    cls <- col_classes[nm]
    cls[is.na(cls)] <- "guess"
    cls
  }
  keep <- cls != "NULL"
  if (!any(keep)) abort("'col_classes' leaves out every column of '%s'", file)
  # one more field after the header's: a line that has it has too many
  what <- c(csv_what[cls], list(.overflow = double()))
  # a record takes a line or more, so the lines less the header's are room
  # for every record; what blank lines and quoted line breaks leave over is
  # cut at the end
  n <- max(lines - 1, 0)
  cols <- lapply(what[c(keep, FALSE)], function(w) vector(typeof(w), n))
  at <- 0
  run <- max(16L, as.integer(2^18 / sum(keep)))
  # a quote that is never closed takes the rest of the file into a field
  open_quote <- FALSE
  repeat {
    piece <- tryCatch(withCallingHandlers(
      scan(con, what = what, sep = sep, quote = quote, dec = dec,
           na.strings = na.strings, nmax = run, quiet = TRUE,
           fill = TRUE, multi.line = FALSE),
      warning = function(w) if (grepl("EOF within quoted string", conditionMessage(w))) {
        open_quote <<- TRUE
        invokeRestart("muffleWarning")
      }), error = fail)
    if (open_quote || any(!is.na(piece$.overflow))) {
      malformed()
      abort("cannot read '%s': a line has more fields than the header, or a quote is never closed",
            file, .kind = "file")
    }
    piece <- piece[c(keep, FALSE)]
    m <- length(piece[[1L]])
    if (!m) break
    i <- at + seq_len(m)
    for (j in seq_along(cols)) cols[[j]][i] <- piece[[j]]
    at <- at + m
    rm(piece, i)
    # the run's copies are young: collected now, they do not pile up to R's
    # next collection beside the block
    collect_young()
  }
  if (at < n) for (j in seq_along(cols)) cols[[j]] <- cols[[j]][seq_len(at)]
  guessed <- which(cls[keep] == "guess")
  for (j in guessed) {
    cols[[j]] <- utils::type.convert(cols[[j]], as.is = TRUE, na.strings = na.strings, dec = dec)
    if (is.integer(cols[[j]])) cols[[j]] <- as.double(cols[[j]])
  }
  names(cols) <- nm[keep]
  structure(cols, class = "data.frame", row.names = c(NA_integer_, -as.integer(at)))
}
