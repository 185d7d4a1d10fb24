# A binomial or Poisson cv_interactions() over CSV parts against the same
# fit of the parts read into one data frame, each in a fresh process of
# its own: wall time (reading included) and the whole process's peak
# resident memory (VmHWM; over blocks, the calling process, and the
# largest of its workers). Parts of `rows` rows x 40 columns, two of them
# factors, a truth of three main effects, two products and a factor's
# interaction. Both run under the same multisession plan, on which the
# in-memory fit runs its folds (and over blocks the workers also read the
# parts).
#
#   Rscript bench/cv_blocks_family.R [parts] [rows per part] [family] [workers] [rounds]

args <- commandArgs(trailingOnly = TRUE)
parts <- if (length(args) >= 1) as.integer(args[1]) else 8L
rows <- if (length(args) >= 2) as.integer(args[2]) else 25000L
family <- if (length(args) >= 3) args[3] else "binomial"
workers <- if (length(args) >= 4) as.integer(args[4]) else 4L
rounds <- if (length(args) >= 5) as.integer(args[5]) else 1L

dir <- tempfile("glmparts")
dir.create(dir)
csv <- file.path(dir, sprintf("part%d.csv", seq_len(parts)))
for (k in seq_len(parts)) {
  set.seed(k)
  x <- as.data.frame(matrix(rnorm(rows * 38), rows, dimnames = list(NULL, sprintf("x%02d", 1:38))))
  x$g1 <- factor(sample(letters[1:4], rows, TRUE), levels = letters[1:4])
  x$g2 <- factor(sample(LETTERS[1:3], rows, TRUE), levels = LETTERS[1:3])
  eta <- 0.5 * (x$x01 + x$x02 - x$x03 + x$x01 * x$x02 + x$x04 * x$x05 + (x$g1 == "b") * x$x03)
  x$y <- if (family == "binomial") rbinom(rows, 1, stats::plogis(eta)) else rpois(rows, exp(eta))
  utils::write.csv(x, csv[k], row.names = FALSE)
}

# one run in a fresh process: the fit, its time, its terms and peaks
run <- function(mode) {
  out <- tempfile(fileext = ".rds")
  code <- sprintf('
    suppressPackageStartupMessages({library(tessary); library(future)})
    csv <- %s
    classes <- c(rep("numeric", 38), "factor", "factor", "numeric")
    hwm <- function() as.numeric(gsub("[^0-9]", "", grep("^VmHWM:", readLines("/proc/self/status"), value = TRUE))) / 1024
    plan(multisession, workers = %d)
    t0 <- Sys.time()
    set.seed(1)
    if ("%s" == "blocks") {
      fit <- cv_interactions(csv_blocks(csv, classes), response = "y", family = "%s", progress = FALSE)
    } else {
      x <- do.call(rbind, lapply(csv, utils::read.csv, colClasses = classes))
      fit <- cv_interactions(x[names(x) != "y"], x$y, family = "%s", progress = FALSE)
    }
    secs <- as.numeric(difftime(Sys.time(), t0, units = "secs"))
    workers <- max(unlist(lapply(seq_len(%d), function(i) value(future(hwm(), seed = NULL, globals = list(hwm = hwm))))))
    saveRDS(list(secs = secs, peak = hwm(), workers = workers, terms = names(fit$design),
                 coef = as.matrix(coef(fit))), "%s")',
    paste(deparse(csv), collapse = ""), workers, mode, family, family, workers, out)
  system2("Rscript", c("-e", shQuote(code)))
  readRDS(out)
}

res <- list()
for (r in seq_len(rounds)) for (mode in c("blocks", "memory")) res[[length(res) + 1L]] <- c(list(mode = mode), run(mode))
med <- function(mode, k) stats::median(vapply(Filter(function(z) z$mode == mode, res), `[[`, 0, k))
b <- Filter(function(z) z$mode == "blocks", res)[[1]]
m <- Filter(function(z) z$mode == "memory", res)[[1]]
cat(sprintf("%s, %d parts x %s rows x 40 columns (%.0f MB of CSV), %d workers, %d round%s\n", family,
            parts, format(rows, big.mark = ","), sum(file.size(csv)) / 2^20, workers, rounds,
            if (rounds > 1) "s" else ""))
cat(sprintf("over blocks: %.1f s, peak %.0f MB (largest worker %.0f MB)\n", med("blocks", "secs"),
            med("blocks", "peak"), med("blocks", "workers")))
cat(sprintf("in memory (read.csv, rbind): %.1f s, peak %.0f MB (largest worker %.0f MB)\n",
            med("memory", "secs"), med("memory", "peak"), med("memory", "workers")))
cat(sprintf("same terms: %s; largest coefficient difference: %.2g\n", identical(b$terms, m$terms),
            max(abs(b$coef - m$coef))))
unlink(dir, recursive = TRUE)
