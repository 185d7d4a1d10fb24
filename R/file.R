# Expansion into a file-backed big.matrix, block by block on the future
# workers of the user's plan(): each worker evaluates its block, expands it
# with the design and writes its rows straight into the file.
#
# The rows go into a new file of a name of this call's own, beside the
# result; only when every block is written and synced is it published as
# `file` with its descriptor beside it (publish_result()), so that a call
# that fails, is interrupted or is killed never leaves a file at the
# result's names, and an old result is replaced only by a complete one.

expand_to_file <- function(design, blocks, file, overwrite = FALSE,
                           progress = TRUE, threads = default_threads(), rows = NULL,
                           response = NULL) {
  check_design(design, "design")
  if (!is.list(blocks) || is.data.frame(blocks) || !length(blocks))
    abort("'blocks' must be a non-empty list of row blocks (matrices, data frames or functions returning one)")
  if (!is.character(file) || length(file) != 1L || is.na(file) || !nzchar(file))
    abort("'file' must be one file name")
  as_flag(overwrite, "overwrite")
  as_flag(progress, "progress")
  # given, the threads of every block's expansion; else a worker's own
  # share of cores (block_threads())
  threads <- if (!missing(threads)) as_threads(threads)
  need("bigmemory", "expand_to_file()")
  need("future", "expand_to_file()")
  file <- normalizePath(file, mustWork = FALSE)
  dir <- dirname(file)
  if (!dir.exists(dir)) abort("the directory of 'file' does not exist: %s", dir, .kind = "file")
  desc <- paste0(file, ".desc")
  if (nchar(basename(desc), type = "bytes") > 255L)
    abort("the descriptor's name, '%s', is longer than the 255 bytes a file name may have: give 'file' a shorter name",
          basename(desc), .kind = "file")
  if (file.access(dir, 2L) != 0L)
    abort("the directory of 'file' is not writable: %s", dir, .kind = "file")
  remove_abandoned(dir)
  there <- file.exists(c(file, desc))
  if (any(there) && !overwrite)
    abort("%s already %s: give overwrite = TRUE to replace %s", some(c(file, desc)[there]),
          if (sum(there) > 1L) "exist" else "exists", if (sum(there) > 1L) "them" else "it",
          .kind = "file")

  if (!is.null(response)) {
    split_response(matrix(0, 0, 1, dimnames = list(NULL, response)), response)  # checks the name
    if (response %in% .subset2(design, "inputs"))
      abort("the response '%s' is one of the design's inputs", response)
  }
  # rows per block: from a summary of the blocks, or counted where the block
  # is (a function runs on a worker)
  counted <- is.null(rows)
  p <- block_progress(length(blocks) * (if (counted) 2 else 1), progress)
  first <- if (counted) first_pass(block_rows(blocks, p))
           else first_pass(given_rows(rows, length(blocks)), if (is_summary(rows)) rows)
  rows <- first$rows
  N <- sum(rows)
  T <- length(design)
  if (N < 1 || T < 1)
    abort("the result would have %.0f rows and %d columns: a big.matrix needs at least one of each", N, T)
  part <- file.path(dir, own_name("part"))
  id <- tryCatch(native("createFile", part, as.double(N) * T * 8),
                 error = function(e) abort("cannot write the result in %s: %s", dir,
                                           conditionMessage(e), .kind = "file"))
  done <- FALSE
  on.exit(if (!done) unlink(part), add = TRUE)
  args <- list(design = design, file = part, identity = id, N = N,
               offsets = c(0, cumsum(rows)), rows = rows, threads = threads,
               first = first, counted = counted, response = response)
  ys <- run_blocks(blocks, file_block, args, revoke = function() unlink(part), progress = p)
  native("syncFile", part)
  file_step("rows")
  description <- list(
    sharedType = "FileBacked", filename = basename(file),
    dirname = paste0(dir, .Platform$file.sep), totalRows = N, totalCols = as.double(T),
    rowOffset = c(0, N), colOffset = c(0, as.double(T)), nrow = N, ncol = as.double(T),
    rowNames = NULL, colNames = names(design), type = "double", separated = FALSE)
  publish_result(part, description, file, desc, overwrite)
  done <- TRUE
  big <- bigmemory::attach.big.matrix(desc)
  file_result(big, if (!is.null(response)) unlist(ys, use.names = FALSE))
}

