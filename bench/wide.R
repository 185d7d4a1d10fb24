# The fit at many columns and few rows, step by step: one
# screen_interactions() of the data, then cv_interactions() with its
# internal steps timed (the selections, each with its main-effects lasso
# and its screenings; the final path and the folds' paths), on `threads`
# threads. A strong truth of four main effects and three of their products.
#
#   Rscript bench/wide.R [p] [n] [threads]

args <- commandArgs(TRUE)
p <- if (length(args)) as.integer(args[1]) else 5000L
n <- if (length(args) > 1) as.integer(args[2]) else 2000L
threads <- if (length(args) > 2) as.integer(args[3]) else 4L
suppressMessages(library(tessary))
set.seed(1)
x <- matrix(rnorm(n * p), n, p, dimnames = list(NULL, paste0("x", 1:p)))
y <- x[, 1] + x[, 2] - x[, 3] + 0.5 * x[, 4] + x[, 1] * x[, 2] - 0.5 * x[, 2] * x[, 3] +
  0.5 * x[, 1] * x[, 4] + rnorm(n)
ns <- asNamespace("tessary")
spent <- new.env()
for (nm in c("select_terms", "select_all", "selection_start", "main_effects", "screen_interactions",
            "copy_coding", "fit_lasso",
             "path_errors")) local({
  nm <- nm
  f <- get(nm, ns)
  spent[[nm]] <- numeric()
  g <- function(...) {
    t0 <- proc.time()[["elapsed"]]
    on.exit(spent[[nm]] <- c(spent[[nm]], proc.time()[["elapsed"]] - t0))
    f(...)
  }
  unlockBinding(nm, ns)
  assign(nm, g, ns)
})
invisible(screen_interactions(x[1:100, ], y[1:100], keep = 100, threads = threads))   # warm-up
one <- system.time(screen_interactions(x, y - mean(y), keep = 100, threads = threads))[["elapsed"]]
for (nm in ls(spent)) spent[[nm]] <- numeric()
fit <- system.time(f <- cv_interactions(x, y, threads = threads))[["elapsed"]]
b <- coef(f)[-1, 1]
cat(sprintf("n = %d, p = %d, %d threads: one screening %.2f s, the fit %.1f s (%.1f times); terms %s\n",
            n, p, threads, one, fit, fit / one, paste(names(b)[b != 0], collapse = " ")))
for (nm in ls(spent)) cat(sprintf("  %-20s %3d calls %7.1f s\n", nm, length(spent[[nm]]), sum(spent[[nm]])))
