# Interaction models against the methods a statistician would pick instead:
# RAMP (marginality-principle path, EBIC), glinternet (hierarchical group
# lasso), hierNet, the lasso on main effects and on all pairwise products,
# each against the oracle (least squares, or the GLM, on the true terms).
#
#   Rscript bench/models.R [reps] [workers]       # simulations and real data
#   TESSARY_BENCH_ONLY=peers Rscript bench/models.R 5     # the peers alone
#   TESSARY_BENCH_ONLY=tessary Rscript bench/models.R 5   # reuse peers' rows
#   TESSARY_BENCH_ONLY=RAMP,tessary Rscript bench/models.R 5   # two, side by side
#
# The peers and the real data are for this benchmark only
# (install.packages(c("RAMP", "glinternet", "hierNet", "lars", "mlbench")));
# the peers' rows are kept job by job in bench/models-cache/ (a stopped run
# goes on where it stopped) and in bench/models-peers.csv, and read back,
# since they take most of the time. Results go to bench/models.csv and the
# table to bench/models.md. The tables of the README and the vignette were
# made with 20 replicates of the simulations (and the ten splits of the
# real data) on 12 workers, so that every method ran on an
# equally busy machine. Copy the script before a long run: Rscript reads it
# as it goes.
#
# More settings, as environment variables: TESSARY_BENCH_SETTINGS (a
# pattern of the settings and data sets to run), TESSARY_BENCH_SPLITS (real
# data splits, 10), TESSARY_BENCH_ARGS (more arguments of
# cv_interactions(), as R code), TESSARY_BENCH_RULES (the rules to
# report side by side: "default" for the fit's own choice, a number for
# that many standard errors; "default,0,0.5"), TESSARY_BENCH_S (one rule
# otherwise, the fit's own choice when unset),
# TESSARY_BENCH_OUT (where the results go).

suppressPackageStartupMessages({
  library(tessary)
  library(glmnet)
})
args <- commandArgs(trailingOnly = TRUE)
reps <- if (length(args) >= 1) as.integer(args[1]) else 5L
workers <- if (length(args) >= 2) as.integer(args[2]) else max(1L, parallel::detectCores() %/% 2L)
only <- Sys.getenv("TESSARY_BENCH_ONLY")
here <- if (dir.exists("bench")) "bench" else "."
peers_file <- file.path(here, "models-peers.csv")

# --- simulations -------------------------------------------------------------

settings <- rbind(
  data.frame(name = "strong", hier = "strong", p = c(30, 100, 500), rho = 0, family = "gaussian", shift = 0),
  data.frame(name = "strong", hier = "strong", p = c(30, 100, 500), rho = 0.5, family = "gaussian", shift = 0),
  data.frame(name = "weak", hier = "weak", p = c(30, 100), rho = 0, family = "gaussian", shift = 0),
  data.frame(name = "pure", hier = "pure", p = c(30, 100), rho = 0, family = "gaussian", shift = 0),
  data.frame(name = "binomial", hier = "strong", p = 100, rho = 0, family = "binomial", shift = 0),
  data.frame(name = "shifted", hier = "strong", p = 100, rho = 0, family = "gaussian", shift = 3),
  data.frame(name = "poisson", hier = "strong", p = 100, rho = 0, family = "poisson", shift = 0)
)
settings$id <- with(settings, sprintf("%s p=%d rho=%.1f", name, p, rho))
settings$number <- seq_len(nrow(settings))   # the seeds follow it, whatever is run
# TESSARY_BENCH_SETTINGS: a pattern of the settings to run
if (nzchar(Sys.getenv("TESSARY_BENCH_SETTINGS")))
  settings <- settings[grepl(Sys.getenv("TESSARY_BENCH_SETTINGS"), settings$id), ]

# Five main effects on columns 1-5 and four interactions: among them
# (strong), with one parent among them (weak) or of other columns (pure).
truth_pairs <- list(strong = rbind(c(1, 2), c(1, 3), c(2, 4), c(3, 5)),
                    weak = rbind(c(1, 6), c(2, 7), c(3, 8), c(4, 9)),
                    pure = rbind(c(6, 7), c(8, 9), c(10, 11), c(12, 13)))

