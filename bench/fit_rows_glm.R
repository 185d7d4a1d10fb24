# A binomial or Poisson cv_interactions() of n rows in memory, in a fresh
# process: a strong truth (four main effects, three of their products) on
# p columns. Prints the fit's seconds and its interactions, so that two
# builds can be run side by side (farm-bench --vs), each with `lib`.
#
#   Rscript bench/fit_rows_glm.R [n] [p] [family] [threads] [lib]
args <- commandArgs(trailingOnly = TRUE)
n <- if (length(args) >= 1) as.numeric(args[1]) else 1e5
p <- if (length(args) >= 2) as.integer(args[2]) else 20L
family <- if (length(args) >= 3) args[3] else "binomial"
threads <- if (length(args) >= 4) as.integer(args[4]) else NULL
lib <- if (length(args) >= 5) args[5]
suppressMessages(library(tessary, lib.loc = lib))
set.seed(1)
x <- matrix(rnorm(n * p), n, dimnames = list(NULL, sprintf("x%02d", seq_len(p))))
eta <- 0.5 * (x[, 1] + x[, 2] - x[, 3] + x[, 4] + x[, 1] * x[, 2] + x[, 3] * x[, 4] - x[, 2] * x[, 3])
y <- if (family == "binomial") rbinom(n, 1, plogis(eta)) else rpois(n, exp(eta / 2))
t <- system.time(fit <- cv_interactions(x, y, family = family, progress = FALSE,
                                        threads = if (is.null(threads)) default_threads() else threads))
b <- coef(fit)
cat(sprintf("%s n = %.0f, p = %d, threads %d: %.2f s; interactions %s\n", family, n, p,
            if (is.null(threads)) default_threads() else threads, t[["elapsed"]],
            paste(grep(":", rownames(b)[as.vector(b != 0)], value = TRUE), collapse = " ")))
