# Settings drawn afresh, for checking a change of the defaults on draws
# that were not looked at while choosing it: seeds `first` to `last` of
# bench/settings.R's family (bench/sampled.R uses 1 to 200), tessary with
# its defaults against cv.glmnet's main-effects lasso and the oracle (no
# peer runs here: they take the time). A run with another build of the
# package (`lib`) beside it gives the before and the after on the same
# draws.
#
#   Rscript bench/fresh.R [first] [last] [workers] [lib]
#
# Results: bench/fresh.csv (a row per setting and build) and
# bench/fresh.md.

here <- if (dir.exists("bench")) "bench" else "."
extra_args <- list(threads = 1L)
source(file.path(here, "methods.R"))
script_args(first = 201, last = 500, workers = bench_workers())
lib <- commandArgs(trailingOnly = TRUE)[4]
source(file.path(here, "settings.R"))

# A setting's figures from a process of its own, given `limit` seconds
# (two builds of one package cannot share a process, and cv.glmnet ran
# for more than ten minutes on one binomial setting): what = "tessary"
# fits the build in `lib` ("" for the installed one), what = "main" the
# main-effects lasso.
run_in <- function(k, what, lib = "", limit = 600) {
  out <- tempfile(fileext = ".rds")
  code <- c(
    "`%||%` <- function(a, b) if (is.null(a)) b else a",
    sprintf("if (nzchar('%s')) .libPaths(c('%s', .libPaths()))", lib, lib),
    "suppressMessages(library(tessary))",
    sprintf("here <- '%s'; extra_args <- list(threads = 1L)", normalizePath(here)),
    "source(file.path(here, 'methods.R')); source(file.path(here, 'settings.R'))",
    sprintf("k <- %d; s <- draw_setting(k); d <- simulate_setting(s)", k),
    sprintf("what <- '%s'", what),
    "if (what == 'main') {",
    "  dn <- numeric_rows(d); set.seed(k)",
    "  g <- glmnet::cv.glmnet(dn$x, dn$y, family = d$family)",
    "  r <- list(loss = loss(as.vector(predict(g, dn$xt, s = 'lambda.min', type = 'response')), d$yt, d$family),",
    "            oracle = tryCatch(loss(m_oracle(d)$pred, d$yt, d$family), error = function(e) NA))",
    "} else {",
    "  t0 <- proc.time()[3]",
    "  f <- suppressWarnings(cv_interactions(d$x, d$y, family = d$family, threads = 1))",
    "  secs <- proc.time()[3] - t0",
    "  b <- coef(f)[-1, 1]; tt <- f$design$terms; on <- which(b != 0 & !is.na(tt$j))",
    "  r <- list(loss = loss(as.vector(predict(f, d$xt, type = 'response')), d$yt, d$family),",
    "            fdr = false_share(pair_key(tt$i[on], tt$j[on]), d), n_inter = length(on),",
    "            choice = f$choice %||% 'lambda.min', secs = secs)",
    "}",
    sprintf("saveRDS(r, '%s')", out))
  script <- tempfile(fileext = ".R")
  writeLines(code, script)
  system2(file.path(R.home("bin"), "Rscript"), script, stdout = FALSE, stderr = FALSE,
          timeout = limit)
  if (file.exists(out)) readRDS(out)
}

one <- function(k) {
  s <- draw_setting(k)
  d <- simulate_setting(s)
  if (s$family == "binomial" && (sum(d$y) < 15 || sum(1 - d$y) < 15)) return(NULL)
  m <- run_in(k, "main")
  if (is.null(m)) return(NULL)
  builds <- c(now = "", if (!is.na(lib)) c(before = lib))
  rows <- lapply(names(builds), function(b) {
    r <- run_in(k, "tessary", builds[[b]])
    if (is.null(r)) return(NULL)
    data.frame(k = k, family = s$family, n = s$n, p = s$p,
               strong = s$hier == "strong" && length(d$truth) > 0, build = b, loss = r$loss,
               main = m$loss, oracle = m$oracle, fdr = r$fdr, n_inter = r$n_inter,
               choice = r$choice, seconds = r$secs)
  })
  do.call(rbind, rows)
}
res <- do.call(rbind, parallel::mclapply(first:last, function(k) tryCatch(one(k), error = function(e) NULL),
                                         mc.cores = workers, mc.preschedule = FALSE))
utils::write.csv(res, file.path(here, "fresh.csv"), row.names = FALSE)

summ <- function(r) c(
  settings = nrow(r),
  `at most 1 % behind the main-effects lasso` = mean(r$loss <= 1.01 * r$main),
  `error over the main-effects lasso's, median` = stats::median(r$loss / r$main),
  `error over the main-effects lasso's, 90 %` = unname(stats::quantile(r$loss / r$main, 0.9)),
  `error over the oracle's, geometric mean` = exp(mean(log(r$loss / r$oracle), na.rm = TRUE)),
  `FDR at most 0.2, strong draws with interactions` = mean(r$fdr[r$strong] <= 0.2),
  `interactions, mean` = mean(r$n_inter),
  `the main-effects lasso chosen` = mean(r$choice == "lambda.main"))
by <- split(res, res$build)
lines <- c(sprintf("Settings %d to %d drawn afresh; tessary's defaults against cv.glmnet's main-effects lasso and the oracle.",
                   first, last), "",
           paste0("| measure | ", paste(names(by), collapse = " | "), " |"),
           paste0("|---|", strrep("---|", length(by))))
tab <- sapply(by, summ)
lines <- c(lines, paste0("| ", rownames(tab), " | ",
                         apply(tab, 1, function(v) paste(formatC(v, format = "g", digits = 4), collapse = " | ")),
                         " |"))
if (length(by) == 2L) {
  m <- merge(by$now, by$before, by = "k", suffixes = c("", ".before"))
  ratio <- m$loss / m$loss.before
  lines <- c(lines, "", sprintf(
    "Paired, now over before: geometric mean %.4f; worse in %.0f %%, better in %.0f %% of %d settings.",
    exp(mean(log(ratio))), 100 * mean(ratio > 1 + 1e-9), 100 * mean(ratio < 1 - 1e-9), nrow(m)))
}
writeLines(lines, file.path(here, "fresh.md"))
