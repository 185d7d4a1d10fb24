# Row blocks: a list of matrices, data frames or dgCMatrix objects, or
# functions of no arguments that return one, worked through on the future
# workers of the user's plan(). Every pass over the blocks (counting rows,
# summarising columns, writing a file) goes through run_blocks().

is_block_list <- function(x) is.list(x) && !is.data.frame(x) && !is_summary(x)

need <- function(pkg, what) {
  if (!requireNamespace(pkg, quietly = TRUE))
    abort("%s needs the package '%s': install.packages(\"%s\")", what, pkg, pkg,
          .kind = "dependency")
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
#
# With `reduce`, the blocks' results are merged (reduce(a, b), a from the
# blocks before b) along one binary tree over the blocks whatever the
# chunks (tree_push(), tree_root()): a worker merges what of the tree its
# chunk holds as it goes, the call the rest. So sums of floating-point
# numbers come out the same under any plan and number of workers, and a
# worker holds a few merged results at a time, not one per block.
#
# `what` names a block in messages and progress ("fold" for a fit's folds).
# `here`: the blocks are read in this process, whatever the plan (rows in
# memory, which workers would have to be sent).
#
# `each`, a list of one value per block, goes with its block: fun() finds
# a block's own as args$.each, and no worker gets the others' (what
# grows with the rows of all blocks, as their folds, stays off the
# workers that do not read them).
run_blocks <- function(blocks, fun, args = list(), revoke = function() NULL,
                       progress = NULL, index = seq_along(blocks), reduce = NULL,
                       each = NULL, what = "block", here = FALSE) {
  K <- length(blocks)
  if (!K) return(list())
  if (here) {
    # rows already in this process, read here: one chunk of every block,
    # merged by the same tree as any cut into chunks
    args$.caller <- Sys.getpid()
    r <- block_worker(blocks, index, fun, args, progress, reduce, each, seq_len(K), K, what)
    if (!is.null(r$failed)) abort("%s", r$failed, .kind = "block")
    return(if (is.null(reduce)) r$results else tree_root(r$results, K, reduce))
  }
  workers <- suppressWarnings(as.numeric(future::nbrOfWorkers()))
  if (!length(workers) || is.na(workers) || workers < 1) workers <- 1
  chunks <- split(seq_len(K), ceiling(seq_len(K) * min(K, workers) / K))
  args$.caller <- Sys.getpid()
  out <- vector("list", K)
  nodes <- list()
  failure <- NULL
  interrupted <- FALSE
  fail <- function(msg) {
    if (is.null(failure)) {
      failure <<- msg
      revoke()
    }
  }
  which_blocks <- function(ks) {
    at <- index[ks]
    if (length(at) == 1L) at else paste0(at[1], " to ", at[length(at)])
  }
  collect <- function(f, ks) {
    r <- tryCatch(future::value(f), FutureInterruptError = function(e) {
      # evaluated in this process, a Ctrl-C that reached the future's
      # evaluation (future >= 1.70 hands it back as an error): the user's
      # interrupt, not a failing block. On a worker of its own, the
      # worker's end: killed (by the out-of-memory killer, a scheduler) or
      # interrupted there; the user's Ctrl-C reaches this process itself.
      if (inherits(f, "UniprocessFuture")) {
        interrupted <<- TRUE
        return(list(failed = "interrupted"))
      }
      list(failed = sprintf("the worker for %s %s died before it finished (killed, as the system kills a process that runs out of memory, or interrupted): %s",
                            what, which_blocks(ks), conditionMessage(e)))
    }, error = function(e) {
      list(failed = sprintf("the worker for %s %s failed: %s", what, which_blocks(ks),
                            conditionMessage(e)))
    })
    if (!is.null(r$failed)) fail(r$failed)
    else if (is.null(reduce)) out[ks] <<- r$results
    else nodes <<- c(nodes, r$results)
  }
  futures <- vector("list", length(chunks))
  open <- integer()
  poll <- function() {
    done <- vapply(futures[open], future::resolved, logical(1))
    for (c in open[done]) collect(futures[[c]], chunks[[c]])
    open <<- open[!done]
  }
  # an interrupt or an error of the plan itself: stop what runs (a worker
  # is interrupted where the plan can), wait for it to end, then go
  on.exit(if (length(open)) {
    revoke()
    if (is.function(cancel <- get0("cancel", asNamespace("future"), inherits = FALSE)))
      for (c in open) try(cancel(futures[[c]], interrupt = TRUE), silent = TRUE)
    for (c in open) try(future::value(futures[[c]]), silent = TRUE)
  })
  for (c in seq_along(chunks)) {
    if (!is.null(failure)) break
    ks <- chunks[[c]]
    # one global of a name of its own: a worker may put the globals where
    # the user's block functions look up theirs (a global named `blocks`,
    # say), so no other name of this package's reaches them
    futures[[c]] <- future::future(
      quote(.tessary_chunk$worker(.tessary_chunk$blocks, .tessary_chunk$ks,
                                  .tessary_chunk$fun, .tessary_chunk$args,
                                  .tessary_chunk$progress, .tessary_chunk$reduce,
                                  .tessary_chunk$each, .tessary_chunk$at, .tessary_chunk$K,
                                  .tessary_chunk$what)),
      substitute = FALSE,
      globals = list(.tessary_chunk = list(
        worker = block_worker, blocks = blocks[ks], ks = index[ks], fun = fun,
        args = args, progress = progress, reduce = reduce, each = each[ks], at = ks, K = K,
        what = what)),
      packages = "tessary", seed = NULL, label = sprintf("tessary-blocks-%d", c))
    open <- c(open, c)
    poll()
  }
  while (length(open)) {
    poll()
    if (length(open)) Sys.sleep(0.01)
  }
  if (interrupted) reinterrupt()
  if (!is.null(failure)) abort("%s", failure, .kind = "block")
  if (!is.null(reduce)) return(tree_root(nodes, K, reduce))
  out
}

# The merge tree of K blocks: the node of level l and number a holds
# blocks a * 2^l + 1 to min(K, (a + 1) * 2^l), merged from its two children
# (a node whose second child would start past K is its first child). A
# node is list(lo, hi, value) of the blocks it holds.

# A chunk's nodes after block `at`'s result: the leaf pushed, then merged
# with the node before it for as long as the two are the children of one
# node.
tree_push <- function(stack, at, value, K, reduce) {
  stack[[length(stack) + 1L]] <- list(lo = at, hi = at, value = value)
  repeat {
    n <- length(stack)
    if (n < 2L) break
    a <- stack[[n - 1L]]
    b <- stack[[n]]
    size <- a$hi - a$lo + 1
    if ((a$lo - 1) %% (2 * size) != 0 || b$lo != a$hi + 1 || b$hi != min(K, a$lo - 1 + 2 * size))
      break
    stack[[n - 1L]] <- list(lo = a$lo, hi = b$hi, value = reduce(a$value, b$value))
    stack[[n]] <- NULL
  }
  stack
}

# The root of the tree of K blocks from the chunks' nodes: a node one of
# them holds, else the merge of its children.
tree_root <- function(nodes, K, reduce) {
  have <- stats::setNames(lapply(nodes, `[[`, "value"),
                          vapply(nodes, function(v) paste(v$lo, v$hi), ""))
  node <- function(lo, size) {
    got <- have[[paste(lo, min(K, lo - 1 + size))]]
    if (!is.null(got)) return(got)
    half <- size / 2
    if (lo + half > K) return(node(lo, half))
    reduce(node(lo, half), node(lo + half, half))
  }
  node(1, 2^ceiling(log2(K)))
}

# An interrupt raised again: handlers of interrupts see it (tryCatch(...,
# interrupt = )), and nothing that catches errors (try()) stops it.
reinterrupt <- function() {
  signalCondition(structure(class = c("interrupt", "condition"),
                            list(message = "", call = NULL)))
  invokeRestart("abort")
}

# On a worker: the blocks of one chunk (ks, their numbers in the user's
# list; at, their places among the K blocks of the pass), one at a time.
# A block is let go once done; a large one is collected on a worker
# process of its own, where the memory would otherwise stay with the
# process until the next block. With `reduce`, the results are the
# chunk's nodes of the merge tree.
block_worker <- function(blocks, ks, fun, args, progress, reduce = NULL, each = NULL,
                         at = seq_along(ks), K = length(ks), what = "block") {
  results <- vector("list", length(ks))
  stack <- list()
  for (s in seq_along(ks)) {
    k <- ks[s]
    args$.each <- .subset2(each, s)
    if (!is.null(each)) each[s] <- list(NULL)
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
      failed <<- sprintf("%s %d: %s", what, k, block_message(e))
      NULL
    }))
    if (!is.null(failed)) return(list(results = results[seq_len(s - 1L)], failed = failed))
    if (!is.null(reduce)) {
      stack <- tree_push(stack, at[s], results[[s]], K, reduce)
      results[s] <- list(NULL)
    }
    if (!is.null(progress)) progress(sprintf("%s %d", what, k))
  }
  list(results = if (is.null(reduce)) results else stack)
}

