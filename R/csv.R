# CSV files as row blocks: a list of functions, one per file, each reading
# its file into the data frame read.csv() would give: with data.table's
# fread() where it is installed, else with a reader of the package's own in
# little more memory than that data frame. read.csv() holds each column
# twice at the end of its read (scan() copies every column to its final
# length), which on a worker is the largest thing the block flow holds.
# The base reader counts the rows first, allocates every column once at its
# length, and reads the file a run of rows at a time into those columns.

csv_blocks <- function(files, col_classes = NULL, sep = ",", quote = "\"", dec = ".",
                       na.strings = "NA", guess = 1000L, engine = c("auto", "fread", "base")) {
  engine <- match.arg(engine)
  if (engine == "fread") need("data.table", "csv_blocks(engine = \"fread\")")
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
  # "auto": data.table's reader where the caller has it (a worker without
  # it reads with the base one)
  fast <- engine == "fread" || (engine == "auto" && requireNamespace("data.table", quietly = TRUE))
  lapply(files, function(f) {
    force(f)
    function() csv_read(f, col_classes, sep, quote, dec, na.strings, fast)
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

csv_read <- function(file, col_classes, sep, quote, dec, na.strings, fast = FALSE) {
  # data.table's fread() reads a plain file in one pass, on one thread
  # five times faster than scan() a run at a time (bench/csv.R); compressed
  # files, and any file it reads with a word of warning (a malformed line,
  # text in a column of numbers), go to the base reader, which says what
  # is wrong as it would.
  if (fast && !csv_compressed(file) && requireNamespace("data.table", quietly = TRUE)) {
    got <- csv_fread(file, col_classes, sep, quote, dec, na.strings)
    if (!is.null(got)) return(got)
  }
  csv_scan(file, col_classes, sep, quote, dec, na.strings)
}

# The header's names as read.table() reads them (white space around each
# stripped, made syntactic and unique) and each column's class: of
# `col_classes` by name (a column it does not name is "guess") or in order.
csv_header <- function(con, file, col_classes, sep, quote, fail) {
  header <- tryCatch(scan(con, what = "", sep = sep, quote = quote, nlines = 1L,
                          quiet = TRUE, na.strings = character(), blank.lines.skip = FALSE,
                          strip.white = TRUE),
                     error = fail)
  if (!length(header)) abort("'%s' is empty: a CSV block needs a header line", file, .kind = "file")
  nm <- make.names(header, unique = TRUE)
  cls <- if (is.null(names(col_classes))) {
    if (length(col_classes) != length(nm))
      abort("'%s' has %d columns, 'col_classes' %d", file, length(nm), length(col_classes))
    col_classes
  } else {
    cls <- col_classes[nm]
    cls[is.na(cls)] <- "guess"
    cls
  }
  if (!any(cls != "NULL")) abort("'col_classes' leaves out every column of '%s'", file)
  list(names = nm, classes = unname(cls))
}

# Whether a file is compressed (gzip, bzip2, xz), by its first bytes.
csv_compressed <- function(file) {
  magic <- readBin(file, "raw", 6L)
  xz <- as.raw(c(0xfd, 0x37, 0x7a, 0x58, 0x5a, 0x00))
  (length(magic) >= 2L && identical(magic[1:2], as.raw(c(0x1f, 0x8b)))) ||
    (length(magic) >= 3L && identical(magic[1:3], charToRaw("BZh"))) ||
    (length(magic) == 6L && identical(magic, xz))
}

# A text column read as text, converted as read.csv() converts it;
# integers as doubles (the block functions take every number as one).
csv_convert <- function(v, na.strings, dec) {
  v <- utils::type.convert(v, as.is = TRUE, na.strings = na.strings, dec = dec)
  if (is.integer(v)) as.double(v) else v
}

# A plain file read by fread() with the header's names and classes, as
# the base reader reads it: fields as they stand (no white space
# stripped), doubled quotes in a quoted field made one, short lines filled
# with NA, blank lines skipped. NULL where fread() read it with a warning
# or an error.
csv_fread <- function(file, col_classes, sep, quote, dec, na.strings) {
  con <- file(file, "r")
  # any trouble with the header is the base reader's to say
  h <- tryCatch(csv_header(con, file, col_classes, sep, quote, stop),
                error = function(e) NULL, finally = close(con))
  if (is.null(h)) return(NULL)
  cls <- h$classes
  keep <- cls != "NULL"
  as_fread <- c(numeric = "double", double = "double", integer = "integer", logical = "logical",
                character = "character", factor = "character", guess = "character", "NULL" = "character")
  read <- tryCatch(withCallingHandlers(
    data.table::fread(file, sep = sep, quote = quote, dec = dec, na.strings = na.strings,
                      header = TRUE, col.names = h$names, colClasses = unname(as_fread[cls]),
                      drop = which(!keep), fill = TRUE, blank.lines.skip = TRUE,
                      strip.white = FALSE, data.table = FALSE, nThread = 1L,
                      showProgress = FALSE, logical01 = FALSE, integer64 = "double"),
    warning = function(w) stop(conditionMessage(w), call. = FALSE)),
    error = function(e) NULL)
  if (is.null(read) || ncol(read) != sum(keep)) return(NULL)
  out <- as.list(read)
  names(out) <- h$names[keep]
  kept <- cls[keep]
  for (j in seq_along(out)) {
    # the type fread() was asked for is the column's R type
    want <- as_fread[[kept[j]]]
    v <- out[[j]]
    if (!identical(typeof(v), want)) {
      # a column of no values, or NA throughout, reads as logical
      if (!all(is.na(v))) return(NULL)
      v <- vector(want, length(v))
      v[] <- NA
    }
    # fread() leaves a quoted field's doubled quotes as they stand, and
    # takes a quote never closed as the start of a field that runs on:
    # one that starts with a lone quote is the base reader's to refuse
    if (is.character(v) && nchar(quote) == 1L) {
      qq <- strrep(quote, 2L)
      if (any(startsWith(v, quote) & !startsWith(v, qq), na.rm = TRUE)) return(NULL)
      at <- which(grepl(qq, v, fixed = TRUE))
      if (length(at)) v[at] <- gsub(qq, quote, v[at], fixed = TRUE)
    }
    out[[j]] <- if (kept[j] == "guess") csv_convert(v, na.strings, dec) else v
  }
  structure(out, class = "data.frame", row.names = c(NA_integer_, -nrow(read)))
}

csv_scan <- function(file, col_classes, sep, quote, dec, na.strings) {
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
  h <- csv_header(con, file, col_classes, sep, quote, fail)
  nm <- h$names
  cls <- h$classes
  fields <- length(nm)
  keep <- cls != "NULL"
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
  for (j in guessed) cols[[j]] <- csv_convert(cols[[j]], na.strings, dec)
  names(cols) <- nm[keep]
  structure(cols, class = "data.frame", row.names = c(NA_integer_, -as.integer(at)))
}
