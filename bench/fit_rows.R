# The in-memory Gaussian fit at a million rows: on the moments of the
# folds' terms (the default there), on the rows themselves (option
# tessary.moments = FALSE, the fit before), and cv.glmnet() on every
# pairwise column, each in a fresh process: its seconds and the whole
# process's peak memory, beside the size of x and of one design.
#
#   Rscript bench/fit_rows.R [n] [p] [rounds]

here <- if (dir.exists("bench")) "bench" else "."
source(file.path(here, "methods.R"))
script_args(n = 1e6, p = 20, rounds = 1)

run <- function(what, n, p) {
  callr::r(function(what, n, p) {
    suppressPackageStartupMessages({ library(tessary); library(glmnet) })
    set.seed(1)
    x <- matrix(rnorm(n * p), n, p, dimnames = list(NULL, paste0("x", 1:p)))
    # strong hierarchy: products of main effects
    y <- x[, 1] + x[, 2] - x[, 3] + 0.5 * x[, 4] + x[, 1] * x[, 2] - 0.5 * x[, 2] * x[, 3] +
      0.5 * x[, 1] * x[, 4] + rnorm(n)
    fid <- rep_len(1:10, n)
    peak <- function() {
      s <- readLines("/proc/self/status")
      as.numeric(sub("[^0-9]*([0-9]+).*", "\\1", grep("^VmHWM", s, value = TRUE))) / 2^20
    }
    t <- system.time(terms <- switch(what,
      moments = , rows = {
        options(tessary.moments = what == "moments")
        f <- cv_interactions(x, y, foldid = fid)
        b <- coef(f)[-1, 1]
        names(b)[b != 0]
      },
      glmnet = {
        e <- expand_interactions(x)
        g <- cv.glmnet(e, y, foldid = fid)
        b <- coef(g, s = "lambda.min")[-1, 1]
        names(b)[b != 0]
      }))[["elapsed"]]
    list(seconds = t, peak_gb = peak(), terms = terms)
  }, args = list(what, n, p), libpath = .libPaths())
}

x_gb <- n * p * 8 / 2^30
design_gb <- n * (p + choose(p + 1, 2)) * 8 / 2^30
res <- NULL
for (r in seq_len(rounds)) for (what in c("moments", "rows", "glmnet")) {
  got <- run(what, n, p)
  res <- rbind(res, data.frame(round = r, fit = what, seconds = got$seconds, peak_gb = got$peak_gb,
                               terms = length(got$terms), interactions = sum(grepl(":", got$terms)),
                               same_terms = NA))
  if (what == "moments") first <- got$terms
  if (what == "rows") res$same_terms[nrow(res)] <- identical(sort(got$terms), sort(first))
}
cat(sprintf("n = %.0f, p = %d: x %.2f GB, one all-pairs design %.2f GB\n", n, p, x_gb, design_gb))
print(res, row.names = FALSE)
m <- aggregate(cbind(seconds, peak_gb) ~ fit, res, median)
cat(sprintf("moments / cv.glmnet on all pairs: %.3f of the time; peak %.2f GB (2 x + one design: %.2f GB)\n",
            m$seconds[m$fit == "moments"] / m$seconds[m$fit == "glmnet"],
            m$peak_gb[m$fit == "moments"], 2 * x_gb + design_gb))