simulate <- function(s, seed, n = 400, n_test = 1000) {
  set.seed(seed)
  N <- n + n_test
  z <- matrix(rnorm(N * s$p), N)
  if (s$rho > 0) for (j in 2:s$p) z[, j] <- s$rho * z[, j - 1] + sqrt(1 - s$rho^2) * z[, j]
  colnames(z) <- paste0("x", seq_len(s$p))
  pairs <- truth_pairs[[s$hier]]
  f <- z[, 1:5] %*% rep(1, 5) + rowSums(z[, pairs[, 1]] * z[, pairs[, 2]])
  f <- as.vector(f)
  if (s$family == "gaussian") {
    sigma <- sqrt(var(f) / 2)          # signal-to-noise ratio 2
    y <- f + rnorm(N, sd = sigma)
  } else if (s$family == "binomial") {
    f <- 1.5 * (f - mean(f)) / sd(f)
    y <- rbinom(N, 1, plogis(f))
  } else {
    # counts of mean about 2.7, the log-mean of sd 0.5
    f <- 1 + 0.5 * (f - mean(f)) / sd(f)
    y <- rpois(N, exp(f))
  }
  x <- z + s$shift
  tr <- seq_len(n)
  list(x = x[tr, ], y = y[tr], xt = x[-tr, ], yt = y[-tr], family = s$family,
       truth = sprintf("%d:%d", pairs[, 1], pairs[, 2]), main = 1:5, pairs = pairs)
}

# --- real data shipped in R packages (MASS, lars, mlbench): 10 random 70/30 splits each --------

real_sets <- list(
  Boston = function() {
    b <- MASS::Boston
    list(x = as.matrix(b[setdiff(names(b), "medv")]), y = b$medv, family = "gaussian")
  },
  diabetes = function() {
    utils::data("diabetes", package = "lars", envir = environment())
    x <- unclass(diabetes$x)
    list(x = matrix(x, nrow(x), dimnames = list(NULL, colnames(x))), y = diabetes$y,
         family = "gaussian")
  },
  # the 532 complete rows, as MASS ships them (Pima.tr and Pima.te)
  Pima = function() {
    d <- rbind(MASS::Pima.tr, MASS::Pima.te)
    list(x = as.matrix(d[1:7]), y = as.numeric(d$type == "Yes"), family = "binomial")
  },
  # as shipped: month, day of the month and weekday are factors; the rows
  # with a missing value left out, and the column missing in a third of
  # the rows (V9) with them
  Ozone = function() {
    utils::data("Ozone", package = "mlbench", envir = environment())
    d <- Ozone[, names(Ozone) != "V9"]
    d <- d[stats::complete.cases(d), ]
    list(x = d[setdiff(names(d), "V4")], y = d$V4, family = "gaussian")
  }
)

real_split <- function(name, split) {
  r <- real_sets[[name]]()
  set.seed(100 + split)
  n <- NROW(r$x)
  tr <- sort(sample(n, round(0.7 * n)))
  list(x = r$x[tr, , drop = FALSE], y = r$y[tr], xt = r$x[-tr, , drop = FALSE], yt = r$y[-tr],
       family = r$family, truth = character(), real = TRUE)
}

# TESSARY_BENCH_ARGS: more arguments of cv_interactions(), as R code
# ("hierarchy = 'weak', relax = FALSE"), to compare its options
extra_args <- eval(parse(text = sprintf("list(%s)", Sys.getenv("TESSARY_BENCH_ARGS"))))
# every method gets its share of the machine's cores: the peers run on
# one core each, and tessary's threads, 12 workers' worth of them, would
# otherwise compete with each other and with the peers
if (is.null(extra_args$threads))
  extra_args$threads <- max(1L, parallel::detectCores() %/% workers)
source(file.path(here, "methods.R"))

# which peers run where: hierNet only at small p, Gaussian, unshifted;
# neither glinternet nor RAMP for counts (RAMP 2.0.2 stops on them with an
# error of its own); the all-pairs lasso up to p = 100; RAMP weak only
# where the truth is weak
runs <- function(s, m) {
  if (isTRUE(s$real)) return(!m %in% c("RAMP weak") && (m != "hierNet" || s$family == "gaussian"))
  switch(m,
         hierNet = s$p <= 30 && s$family == "gaussian",
         glinternet = , RAMP = s$family != "poisson",
         allpairs = s$p <= 100,
         `RAMP weak` = s$hier %in% c("weak", "pure"),
         TRUE)
}

one <- function(job) {
  cache <- if (!is.null(job$cache)) file.path(job$cache, sprintf("%s-%d.rds", gsub("[^A-Za-z0-9.=]", "_", job$id), job$rep))
  if (!is.null(cache) && file.exists(cache)) return(readRDS(cache))
  if (is.null(job$setting)) {
    d <- real_split(job$id, job$rep)
    s <- list(id = job$id, real = TRUE, family = d$family)
    base <- 1    # no oracle: the raw test error
  } else {
    s <- settings[job$setting, ]
    d <- simulate(s, job$seed)
    base <- loss(m_oracle(d)$pred, d$yt, d$family)
  }
  out <- NULL
  for (m in job$methods) {
    if (!runs(s, m)) next
    t0 <- proc.time()[["elapsed"]]
    r <- tryCatch(methods[[m]](d), error = function(e) NULL)
    secs <- proc.time()[["elapsed"]] - t0
    if (is.null(r)) next
    several <- isTRUE(attr(r, "several"))
    rs <- if (several) r else stats::setNames(list(r), m)
    for (nm in names(rs)) {
      r <- rs[[nm]]
      tp <- sum(d$truth %in% r$inter)
      out <- rbind(out, data.frame(setting = s$id, rep = job$rep, method = nm,
                                   ratio = loss(r$pred, d$yt, d$family) / base,
                                   tpr = tp / length(d$truth),
                                   fdr = if (length(r$inter)) 1 - tp / length(unique(r$inter)) else 0,
                                   n_inter = length(unique(r$inter)), seconds = secs))
    }
  }
  if (!is.null(cache)) saveRDS(out, cache)
  out
}