# Blocks from this size on are collected after use on a worker.
collect_from <- 2^22

# What a run of a block's rows left behind, collected on a worker process
# (a young-generation collection: the run's columns and their copies are
# all young), so that garbage of runs does not pile up to R's next
# collection; the caller's own process collects as R decides.
run_done <- function(args)
  if (Sys.getpid() != args$.caller) collect_young()

# A young-generation collection: what was allocated since the last
# collection and is garbage now, freed at little cost.
collect_young <- function() invisible(gc(verbose = FALSE, full = FALSE))

block_message <- function(e) {
  msg <- conditionMessage(e)
  if (grepl("^object '.*' not found", msg))
    msg <- paste0(msg, " (a block function runs on a worker: it must carry what it uses, e.g. through force() or local())")
  msg
}

# Rows of every block, counted where the block is (a function runs on a
# worker).
block_rows <- function(blocks, progress = NULL) {
  local <- !vapply(blocks, is.function, logical(1))
  rows <- numeric(length(blocks))
  rows[local] <- vapply(blocks[local], block_nrow, numeric(1))
  if (!is.null(progress) && any(local)) progress(amount = sum(local))
  if (any(!local)) {
    counted <- run_blocks(blocks[!local], count_block, index = which(!local),
                          progress = progress)
    rows[!local] <- unlist(counted, use.names = FALSE)
  }
  rows
}

