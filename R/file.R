# Expansion into a file-backed big.matrix, block by block on the future
# workers of the user's plan(): each worker evaluates its block, expands it
# with the design and writes its rows straight into the file.

expand_to_file <- function(design, blocks, file, overwrite = FALSE,
                           progress = interactive(), threads = 1L) {
  if (!inherits(design, "tessary_design"))
    abort("'design' must be a design: make one with interaction_design()")
  if (!is.list(blocks) || is.data.frame(blocks) || !length(blocks))
    abort("'blocks' must be a non-empty list of row blocks (matrices, data frames or functions returning one)")
  if (!is.character(file) || length(file) != 1L || is.na(file) || !nzchar(file))
    abort("'file' must be one file name")
  as_flag(overwrite, "overwrite")
  as_flag(progress, "progress")
  threads <- as_threads(threads)
  need("bigmemory", "expand_to_file()")
  need("future.apply", "expand_to_file()")
  if (progress) need("progressr", "expand_to_file(progress = TRUE)")
  file <- normalizePath(file, mustWork = FALSE)
  dir <- dirname(file)
  if (!dir.exists(dir)) abort("the directory of 'file' does not exist: %s", dir)
  desc <- paste0(file, ".desc")
  there <- file.exists(c(file, desc))
  if (any(there) && !overwrite)
    abort("%s already %s: give overwrite = TRUE to replace %s", some(c(file, desc)[there]),
          if (sum(there) > 1L) "exist" else "exists", if (sum(there) > 1L) "them" else "it")
  unlink(c(file, desc)[there])

  # rows per block: counted where the block is (a function runs on a worker)
  rows <- block_rows(blocks)
  N <- sum(rows)
  T <- length(design)
  big <- bigmemory::filebacked.big.matrix(
    nrow = N, ncol = T, type = "double", backingfile = basename(file),
    backingpath = dir, descriptorfile = basename(desc),
    dimnames = list(NULL, names(design)))
  done <- FALSE
  on.exit(if (!done) unlink(c(file, desc)), add = TRUE)
  native("reserveFile", file, as.double(N) * T * 8)
  offsets <- c(0, cumsum(rows))[seq_along(rows)]
  work <- function(p) future.apply::future_lapply(seq_along(blocks), function(k, blocks, design,
                                                                          file, N, offsets, rows,
                                                                          threads) {
    write_block(design, eval_block(blocks[[k]], k), k, file, N, offsets[k], rows[k], threads)
    invisible(gc(verbose = FALSE))   # the block is garbage: keep a worker's memory to one block
    if (!is.null(p)) p(sprintf("block %d", k))
    NULL
  }, blocks = blocks, design = design, file = file, N = N, offsets = offsets,
     rows = rows, threads = threads, future.seed = NULL)
  tryCatch({
    if (progress) progressr::with_progress({
      p <- progressr::progressor(steps = length(blocks))
      work(p)
    }) else work(NULL)
  }, error = function(e) abort("%s", conditionMessage(e)))
  native("syncFile", file)
  done <- TRUE
  big
}

block_rows <- function(blocks) {
  local <- !vapply(blocks, is.function, logical(1))
  rows <- numeric(length(blocks))
  rows[local] <- vapply(blocks[local], function(b) as.double(NROW(b)), numeric(1))
  if (any(!local))
    rows[!local] <- tryCatch(unlist(future.apply::future_lapply(which(!local), function(k, blocks) {
      r <- as.double(NROW(eval_block(blocks[[k]], k)))
      invisible(gc(verbose = FALSE))
      r
    }, blocks = blocks, future.seed = NULL)),
      error = function(e) abort("%s", conditionMessage(e)))
  rows
}

# On a worker: one block's expansion written into its rows of the file.
write_block <- function(design, block, k, file, N, offset, rows, threads) {
  tryCatch({
    unnamed <- is.null(colnames(block)) && !is.data.frame(block)
    x <- as_design(block, "block")
    if (is_sparse(x)) x <- as.matrix(x)
    if (nrow(x) != rows)
      stop(sprintf("it has %.0f rows, not the %.0f it had when the rows were counted",
                   nrow(x), rows), call. = FALSE)
    at <- match_inputs(design, x, unnamed, "the block")
    warn_new_values(design, x, at, "the block")
    t <- .subset2(design, "terms")
    .Call("expandTermsToFile", x, at[t$i], at[t$j], at[t$k], file, as.double(N),
          as.double(offset), threads, PACKAGE = "tessary")
  }, error = function(e) stop(sprintf("block %d: %s", k, conditionMessage(e)), call. = FALSE))
  invisible()
}
