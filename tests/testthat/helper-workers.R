# Workers for the tests that need them. A plan set again as it stands keeps
# its workers, and starting a pair of them costs seconds: a file's tests
# that need workers come one after another, each sets the same plan, and
# none restores the plan before; the next test that needs the calling
# process sets the sequential plan itself.
use_workers <- function(n = 2L) future::plan(future::multisession, workers = n)
