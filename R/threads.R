# Thread count used when a call gives none: the option 'tessary.threads'
# (Inf meaning every usable core), else half the cores this process may run
# on (its CPU affinity counts); never more than OMP_THREAD_LIMIT or
# OMP_NUM_THREADS allow, and at most 2 under R CMD check. A forked child
# (mclapply, a multicore future) runs on one thread whatever it asks for.
default_threads <- function() {
  cores <- usable_cores()
  n <- getOption("tessary.threads")
  if (is.null(n)) {
    n <- max(1L, cores %/% 2L)
  } else if (is.numeric(n) && length(n) >= 1L && isTRUE(n[1] == Inf)) {
    n <- cores
  }
  n <- suppressWarnings(as.integer(n)[1])
  if (is.na(n) || n < 1L) n <- 1L
  for (var in c("OMP_THREAD_LIMIT", "OMP_NUM_THREADS")) {
    cap <- suppressWarnings(as.integer(strsplit(Sys.getenv(var), ",")[[1]][1]))
    if (length(cap) && !is.na(cap) && cap >= 1L) n <- min(n, cap)
  }
  if (!tolower(Sys.getenv("_R_CHECK_LIMIT_CORES_", "false")) %in% c("", "false"))
    n <- min(n, 2L)
  n
}

usable_cores <- function() {
  info <- native("threadInfo")
  if (is.na(info[1]) || info[1] < 1L) 1L else info[1]
}

as_threads <- function(threads) {
  if (!is.numeric(threads) || length(threads) != 1L || is.na(threads) ||
      threads < 1 || threads != round(threads))
    abort("'threads' must be a positive whole number")
  as.integer(min(threads, .Machine$integer.max))
}
