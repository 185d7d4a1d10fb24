# Throws random argument combinations at the host entry points, in a child R
# process so that a crash is reported instead of ending the run. Each call
# must raise an R error or return what the plain-R reference gives.
#
#   Rscript tools/fuzz.R [--seed=S] [--cases=N] [--case=I]
#
# The seed is printed; --case=I replays case I of that seed in this process
# and prints its arguments. Ends with "N passed, N failed".
suppressMessages(library(tessary))
args <- commandArgs(trailingOnly = TRUE)
opt <- function(name, default) {
  v <- sub(paste0("^--", name, "="), "", grep(paste0("^--", name, "="), args, value = TRUE))
  if (length(v)) as.numeric(v) else default
}
seed <- opt("seed", as.numeric(Sys.getenv("TESSARY_FUZZ_SEED", sample.int(1e6, 1))))
ncases <- opt("cases", 3000)
replay <- opt("case", NA)
root <- local({
  f <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
  if (length(f)) dirname(dirname(normalizePath(f))) else "."
})
helper <- file.path(root, "tests", "testthat", "helper-reference.R")

fuzz_env <- function(helper) {
  env <- new.env()
  sys.source(helper, env)
  local({
    big <- .Machine$integer.max
    # Triples read back from a given x2: the pair (i, j) is x2's column q in
    # pair order.
    ref_order3_from <- function(x, x2, cls) {
      cls <- binary_codes(cls)
      p <- ncol(x)
      q <- matrix(NA_integer_, p, p)
      s <- 0L
      for (i in seq_len(p)) for (j in i:p) if (j >= i && !(i == j && cls[i] == 2L)) {
        s <- s + 1L
        q[i, j] <- s
      }
      want <- ref_order3(x, cls)
      nm <- colnames(x)
      t <- 0L
      for (i in seq_len(p)) for (j in i:p) for (k in j:p) {
        if (j < i || k < j || (i == j && cls[i] == 2L) || (j == k && cls[j] == 2L)) next
        t <- t + 1L
        want[, t] <- x2[, q[i, j]] * x[, k]
      }
      want
    }
    counts <- function(cls) c(sum(cls == 2L, na.rm = TRUE), length(cls) - sum(cls == 2L, na.rm = TRUE))
    odd_values <- function() sample(list(NULL, 1:10, "a", list(1, 2), NA, TRUE,
      c(1.5, 2), integer(0), matrix(1:4, 2), array(0, c(2, 2, 2)),
      structure(1:3, class = "factor", levels = c("a", "b", "c")), quote(x),
      as.numeric(1:6), -1L, big), 1)[[1]]
    mutate_x <- function(x) switch(sample(9, 1),
      { storage.mode(x) <- "integer"; x },
      { storage.mode(x) <- "logical"; x },
      unname(x),
      { dimnames(x) <- list(rownames(x), NULL); x },
      as.vector(x),
      array(x, c(dim(x), 1L)),
      array(as.vector(x), c(nrow(x), 1L, ncol(x))),
      t(x),
      odd_values())
    mutate_cls <- function(cls) switch(sample(9, 1),
      as.numeric(cls), cls[-1], c(cls, 2L), replace(cls, sample(length(cls) + 1, 1), NA),
      replace(cls, sample(length(cls) + 1, 1), 2L), 1:length(cls),
      rep(2L, length(cls) + 2), -cls, odd_values())
    mutate_count <- function(k) switch(sample(9, 1),
      as.numeric(k), NA_integer_, -k - 1L, k + 1L, integer(0), c(k, 5L), big,
      -big, odd_values())
    mutate_x2 <- function(x2) switch(sample(8, 1),
      x2[-1, , drop = FALSE], x2[, -1, drop = FALSE], cbind(x2, 1),
      rbind(x2, 1), { storage.mode(x2) <- "integer"; x2 }, as.vector(x2),
      t(x2), odd_values())
    case <- function(i, seed) {
      set.seed((seed * 10007 + i) %% .Machine$integer.max)
      x <- random_design(n = sample(0:6, 1), p = sample(0:5, 1))
      cls <- if (runif(1) < 0.7) ref_classes(x) else sample(1:3, ncol(x), TRUE)
      k <- counts(cls)
      x2 <- ref_order2(x, cls)
      a <- list(x = x, x2 = x2, cls = cls, p2 = as.integer(k[1]), p3 = as.integer(k[2]),
                threads = sample(1:3, 1))
      for (m in seq_len(sample(0:3, 1))) {
        what <- sample(c("x", "cls", "p2", "p3", "x2", "threads"), 1)
        new <- tryCatch(switch(what, x = mutate_x(a$x), cls = mutate_cls(a$cls),
          p2 = mutate_count(a$p2), p3 = mutate_count(a$p3), x2 = mutate_x2(a$x2),
          threads = mutate_count(a$threads)), error = function(e) a[[what]])
        a[what] <- list(new)
      }
      a$entry <- sample(c("checkColsBinary", "expandToOrder2", "expandToOrder3",
                          "expandToOrder2Threads", "expandToOrder3Threads"), 1)
      a
    }
    call_of <- function(a) switch(a$entry,
      checkColsBinary = list(a$x),
      expandToOrder2 = list(a$x, a$cls, a$p2, a$p3),
      expandToOrder3 = list(a$x, a$x2, a$cls, a$p2, a$p3),
      expandToOrder2Threads = list(a$x, a$cls, a$p2, a$p3, a$threads),
      expandToOrder3Threads = list(a$x, a$x2, a$cls, a$p2, a$p3, a$threads))
    # What a returned result must equal; the arguments are then valid.
    expected <- function(a) {
      x <- a$x
      if (a$entry == "checkColsBinary") {
        d <- dim(x)
        return(ref_classes(matrix(x[seq_len(d[1] * d[2])], d[1], d[2])))
      }
      cls <- unclass(a$cls)[seq_len(ncol(x))]  # the codes, whatever the class
      if (a$entry %in% c("expandToOrder2", "expandToOrder2Threads")) ref_order2(x, cls)
      else ref_order3_from(x, a$x2, cls)
    }
    run_one <- function(i, seed) {
      a <- case(i, seed)
      got <- tryCatch(do.call(.Call, c(list(a$entry), call_of(a), PACKAGE = "tessary")),
                      error = function(e) e)
      if (inherits(got, "error")) return("error")
      want <- tryCatch(expected(a), error = function(e) e)
      if (identical(got, want)) "result" else "mismatch"
    }
  }, envir = env)
  env
}

