# What the fit keeps when the response is noise: `draws` data sets of
# 1,000 rows and 100 columns correlated at 0.3 (one factor shared by
# all), a response of pure noise of each family, the fit with its defaults,
# and the interactions of its model under each rule.
#
#   Rscript bench/pure_noise.R [draws] [workers]
#
# Results: bench/pure_noise.md.

here <- if (dir.exists("bench")) "bench" else "."
extra_args <- list(threads = 1L)
source(file.path(here, "methods.R"))
source(file.path(here, "settings.R"))
script_args(draws = 100, workers = bench_workers())
suppressMessages(library(tessary))

one <- function(r, family) {
  d <- pure_noise_data(r, family)
  f <- suppressWarnings(cv_interactions(d$x, d$y, family = family, threads = 1))
  count <- function(s) {
    b <- coef(f, s = s)[-1, 1]
    sum(b != 0 & grepl(":", names(b), fixed = TRUE))
  }
  rules <- c("default", "lambda.min", "lambda.se", "lambda.1se", "lambda.sparse", "lambda.paired")
  out <- vapply(rules, function(s) count(if (s != "default") s), 0)
  data.frame(family = family, draw = r, rule = rules, interactions = out, choice = f$choice)
}
jobs <- expand.grid(r = seq_len(draws), family = c("gaussian", "binomial", "poisson"),
                    stringsAsFactors = FALSE)
res <- do.call(rbind, parallel::mclapply(seq_len(nrow(jobs)), function(j)
  one(jobs$r[j], jobs$family[j]), mc.cores = workers, mc.preschedule = FALSE))
tab <- function(family) {
  r <- res[res$family == family, ]
  vapply(split(r$interactions, factor(r$rule, unique(r$rule))), function(v)
    sprintf("%.2f (%d)", mean(v == 0), max(v)), "")
}
fams <- c("gaussian", "binomial", "poisson")
cells <- sapply(fams, tab)
main <- vapply(fams, function(f) {
  r <- res[res$family == f & res$rule == "default", ]
  sprintf("%.2f", mean(r$choice == "lambda.main"))
}, "")
lines <- c(sprintf("%d draws per family: 1,000 rows, 100 columns correlated at 0.3, a response of pure noise.", draws),
           "Share of draws whose model keeps no interaction (the most any draw kept).", "",
           "| rule | Gaussian | binomial | Poisson |", "|---|---|---|---|",
           paste0("| ", rownames(cells), " | ", apply(cells, 1, paste, collapse = " | "), " |"),
           paste0("| default is the main-effects lasso (share of draws) | ", paste(main, collapse = " | "), " |"))
writeLines(lines, file.path(here, "pure_noise.md"))