count_block <- function(x, k, args) block_nrow(x)

# Rows of a block (a Matrix object's dim() needs its methods).
block_nrow <- function(x) as.double(if (isS4(x) && methods::is(x, "Matrix")) x@Dim[1L] else NROW(x))

summary_block <- function(x, k, args) column_summary(x, args$response)

# Progress of a pass over blocks, as progressr's convention has it: every
# block done is signalled (when progressr is installed and `progress` is
# TRUE), and what shows is up to the user's handlers
# (progressr::handlers(global = TRUE), or with_progress() around the call),
# in scripts and on schedulers as in the console. The progressor belongs
# to the caller's frame and ends with it.
block_progress <- function(steps, progress = TRUE) {
  as_flag(progress, "progress")
  if (!progress || !requireNamespace("progressr", quietly = TRUE)) return(NULL)
  progressr::progressor(steps = steps, envir = parent.frame())
}

# Summaries of the blocks on the future workers of the user's plan(), merged.
blocks_summary <- function(blocks, response = NULL, progress = NULL) {
  if (!length(blocks)) abort("the list of blocks is empty")
  need("future", "a design from row blocks")
  do.call(c, run_blocks(blocks, summary_block, list(response = response), progress = progress))
}

# What a first pass over the blocks saw, for the passes after it: the rows
# of each block and, from a summary of the blocks, their column names and
# which of them are text (factor or character columns).
first_pass <- function(rows, s = NULL) {
  list(rows = rows, names = if (!is.null(s)) s$names,
       text = if (!is.null(s)) names(text_levels(s)), response = s$response$name)
}

# A block read again must be the block the first pass read: a source that
# changed between the passes (a file rewritten, a query that returns other
# rows) would mix two data sets in one result. An error naming what
# changed; run_blocks() names the block.
check_pass <- function(x, k, first, when) {
  n <- block_nrow(x)
  if (!is.null(first$rows) && n != first$rows[k])
    stop(sprintf("it has %.0f rows, not the %.0f %s", n, first$rows[k], when), call. = FALSE)
  if (is.null(first$names)) return(invisible())
  nm <- colnames(x)
  if (is.null(nm)) nm <- character()
  if (!is.null(first$response)) {
    keep <- nm != first$response
    nm <- nm[keep]
    if (is.data.frame(x)) x <- x[keep]
  }
  if (!identical(nm, first$names)) {
    gone <- setdiff(first$names, nm)
    new <- setdiff(nm, first$names)
    stop(sprintf("its columns are not the ones it had in the first pass (%s)",
                 if (length(gone)) paste("without", some(gone))
                 else if (length(new)) paste("with", some(new), "besides")
                 else "in another order"), call. = FALSE)
  }
  if (!is.data.frame(x)) {
    if (length(first$text))
      stop(sprintf("it is a matrix, but its columns %s were text in the first pass",
                   some(first$text)), call. = FALSE)
    return(invisible())
  }
  # an ordered factor is numbers (its levels'), as the summary read it
  text <- vapply(x, function(v) (is.factor(v) && !is.ordered(v)) || is.character(v), logical(1))
  was <- nm %in% first$text
  # an empty text column of a CSV part reads as logical NA
  odd <- which((text & !was) | (!text & was & !vapply(x, empty_column, logical(1))))
  if (length(odd))
    stop(sprintf("its column '%s' is %s, but it was %s in the first pass", nm[odd[1]],
                 describe_column(x[[odd[1]]]), if (was[odd[1]]) "text" else "numbers"),
         call. = FALSE)
  invisible()
}

# The threads a pass runs on: those the call gave, else in the caller's
# own process its default, and on a worker the cores the worker's plan
# gives it (one on a multisession worker of a machine shared with the
# others, a job's CPUs on a scheduler): the caller's count, taken from the
# caller's machine, would oversubscribe the worker's.
block_threads <- function(args) {
  if (!is.null(args$threads)) return(args$threads)
  if (Sys.getpid() == args$.caller) return(default_threads())
  cores <- tryCatch(as.integer(future::availableCores()), error = function(e) 1L)
  max(1L, min(default_threads(), cores, na.rm = TRUE))
}