# The result, with or without a response: the file-backed matrix as `x`
# and the response (or NULL) as `y`, as a fitter takes them
# (biglasso(r$x, r$y)). A caller that indexes the result as the matrix
# it once was is served the matrix's rows, with a message once per session.
file_result <- function(x, y) structure(list(x = x, y = y), class = "tessary_file")

`[.tessary_file` <- function(x, ...) {
  if (is.null(getOption("tessary.file.indexed"))) {
    options(tessary.file.indexed = TRUE)
    inform("expand_to_file() returns list(x, y): index its matrix as r$x[...]")
  }
  .subset2(x, "x")[...]
}

dim.tessary_file <- function(x) dim(.subset2(x, "x"))

print.tessary_file <- function(x, ...) {
  d <- dim(.subset2(x, "x"))
  cat(sprintf("<tessary_file> a file-backed big.matrix of %.0f rows and %.0f columns in $x (%s)\n",
              d[1], d[2], bigmemory::describe(.subset2(x, "x"))@description$filename))
  if (is.null(.subset2(x, "y"))) cat("no response ($y is NULL)\n")
  else cat(sprintf("the response, %.0f values in block order, in $y\n", length(.subset2(x, "y"))))
  invisible(x)
}

# Rows per block from a summary of the blocks (or a vector of counts).
given_rows <- function(rows, K) {
  r <- if (is_summary(rows)) rows$block_rows else rows
  if (!is.numeric(r) || anyNA(r) || any(r < 0) || any(r != round(r)))
    abort("'rows' must be a summary of the blocks, from column_summary() or c() of theirs, or their row counts")
  if (length(r) != K)
    abort("'rows' gives the row counts of %d blocks, but there are %d", length(r), K)
  as.double(r)
}

# On a worker: one block's expansion written into its rows of the file.
file_block <- function(block, k, args) {
  design <- args$design
  y <- NULL
  if (!is.null(args$response)) {
    split <- split_response(block, args$response, "the block")
    block <- split$x
    y <- split$y
  }
  check_pass(block, k, args$first,
             if (args$counted) "it had when the rows were counted" else "that 'rows' gives it")
  r <- design_rows(design, block, "the block")
  x <- r$x
  at <- r$at
  if (is_sparse(x)) x <- as.matrix(x)
  what <- sprintf("block %d", k)
  warn_new_values(design, x, at, what)
  t <- .subset2(design, "terms")
  native("expandTermsToFile", x, at[t$i], at[t$j], at[t$k], args$file, args$identity,
         as.double(args$N), as.double(args$offsets[k]), block_threads(args))
  y
}

# Names of this call's own files in the result's directory: the host and
# process that write them, so that a later call can tell abandoned ones,
# and a suffix of the time and a count, drawn from no random stream (the
# user's stays as it was).
own_name <- function(kind) {
  names_made$count <- names_made$count + 1
  ms <- floor(as.double(Sys.time()) * 1000) %% 36^7
  sprintf("tessary-%s-%d-%s%s.%s", this_host(), Sys.getpid(), base36(ms, 7L),
          base36(names_made$count %% 36^3, 3L), kind)
}

names_made <- new.env(parent = emptyenv())
names_made$count <- 0

# A whole number below 36^width in `width` digits of 0-9 and a-z.
base36 <- function(v, width) {
  digits <- character(width)
  for (k in width:1) {
    digits[k] <- c(0:9, letters)[v %% 36 + 1]
    v <- v %/% 36
  }
  paste(digits, collapse = "")
}

