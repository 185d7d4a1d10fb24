# Expansion into a file-backed big.matrix, block by block on the future
# workers of the user's plan(): each worker evaluates its block, expands it
# with the design and writes its rows straight into the file.
#
# The rows go into a new file of a name of this call's own, beside the
# result; only when every block is written and synced is it renamed to
# `file` and its descriptor written beside it (the descriptor last), so
# that a call that fails, is interrupted or is killed never leaves a file
# at the result's names, and an old result is replaced only by a complete
# one.

expand_to_file <- function(design, blocks, file, overwrite = FALSE,
                           progress = interactive(), threads = 1L, rows = NULL,
                           response = NULL) {
  check_design(design, "design")
  if (!is.list(blocks) || is.data.frame(blocks) || !length(blocks))
    abort("'blocks' must be a non-empty list of row blocks (matrices, data frames or functions returning one)")
  if (!is.character(file) || length(file) != 1L || is.na(file) || !nzchar(file))
    abort("'file' must be one file name")
  as_flag(overwrite, "overwrite")
  as_flag(progress, "progress")
  threads <- as_threads(threads)
  need("bigmemory", "expand_to_file()")
  need("future", "expand_to_file()")
  if (progress) need("progressr", "expand_to_file(progress = TRUE)")
  file <- normalizePath(file, mustWork = FALSE)
  dir <- dirname(file)
  if (!dir.exists(dir)) abort("the directory of 'file' does not exist: %s", dir)
  desc <- paste0(file, ".desc")
  if (nchar(basename(desc), type = "bytes") > 255L)
    abort("the descriptor's name, '%s', is longer than the 255 bytes a file name may have: give 'file' a shorter name",
          basename(desc))
  if (file.access(dir, 2L) != 0L)
    abort("the directory of 'file' is not writable: %s", dir)
  there <- file.exists(c(file, desc))
  if (any(there) && !overwrite)
    abort("%s already %s: give overwrite = TRUE to replace %s", some(c(file, desc)[there]),
          if (sum(there) > 1L) "exist" else "exists", if (sum(there) > 1L) "them" else "it")

  if (!is.null(response)) {
    split_response(matrix(0, 0, 1, dimnames = list(NULL, response)), response)  # checks the name
    if (response %in% .subset2(design, "inputs"))
      abort("the response '%s' is one of the design's inputs", response)
  }
  # rows per block: from a summary of the blocks, or counted where the block
  # is (a function runs on a worker)
  counted <- is.null(rows)
  first <- if (counted) first_pass(block_rows(blocks))
           else first_pass(given_rows(rows, length(blocks)), if (is_summary(rows)) rows)
  rows <- first$rows
  N <- sum(rows)
  T <- length(design)
  if (N < 1 || T < 1)
    abort("the result would have %.0f rows and %d columns: a big.matrix needs at least one of each", N, T)
  part <- file.path(dir, sprintf("tessary-%d-%s.part", Sys.getpid(),
                                 paste(sample(c(letters, 0:9), 10, TRUE), collapse = "")))
  id <- tryCatch(native("createFile", part, as.double(N) * T * 8),
                 error = function(e) abort("cannot write the result in %s: %s", dir,
                                           conditionMessage(e)))
  done <- FALSE
  on.exit(if (!done) unlink(part), add = TRUE)
  args <- list(design = design, file = part, identity = id, N = N,
               offsets = c(0, cumsum(rows)), rows = rows, threads = threads,
               first = first, counted = counted, response = response)
  work <- function(p) run_blocks(blocks, file_block, args, revoke = function() unlink(part),
                                 progress = p)
  ys <- if (progress) progressr::with_progress({
    p <- progressr::progressor(steps = length(blocks))
    work(p)
  }) else work(NULL)
  native("syncFile", part)
  # the descriptor names the result's file, and is written under a name of
  # its own first
  descriptor <- methods::new("big.matrix.descriptor", description = list(
    sharedType = "FileBacked", filename = basename(file),
    dirname = paste0(dir, .Platform$file.sep), totalRows = N, totalCols = as.double(T),
    rowOffset = c(0, N), colOffset = c(0, as.double(T)), nrow = N, ncol = as.double(T),
    rowNames = NULL, colNames = names(design), type = "double", separated = FALSE))
  desc_part <- paste0(part, ".desc")
  moved <- FALSE   # the rows are at `file`, the descriptor not yet beside them
  on.exit(if (!done) unlink(c(desc_part, if (moved) file)), add = TRUE)
  dput(descriptor, desc_part)
  if (file.exists(desc) && !file.remove(desc))
    abort("cannot replace %s", desc)
  if (!file.rename(part, file)) abort("cannot move the result into place as %s", file)
  moved <- TRUE
  if (!file.rename(desc_part, desc)) abort("cannot move the descriptor into place as %s", desc)
  done <- TRUE
  native("syncFile", dir)
  big <- bigmemory::attach.big.matrix(desc)
  if (is.null(response)) return(big)
  list(x = big, y = unlist(ys, use.names = FALSE))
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
  .Call("expandTermsToFile", x, at[t$i], at[t$j], at[t$k], args$file, args$identity,
        as.double(args$N), as.double(args$offsets[k]), args$threads, PACKAGE = "tessary")
  y
}
