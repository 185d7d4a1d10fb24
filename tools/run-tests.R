# Runs the whole test suite against the installed package and ends with a
# line "N passed, N failed"; the exit status is 1 when anything failed.
suppressMessages(library(testthat))
# clock, which recipes loads, asks timedatectl for the zone where TZ is unset
if (!nzchar(Sys.getenv("TZ"))) Sys.setenv(TZ = "UTC")
args <- commandArgs(trailingOnly = TRUE)
dir <- if (length(args)) args[1] else "tests/testthat"
res <- test_dir(dir, package = "tessary", load_package = "installed",
                reporter = "summary", stop_on_failure = FALSE)
df <- as.data.frame(res)
passed <- sum(df$passed)
failed <- sum(df$failed) + sum(df$error)
skipped <- sum(df$skipped)
cat(sprintf("%d passed, %d failed, %d skipped\n", passed, failed, skipped))
quit(status = if (failed > 0) 1L else 0L)