this_host <- function() gsub("[^A-Za-z0-9_.]", "_", Sys.info()[["nodename"]])

# Whether each of these names of own_name() belongs to a process of this
# host that no longer runs (this process runs).
abandoned <- function(names) {
  m <- regmatches(names, regexec("^tessary-(.*)-([0-9]+)-[a-z0-9]{10}[.]", names))
  vapply(m, function(v) {
    if (length(v) < 3L || !identical(v[2], this_host())) return(FALSE)
    pid <- as.integer(v[3])
    !is.na(pid) && pid != Sys.getpid() && !process_alive(pid)
  }, logical(1))
}

# The files of writers of this host that no longer run (killed before they
# could clean up): partial rows and descriptors, and old rows that no
# descriptor in the directory names any more.
remove_abandoned <- function(dir) {
  own <- list.files(dir, pattern = "^tessary-.*-[0-9]+-[a-z0-9]{10}[.](part|part[.]desc|part[.]json|part[.]lock|part[.]link|old|rows|link)$")
  if (!length(own)) return(invisible())
  gone <- abandoned(own)
  # rows a descriptor names are a result's; ones no descriptor names any
  # more, and this process's own (no call of this process is publishing)
  old <- grepl("[.](old|rows)$", own)
  gone[old] <- gone[old] | grepl(sprintf("^tessary-%s-%d-", this_host(), Sys.getpid()), own[old])
  if (any(gone & old)) {
    named <- unlist(lapply(list.files(dir, pattern = "[.]desc$", full.names = TRUE),
                           descriptor_file))
    gone[old & own %in% named] <- FALSE
  }
  unlink(file.path(dir, own[gone]))
  invisible()
}

process_alive <- function(pid) isTRUE(tools::pskill(pid, 0L))

# A descriptor written under a name of this call's own and read back, so
# that a full disk is an error here and never a short descriptor in place.
write_descriptor <- function(description, path) {
  descriptor <- methods::new("big.matrix.descriptor", description = description)
  ok <- tryCatch({
    dput(descriptor, path)
    native("syncFile", path)
    d <- dget(path)
    identical(d@description, descriptor@description)
  }, error = function(e) FALSE, warning = function(w) FALSE)
  if (!ok) abort("cannot write the descriptor of the result in %s (is the disk full?)", dirname(path), .kind = "file")
  file_step("descriptor")
}

