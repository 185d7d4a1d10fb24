# Row blocks: a list of matrices, data frames or dgCMatrix objects, or
# functions of no arguments that return one, worked through on the future
# workers of the user's plan(). Every pass over the blocks (counting rows,
# summarising columns, writing a file) goes through run_blocks().

is_block_list <- function(x) is.list(x) && !is.data.frame(x) && !is_summary(x)

need <- function(pkg, what) {
  if (!requireNamespace(pkg, quietly = TRUE))
    abort("%s needs the package '%s': install.packages(\"%s\")", what, pkg, pkg)
}

# fun(block, k, args) for every block k, on the workers, in chunks of
# consecutive blocks (one chunk per worker). Each
# chunk carries its own blocks only, and the function a worker runs lives
# in the namespace, so that no worker holds the caller's frame.
#
# A failed block stops its chunk. Once a failure is seen, no chunk is
# launched any more and revoke() is called (expand_to_file() removes the
# file its workers write, which stops the others at their next block); the
# error is raised only when every chunk launched has ended, so that
# nothing this call started still runs after it returned. Results come
# back in block order.
run_blocks <- function(blocks, fun, args = list(), revoke = function() NULL,
                       progress = NULL, index = seq_along(blocks)) {
  K <- length(blocks)
  if (!K) return(list())
  workers <- suppressWarnings(as.numeric(future::nbrOfWorkers()))
  if (!length(workers) || is.na(workers) || workers < 1) workers <- 1
  chunks <- split(seq_len(K), ceiling(seq_len(K) * min(K, workers) / K))
  args$.caller <- Sys.getpid()
  out <- vector("list", K)
  failure <- NULL
  fail <- function(msg) {
    if (is.null(failure)) {
      failure <<- msg
      revoke()
    }
  }
  collect <- function(f, ks) {
    r <- tryCatch(future::value(f), error = function(e) {
      at <- index[ks]
      list(failed = sprintf("the worker for block %s failed: %s",
                            if (length(at) == 1L) at else paste0(at[1], " to ", at[length(at)]),
                            conditionMessage(e)))
    })
    if (!is.null(r$failed)) fail(r$failed) else out[ks] <<- r$results
  }
  futures <- vector("list", length(chunks))
  open <- integer()
  poll <- function() {
    done <- vapply(futures[open], future::resolved, logical(1))
    for (c in open[done]) collect(futures[[c]], chunks[[c]])
    open <<- open[!done]
  }
  # an interrupt or an error of the plan itself: wait for what runs, then go
  on.exit(if (length(open)) {
    revoke()
    for (c in open) try(future::value(futures[[c]]), silent = TRUE)
  })
  for (c in seq_along(chunks)) {
    if (!is.null(failure)) break
    ks <- chunks[[c]]
    futures[[c]] <- future::future(
      quote(block_worker(blocks, ks, fun, args, progress)), substitute = FALSE,
      globals = list(block_worker = block_worker, blocks = blocks[ks], ks = index[ks],
                     fun = fun, args = args, progress = progress),
      packages = "tessary", seed = NULL, label = sprintf("tessary-blocks-%d", c))
    open <- c(open, c)
    poll()
  }
  while (length(open)) {
    poll()
    if (length(open)) Sys.sleep(0.01)
  }
  if (!is.null(failure)) abort("%s", failure)
  out
}

# On a worker: the blocks of one chunk (ks, their numbers in the user's
# list), one at a time. A block is let go
# once done; a large one is collected on a worker process of its own, where
# the memory would otherwise stay with the process until the next block.
block_worker <- function(blocks, ks, fun, args, progress) {
  results <- vector("list", length(ks))
  for (s in seq_along(ks)) {
    k <- ks[s]
    failed <- NULL
    results[s] <- list(tryCatch({
      b <- .subset2(blocks, s)
      blocks[s] <- list(NULL)
      x <- if (is.function(b)) b() else b
      rm(b)
      r <- fun(x, k, args)
      big <- as.double(utils::object.size(x)) >= collect_from
      rm(x)
      if (big && Sys.getpid() != args$.caller) invisible(gc(verbose = FALSE))
      r
    }, error = function(e) {
      failed <<- sprintf("block %d: %s", k, block_message(e))
      NULL
    }))
    if (!is.null(failed)) return(list(results = results[seq_len(s - 1L)], failed = failed))
    if (!is.null(progress)) progress(sprintf("block %d", k))
  }
  list(results = results)
}

# Blocks from this size on are collected after use on a worker.
collect_from <- 2^26

block_message <- function(e) {
  msg <- conditionMessage(e)
  if (grepl("^object '.*' not found", msg))
    msg <- paste0(msg, " (a block function runs on a worker: it must carry what it uses, e.g. through force() or local())")
  msg
}

# Rows of every block, counted where the block is (a function runs on a
# worker).
block_rows <- function(blocks) {
  local <- !vapply(blocks, is.function, logical(1))
  rows <- numeric(length(blocks))
  rows[local] <- vapply(blocks[local], function(b) as.double(NROW(b)), numeric(1))
  if (any(!local)) {
    counted <- run_blocks(blocks[!local], count_block, index = which(!local))
    rows[!local] <- unlist(counted, use.names = FALSE)
  }
  rows
}

count_block <- function(x, k, args) as.double(NROW(x))

summary_block <- function(x, k, args) column_summary(x, args$response)

# Summaries of the blocks on the future workers of the user's plan(), merged.
blocks_summary <- function(blocks, response = NULL, progress = NULL) {
  if (!length(blocks)) abort("the list of blocks is empty")
  need("future", "a design from row blocks")
  do.call(c, run_blocks(blocks, summary_block, list(response = response), progress = progress))
}