# TESSARY_BENCH_ONLY: "tessary", "peers", or methods by name ("RAMP,tessary":
# to time two side by side)
chosen_methods <- switch(only, tessary = "tessary", peers = peer_names,
                         if (nzchar(only)) strsplit(only, ",")[[1]] else names(methods))
jobs <- list()
for (si in seq_len(nrow(settings))) for (r in seq_len(reps)) {
  jobs[[length(jobs) + 1L]] <- list(setting = si, id = settings$id[si], rep = r,
                                    seed = 1000 * settings$number[si] + r,
                                    methods = chosen_methods)
}
real_reps <- as.integer(Sys.getenv("TESSARY_BENCH_SPLITS", "10"))
real_names <- if (nzchar(Sys.getenv("TESSARY_BENCH_SETTINGS")))
  grep(Sys.getenv("TESSARY_BENCH_SETTINGS"), names(real_sets), value = TRUE) else names(real_sets)
for (nm in real_names) for (r in seq_len(real_reps))
  jobs[[length(jobs) + 1L]] <- list(id = nm, rep = r,
                                    methods = chosen_methods)
# the peers' rows are kept job by job, so that a run stopped half-way
# goes on where it stopped
if (only == "peers") {
  cache_dir <- file.path(here, "models-cache")
  dir.create(cache_dir, showWarnings = FALSE)
  for (k in seq_along(jobs)) jobs[[k]]$cache <- cache_dir
}
# the peers take the most time: the slowest first, so the workers finish together
jobs <- jobs[order(-vapply(jobs, function(j) if (is.null(j$setting)) 50 else settings$p[j$setting], 1))]
out <- parallel::mclapply(jobs, one, mc.cores = workers, mc.preschedule = FALSE)
failed <- !vapply(out, function(r) is.null(r) || is.data.frame(r), NA)
if (any(failed)) {
  message(sum(failed), " jobs failed, the first: ", conditionMessage(attr(out[failed][[1]], "condition")))
  out <- out[!failed]
}
res <- do.call(rbind, out)
cache_files <- list.files(file.path(here, "models-cache"), full.names = TRUE)
if (only == "tessary" && (length(cache_files) || file.exists(peers_file))) {
  # the peers' rows: from their cache where it is, else from the csv
  peers <- if (length(cache_files)) do.call(rbind, lapply(cache_files, readRDS))
           else read.csv(peers_file, check.names = FALSE)
  peers <- peers[peers$setting %in% res$setting, names(res)]
  res <- rbind(res, peers)
} else if (only != "tessary") {
  write.csv(res[res$method != "tessary", ], peers_file, row.names = FALSE)
  if (only == "peers") quit(save = "no")
}
out_name <- Sys.getenv("TESSARY_BENCH_OUT", file.path(here, "models"))
write.csv(res, paste0(out_name, ".csv"), row.names = FALSE)

res$fdr[is.na(res$tpr)] <- NA
tab <- aggregate(cbind(ratio, tpr, fdr, seconds) ~ setting + method, res, mean, na.action = na.pass)
# runs that ended with a result (a peer's own error leaves its run out)
tab$runs <- aggregate(ratio ~ setting + method, res, length)$ratio
tab <- tab[order(match(tab$setting, c(settings$id, names(real_sets))), tab$method), ]
fmt <- function(t) {
  lines <- c("| setting | method | error (/ oracle) | interaction TPR | FDR | seconds | runs |",
             "|---|---|---|---|---|---|---|")
  num <- function(v, d) ifelse(is.na(v), "", formatC(v, format = "f", digits = d))
  c(lines, sprintf("| %s | %s | %s | %s | %s | %s | %d |", t$setting, t$method,
                   ifelse(t$ratio > 100, formatC(t$ratio, format = "f", digits = 0), num(t$ratio, 3)),
                   num(t$tpr, 2), num(t$fdr, 2), num(t$seconds, 1), t$runs))
}
writeLines(fmt(tab), paste0(out_name, ".md"))
print(tab, row.names = FALSE, digits = 3)