# The complete rows `part` and the descriptor of `description` published
# at the result's names, `file` and `desc`.
#
# With overwrite = FALSE both are made only where no file is: as hard
# links, of which at most one writer makes each, or (a file system
# without them) renamed under the publishing lock. The descriptor names
# `file`.
#
# With overwrite = TRUE the rows keep a name of their own, which the new
# descriptor names, and `file` becomes a hard link to them. A reader
# opens the rows its descriptor names after reading it, and an old
# descriptor never names rows a later writer put in place, so a reader
# attaching the descriptor at any moment finds the old complete pair or
# the new one, however long it takes between the two. The old rows are
# removed a moment after the new descriptor is in place. An old
# descriptor that names `file` itself (a result made without overwrite)
# is first pointed at a name of its own of the old rows, and the rows are
# replaced only a moment later, once a reader that read it before has
# opened them. One replacing writer at a time: two would pair one's
# descriptor with the other's rows between their renames. Without hard
# links the rows are renamed over `file`, and a reader that opens them
# just as a writer renames may find the new rows under the old
# descriptor.
publish_result <- function(part, description, file, desc, overwrite) {
  dir <- dirname(file)
  desc_part <- paste0(part, ".desc")
  side_part <- paste0(part, ".json")
  side <- paste0(file, ".json")
  on.exit(unlink(c(desc_part, side_part)), add = TRUE)
  if (!overwrite) {
    probe <- paste0(part, ".link")
    linked <- hard_link(part, probe)
    unlink(probe)
    write_descriptor(description, desc_part)
    write_sidecar(description, side_part)
    release <- if (!linked) take_lock(paste0(file, ".lock"))
    on.exit(if (!is.null(release)) release(), add = TRUE)
    if (!place_new(part, file, linked))
      abort("%s already exists: give overwrite = TRUE to replace it", some(file), .kind = "file")
    if (!place_new(desc_part, desc, linked)) {
      unlink(file)
      abort("%s already exists: give overwrite = TRUE to replace it", some(desc), .kind = "file")
    }
    file.rename(side_part, side)
    file_step("published")
    unlink(part)
    native("syncFile", dir)
    return(invisible())
  }
  # the rows under their own name, and a second name of them to rename
  # over `file`; without hard links the rows go to `file` themselves
  rows <- file.path(dir, own_name("rows"))
  link <- file.path(dir, own_name("link"))
  done <- FALSE
  on.exit(if (!done) unlink(c(rows, link)), add = TRUE)
  if (!file.rename(part, rows)) abort("cannot rename the result's rows in %s", dir, .kind = "file")
  linked <- hard_link(rows, link)
  description$filename <- basename(if (linked) rows else file)
  write_descriptor(description, desc_part)
  write_sidecar(description, side_part)
  release <- take_lock(paste0(file, ".lock"))
  on.exit(release(), add = TRUE)
  old <- NULL
  named <- if (file.exists(desc)) descriptor_file(desc)
  if (identical(named, basename(file)) && file.exists(file) && linked) {
    # a descriptor of `file` itself: pointed at a name of the old rows of
    # their own, before `file` is replaced
    old <- file.path(dir, own_name("old"))
    if (!hard_link(file, old)) old <- NULL
    else {
      tmp <- paste0(old, ".desc")
      text <- readLines(desc, warn = FALSE)
      at <- filename_at(text)
      text[at] <- sub('"[^"]*"', sprintf('"%s"', basename(old)), text[at])
      ok <- tryCatch({
        writeLines(text, tmp)
        identical(descriptor_file(tmp), basename(old))
      }, error = function(e) FALSE, warning = function(w) FALSE)
      if (!ok || !file.rename(tmp, desc)) {
        unlink(c(old, tmp))
        abort("cannot replace %s", desc, .kind = "file")
      }
      # a reader that read the old descriptor an instant ago opens `file`
      Sys.sleep(reader_grace)
    }
  } else if (!is.null(named) && grepl("^tessary-.*[.](old|rows)$", named) &&
             named != basename(rows)) {
    old <- file.path(dir, named)
  }
  file_step("old moved")
  if (!file.rename(if (linked) link else rows, file))
    abort("cannot move the result into place as %s", file, .kind = "file")
  file_step("rows moved")
  if (!file.rename(desc_part, desc)) abort("cannot move the descriptor into place as %s", desc, .kind = "file")
  file.rename(side_part, side)
  done <- TRUE
  file_step("published")
  native("syncFile", dir)
  release()
  release <- function() NULL
  if (!is.null(old)) {
    # a reader that read the old descriptor an instant ago opens the old rows
    Sys.sleep(reader_grace)
    unlink(old)
  }
  invisible()
}

# The result for readers in other languages: a JSON file beside the
# descriptor with the rows' file (as the descriptor names it, in the same
# directory), its shape, layout, element type and byte order, and the
# column names. NumPy reads it with
#   meta = json.load(open("r.bin.json"))
#   x = numpy.memmap(os.path.join(os.path.dirname("r.bin"), meta["file"]),
#                    dtype=meta["dtype"], mode="r", shape=(meta["rows"], meta["columns"]), order="F")
write_sidecar <- function(description, path) {
  names <- description$colNames
  text <- c("{",
            '  "format": "tessary column-major doubles",',
            '  "version": 1,',
            sprintf('  "file": %s,', json_string(description$filename)),
            sprintf('  "rows": %.0f,', description$nrow),
            sprintf('  "columns": %.0f,', description$ncol),
            sprintf('  "dtype": "%sf8",', if (.Platform$endian == "little") "<" else ">"),
            sprintf('  "byte_order": "%s",', .Platform$endian),
            '  "order": "F",',
            sprintf('  "names": [%s]', paste(json_string(names), collapse = ", ")),
            "}")
  ok <- tryCatch({
    con <- file(path, "wb")
    writeLines(enc2utf8(text), con, useBytes = TRUE)
    close(con)
    native("syncFile", path)
    TRUE
  }, error = function(e) FALSE, warning = function(w) FALSE)
  if (!ok) abort("cannot write the result's JSON description in %s (is the disk full?)", dirname(path),
                 .kind = "file")
}