if (!is.na(replay)) {
  env <- fuzz_env(helper)
  a <- env$case(replay, seed)
  str(a)
  print(env$run_one(replay, seed))
  quit(status = 0)
}

cat(sprintf("fuzz seed: %d, %d cases\n", seed, ncases))
log <- tempfile("fuzz-progress")
res <- tryCatch(callr::r(function(helper, seed, ncases, log, fuzz_env) {
  suppressMessages(library(tessary))
  env <- fuzz_env(helper)
  out <- character(ncases)
  for (i in seq_len(ncases)) {
    cat(i, "\n", file = log)
    out[i] <- env$run_one(i, seed)
  }
  out
}, args = list(helper, seed, ncases, log, fuzz_env), libpath = .libPaths()),
error = function(e) e)

if (inherits(res, "error")) {
  last <- if (file.exists(log)) trimws(readLines(log, warn = FALSE)[1]) else "?"
  what <- if (inherits(res, "callr_remote_error")) "HARNESS ERROR" else "CRASH"
  cat(sprintf("%s in case %s (replay: Rscript tools/fuzz.R --seed=%d --case=%s)\n%s\n",
              what, last, seed, last, conditionMessage(res)))
  cat(sprintf("%d passed, %d failed\n", 0L, 1L))
  quit(status = 1)
}
bad <- which(res == "mismatch")
for (i in bad)
  cat(sprintf("MISMATCH in case %d (replay: Rscript tools/fuzz.R --seed=%d --case=%d)\n", i, seed, i))
cat(sprintf("fuzz: %d calls, %d raised an R error, %d returned the reference result, %d mismatched, 0 crashed\n",
            length(res), sum(res == "error"), sum(res == "result"), length(bad)))
cat(sprintf("%d passed, %d failed\n", length(res) - length(bad), length(bad)))
quit(status = if (length(bad)) 1L else 0L)
