# What the fold draw alone does to the main-effects lasso: cv.glmnet() on
# the main effects of every setting of bench/sampled.R, the rows the same,
# under `draws` draws of its folds. Two measures of the sampled benchmark
# compare tessary with that lasso fitted under one draw of folds (at most
# 1 % worse than it; the model's terms the same under another draw): this
# is how often the lasso meets them against itself, the floor that a
# method of the same expected error, but folds of its own, is held to.
#
#   Rscript bench/noise_floor.R [draws] [workers]
#
# Results: bench/noise_floor.csv (a row per setting) and
# bench/noise_floor.md.

here <- if (dir.exists("bench")) "bench" else "."
extra_args <- list(threads = 1L)
source(file.path(here, "methods.R"))
script_args(draws = 5, workers = bench_workers())
source(file.path(here, "settings.R"))

one <- function(k) {
  s <- draw_setting(k)
  d <- simulate_setting(s)
  if (s$family == "binomial" && (sum(d$y) < 15 || sum(1 - d$y) < 15)) return(NULL)
  d <- numeric_rows(d)
  fits <- lapply(seq_len(draws), function(r) {
    set.seed(80000 + 100 * k + r)
    g <- glmnet::cv.glmnet(d$x, d$y, family = d$family)
    b <- as.vector(coef(g, s = "lambda.min"))[-1]
    list(terms = which(b != 0),
         loss = loss(as.vector(predict(g, d$xt, s = "lambda.min", type = "response")), d$yt,
                     d$family))
  })
  pairs <- utils::combn(draws, 2)
  losses <- vapply(fits, `[[`, 1, "loss")
  # both orders of each pair: one draw's loss at most 1.01 times another's
  within <- c(losses[pairs[1, ]] <= 1.01 * losses[pairs[2, ]],
              losses[pairs[2, ]] <= 1.01 * losses[pairs[1, ]])
  same <- apply(pairs, 2, function(p) setequal(fits[[p[1]]]$terms, fits[[p[2]]]$terms))
  data.frame(k = k, family = s$family, n = s$n, p = s$p, within = mean(within),
             differ = mean(!same), loss_spread = max(losses) / min(losses))
}
res <- do.call(rbind, parallel::mclapply(1:200, function(k) tryCatch(one(k), error = function(e) NULL),
                                         mc.cores = workers, mc.preschedule = FALSE))
utils::write.csv(res, file.path(here, "noise_floor.csv"), row.names = FALSE)
q <- function(v) paste(formatC(stats::quantile(v, c(0.1, 0.5, 0.9)), format = "f", digits = 3),
                       collapse = " / ")
by <- c(list(all = res), split(res, res$family)[c("gaussian", "binomial", "poisson")])
row <- function(label, f) paste0("| ", label, " | ", paste(vapply(by, f, ""), collapse = " | "), " |")
lines <- c(sprintf("%d settings, the main-effects lasso (cv.glmnet, lambda.min) under %d fold draws each.",
                   nrow(res), draws), "",
  "| measure | all | Gaussian | binomial | Poisson |", "|---|---|---|---|---|",
  row("share of draw pairs (either order) at most 1 % worse than the other",
      function(r) sprintf("%.3f", mean(r$within))),
  row("share of draw pairs whose terms differ, mean", function(r) sprintf("%.2f", mean(r$differ))),
  row("share of settings where some draws differ in their terms",
      function(r) sprintf("%.2f", mean(r$differ > 0))),
  row("test error, largest over smallest draw, 10% / median / 90%", function(r) q(r$loss_spread)))
writeLines(lines, file.path(here, "noise_floor.md"))