# Strings as JSON strings: quotes, backslashes and control characters
# escaped, other characters as UTF-8.
json_string <- function(v) {
  v <- enc2utf8(as.character(v))
  v <- gsub("\\", "\\\\", v, fixed = TRUE, useBytes = TRUE)
  v <- gsub('"', '\\"', v, fixed = TRUE, useBytes = TRUE)
  for (k in 1:31)
    v <- gsub(rawToChar(as.raw(k)), sprintf("\\u%04x", k), v, fixed = TRUE, useBytes = TRUE)
  paste0('"', v, '"')
}

# A hard link `to` of `from`; FALSE where one is at `to` or the file
# system makes none.
hard_link <- function(from, to) isTRUE(suppressWarnings(file.link(from, to)))

# How long old rows stay after a descriptor stops naming them, for a
# reader that read it an instant before.
reader_grace <- 0.2

# The publishing lock of a result: a directory at `path`, which at most
# one process makes (mkdir is atomic on every file system), holding its
# owner's name; a lock whose process no longer runs on this host is taken
# over. Waits up to `wait` seconds; returns the function that lets it go.
take_lock <- function(path, wait = 600) {
  owner <- own_name("lock")
  start <- Sys.time()
  waited <- FALSE
  repeat {
    if (dir.create(path, showWarnings = FALSE)) {
      writeLines(owner, file.path(path, "owner"))
      break
    }
    holder <- tryCatch(readLines(file.path(path, "owner"), warn = FALSE)[1],
                       error = function(e) NA, warning = function(w) NA)
    if (!dir.exists(path)) next
    if (!is.na(holder) && abandoned(holder))
      unlink(path, recursive = TRUE)   # its writer was killed
    else if (as.double(difftime(Sys.time(), start, units = "secs")) > wait)
      abort("another call has been replacing %s for more than %.0f seconds: remove the directory %s if none runs",
            sub("[.]lock$", "", path), wait, path, .kind = "file")
    else {
      if (!waited) file_step("lock held")
      waited <- TRUE
      Sys.sleep(0.05)
    }
  }
  function() unlink(path, recursive = TRUE)
}

# `from` placed at `to` where no file is; FALSE when one is there: a hard
# link (`linked`), else a rename under the caller's lock.
place_new <- function(from, to, linked) {
  if (linked) return(hard_link(from, to))
  if (file.exists(to)) return(FALSE)
  file_step("checked")
  isTRUE(file.rename(from, to))
}

# The rows' file a descriptor names, read from its text (never evaluated:
# a descriptor is R code); NULL for a file that names none.
descriptor_file <- function(path) {
  text <- tryCatch(readLines(path, warn = FALSE), error = function(e) character(),
                   warning = function(w) character())
  at <- filename_at(text)
  if (!length(at)) return(NULL)
  sub('^.*filename = "([^"]*)".*$', "\\1", text[at])
}

filename_at <- function(text) utils::head(grep('filename = "[^"]*"', text), 1L)

# For tests: options(tessary.file_step = function(step) ...) is called as a
# file expansion reaches each step of writing its result.
file_step <- function(step) {
  f <- getOption("tessary.file_step")
  if (is.function(f)) f(step)
  invisible()
}
