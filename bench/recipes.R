# bake() of step_interactions() against recipes' step_interact(terms =
# ~ (.)^2) on 10,000 x 100: all 4,950 pairs, each baked five times, the
# median reported.
#
#   R CMD INSTALL . && Rscript bench/recipes.R
suppressPackageStartupMessages({ library(tessary); library(recipes) })
set.seed(1)
n <- 10000; p <- 100
x <- as.data.frame(matrix(rnorm(n * p), n, dimnames = list(NULL, paste0("v", 1:p))))
x$y <- rnorm(n)
time <- function(rec) {
  r <- prep(rec, x[1:100, ])
  median(replicate(5, system.time(bake(r, x))[["elapsed"]]))
}
ours <- time(recipe(y ~ ., data = x) |> step_interactions(all_predictors(), interaction_only = TRUE))
theirs <- time(recipe(y ~ ., data = x) |> step_interact(terms = ~ (.)^2))
cat(sprintf("bake, 10,000 x 100, all pairs: step_interactions %.2f s, step_interact %.2f s: %.0fx\n",
            ours, theirs, theirs / ours))
