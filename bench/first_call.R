# A fresh process's first expansion, as a user who expands once meets it:
# 1e6 x 20 at order 2 (230 columns, 1.75 GB), the first call and three
# later ones in the same process, beside model.matrix()'s first call and
# scikit-learn's (PolynomialFeatures, when Debian's python3-sklearn is
# installed), each in a process of its own, the tools taking turns.
#
#   Rscript bench/first_call.R [ROUNDS] [LIB]
#
# LIB, a library holding another build of tessary, runs that build too,
# in the same turns. Prints each process's seconds and the medians.

args <- commandArgs(TRUE)
rounds <- if (length(args) >= 1) as.integer(args[1]) else 5L
other <- if (length(args) >= 2) args[2] else NULL
n <- 1e6
p <- 20

child <- tempfile(fileext = ".R")
writeLines(c(
  'a <- commandArgs(TRUE)',
  'lib <- if (a[1] != "") a[1]',
  'set.seed(1)',
  sprintf('x <- matrix(rnorm(%.0f), ncol = %d, dimnames = list(NULL, paste0("v", 1:%d)))', n * p, p, p),
  'if (a[2] == "mm") {',
  '  df <- as.data.frame(x)',
  '  cat(system.time(m <- model.matrix(~ .^2, df))[["elapsed"]], "\\n")',
  '} else {',
  '  suppressMessages(library(tessary, lib.loc = lib))',
  '  th <- as.integer(a[2])',
  '  t <- numeric(4)',
  '  for (k in 1:4) {',
  '    t[k] <- system.time(m <- expand_interactions(x, threads = th))[["elapsed"]]',
  '    rm(m); invisible(gc())',
  '  }',
  '  cat(t, "\\n")',
  '}'), child)
py <- tempfile(fileext = ".py")
writeLines(c(
  "import sys, time, numpy as np",
  "from sklearn.preprocessing import PolynomialFeatures",
  sprintf("x = np.asfortranarray(np.random.default_rng(1).standard_normal((%d, %d)))", n, p),
  "t0 = time.perf_counter()",
  "m = PolynomialFeatures(2, include_bias=False, order='F').fit_transform(x)",
  "print(time.perf_counter() - t0)"), py)
has_sklearn <- system2("/usr/bin/python3", c("-c", shQuote("import sklearn")),
                       stdout = FALSE, stderr = FALSE) == 0

run <- function(lib, what) {
  out <- system2(file.path(R.home("bin"), "Rscript"), c(child, shQuote(lib %||% ""), what),
                 stdout = TRUE)
  as.numeric(strsplit(trimws(utils::tail(out, 1)), " +")[[1]])
}
`%||%` <- function(a, b) if (is.null(a)) b else a
threads <- unique(c(1L, max(1L, parallel::detectCores() %/% 2L)))
rows <- list()
for (r in seq_len(rounds)) {
  for (th in threads) {
    for (lib in c(list(NULL), if (!is.null(other)) list(other))) {
      t <- run(lib, th)
      rows[[length(rows) + 1]] <- data.frame(tool = if (is.null(lib)) "tessary" else "tessary (LIB)",
                                             threads = th, first = t[1], later = stats::median(t[-1]))
    }
  }
  rows[[length(rows) + 1]] <- data.frame(tool = "model.matrix", threads = 1L, first = run(NULL, "mm"),
                                         later = NA)
  if (has_sklearn) {
    s <- as.numeric(system2("/usr/bin/python3", py, stdout = TRUE))
    rows[[length(rows) + 1]] <- data.frame(tool = "scikit-learn", threads = 1L, first = s, later = NA)
  }
}
all <- do.call(rbind, rows)
print(all, row.names = FALSE)
med <- stats::aggregate(cbind(first, later) ~ tool + threads, all, stats::median, na.action = NULL)
cat("\nmedians (seconds):\n")
print(med, row.names = FALSE)
