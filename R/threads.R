# Thread count used when a call gives none: the option 'tessary.threads',
# else half the available cores; never more than OMP_THREAD_LIMIT or
# OMP_NUM_THREADS allow, and at most 2 under R CMD check.
default_threads <- function() {
  n <- getOption("tessary.threads")
  if (is.null(n)) {
    cores <- parallel::detectCores()
    n <- if (is.na(cores)) 1L else cores %/% 2L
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

as_threads <- function(threads) {
  if (!is.numeric(threads) || length(threads) != 1L || is.na(threads) ||
      threads < 1 || threads != round(threads))
    stop("'threads' must be a positive whole number", call. = FALSE)
  as.integer(min(threads, .Machine$integer.max))
}
