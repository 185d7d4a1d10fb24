# Benchmarks of tessary against model.matrix(), scikit-learn and a
# write-bound kernel, on the same data, in one run:
#
#   R CMD INSTALL . && Rscript bench/run.R [--quick] [--only=A,B,C,D2,D3,S]
#   Rscript bench/run.R --plot-only     (redraws results.png from results.csv)
#
# The scikit-learn rows need Debian's python3 with python3-sklearn
# (apt-get install python3-sklearn); without them they are skipped with a
# message. Each method runs in a child R process of its own, so that its
# peak resident memory is its own. Times are medians over repeats after a
# warm-up, in ns per output element. tessary, the kernel and the plain C
# fill run at each thread count of TESSARY_BENCH_THREADS (default "1,2,all":
# one, two and every usable core); model.matrix() and scikit-learn are
# single-threaded and run once. Reference rows show where the time
# goes: R's allocation of the result alone, the plain C fill of freshly
# mapped memory with huge-page advice, outside R's allocator, and NumPy's
# fill of the same columns (np.multiply into a fresh array, single-threaded);
# for the sparse workload, R's allocation of the result's slots alone.
suppressMessages(library(tessary))
args <- commandArgs(trailingOnly = TRUE)
quick <- "--quick" %in% args
usable <- length(tryCatch(parallel::mcaffinity(), error = function(e) NULL))
if (usable < 1) usable <- parallel::detectCores()
thread_counts <- sort(unique(vapply(strsplit(Sys.getenv("TESSARY_BENCH_THREADS", "1,2,all"), ",")[[1]],
  function(t) if (t == "all") usable else min(usable, as.integer(t)), numeric(1))))
bench_dir <- local({
  f <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
  if (length(f)) dirname(normalizePath(f)) else "bench"
})
python <- Sys.getenv("TESSARY_BENCH_PYTHON", "/usr/bin/python3")

# The write-bound kernel, compiled here.
source(file.path(bench_dir, "kernel.R"))
kernel_so <- build_kernel(bench_dir)

workloads <- list(
  A  = list(label = "A: 2nd order, 10,000 x 100, half binary", n = 1e4, p = 100, bin = 50, order = 2, reps = 11),
  B  = list(label = "B: 3rd order, 1,000 x 100, half binary", n = 1e3, p = 100, bin = 50, order = 3, reps = 7),
  C  = list(label = "C: 2nd order, 50 x 1,000 (500,500 names)", n = 50, p = 1000, bin = 0, order = 2, reps = 11),
  D2 = list(label = "D: 2nd order, 1,000,000 x 10, half binary", n = 1e6, p = 10, bin = 5, order = 2, reps = 5),
  D3 = list(label = "D: 3rd order, 1,000,000 x 10, half binary", n = 1e6, p = 10, bin = 5, order = 3, reps = 3),
  S  = list(label = "S: sparse 2nd order, 100,000 x 200, 1% dense", n = 1e5, p = 200, bin = 0, order = 2,
            reps = 5, sparse = TRUE)
)
only <- sub("^--only=", "", grep("^--only=", args, value = TRUE))
if (length(only)) workloads <- workloads[strsplit(only, ",")[[1]]]
if (quick) for (w in names(workloads)) {
  workloads[[w]]$n <- max(50, workloads[[w]]$n / 10)
  workloads[[w]]$reps <- 3
}

make_data <- function(w) {
  set.seed(42)
  if (isTRUE(w$sparse)) {
    x <- Matrix::rsparsematrix(w$n, w$p, 0.01, rand.x = function(k) round(rnorm(k), 3))
    colnames(x) <- paste0("x", seq_len(w$p))
    return(x)
  }
  x <- cbind(matrix(rbinom(w$n * w$bin, 1, 0.5) + 0, w$n),
             matrix(round(rnorm(w$n * (w$p - w$bin)), 3), w$n))
  colnames(x) <- paste0("x", seq_len(w$p))
  x
}

# The formula whose model matrix has exactly tessary's terms.
same_terms_formula <- function(x, cls, order) {
  v <- colnames(x)
  nb <- v[cls != 2L]
  main <- paste(v, collapse = " + ")
  if (order == 2) {
    rhs <- c(sprintf("(%s)^2", main), sprintf("- %s", v), "- 1",
             sprintf("+ I(%s^2)", nb))
  } else {
    # all triples and the pairs with a square, no pair products alone
    pairs <- combn(v, 2, paste, collapse = ":")
    sq <- unlist(lapply(nb, function(a) c(sprintf("I(%s^3)", a),
                 sprintf("I(%s^2):%s", a, setdiff(v, a)))))
    rhs <- c(sprintf("(%s)^3", main), sprintf("- %s", v),
             sprintf("- %s", pairs), "- 1", sprintf("+ %s", sq))
  }
  as.formula(paste("~", paste(rhs, collapse = " ")))
}

# Factor columns for the kernel: column c of the result is
# left[, a[c]] * right[, b[c]], 0-based, in tessary's order.
kernel_plan <- function(cls, order) {
  p <- length(cls)
  ij <- which(upper.tri(diag(p), diag = TRUE), arr.ind = TRUE)
  ij <- ij[order(ij[, 1], ij[, 2]), , drop = FALSE]
  ij <- ij[!(ij[, 1] == ij[, 2] & cls[ij[, 1]] == 2L), , drop = FALSE]
  plan <- list(a2 = ij[, 1] - 1L, b2 = ij[, 2] - 1L)
  if (order == 2) return(plan)
  # triple (i, j, k), k >= j, from pair s = (i, j)
  ks <- lapply(seq_len(nrow(ij)), function(s) {
    j <- ij[s, 2]
    k <- j:p
    k[!(k == j & cls[j] == 2L)]
  })
  plan$a3 <- rep(seq_len(nrow(ij)) - 1L, lengths(ks))
  plan$b3 <- unlist(ks) - 1L
  plan
}

# Runs one method in a child process: warm-up, one call measured for peak
# memory, then the timed repeats.
run_child <- function(w, method, threads, kernel_so) {
  callr::r(function(w, method, threads, kernel_so, make_data, same_terms_formula,
                    kernel_plan) {
    suppressMessages(library(tessary))
    rss <- function(key) {
      l <- grep(paste0("^", key), readLines("/proc/self/status"), value = TRUE)
      as.numeric(gsub("[^0-9]", "", l)) * 1024
    }
    x <- make_data(w)
    cls <- column_classes(x)
    f <- switch(method,
      tessary = if (w$order == 2) function() expand_order2(x, cls, threads = threads)
        else function() {
          x2 <- expand_order2(x, cls, threads = threads)
          list(x2, expand_order3(x, cls, x2, threads = threads))
        },
      kernel = {
        dyn.load(kernel_so)
        plan <- kernel_plan(cls, w$order)
        th <- as.integer(threads)
        if (w$order == 2) function() .Call("bench_fill", x, plan$a2, x, plan$b2, th)
        else function() {
          x2 <- .Call("bench_fill", x, plan$a2, x, plan$b2, th)
          list(x2, .Call("bench_fill", x2, plan$a3, x, plan$b3, th))
        }
      },
      alloc = if (isTRUE(w$sparse)) {
        # the slots of the sparse result, as R allocates them
        r0 <- expand_order2(x, cls, threads = 1)
        nnz <- length(r0@x)
        cols <- ncol(r0)
        rm(r0)
        function() list(integer(nnz), numeric(nnz), integer(cols + 1))
      } else {
        dyn.load(kernel_so)
        plan <- kernel_plan(cls, w$order)
        T <- length(plan$a2) + if (w$order == 3) length(plan$a3) else 0L
        function() .Call("bench_alloc", as.integer(w$n), as.integer(T))
      },
      mmap_fill = {
        dyn.load(kernel_so)
        plan <- kernel_plan(cls, w$order)
        th <- as.integer(threads)
        if (w$order == 2) function() .Call("bench_mmap_fill", x, plan$a2, x, plan$b2, th)
        else function() {
          x2 <- .Call("bench_fill", x, plan$a2, x, plan$b2, th)
          .Call("bench_mmap_fill", x2, plan$a3, x, plan$b3, th) + length(x2)
        }
      },
      model.matrix = {
        fo <- same_terms_formula(x, cls, w$order)
        df <- as.data.frame(as.matrix(x))
        if (isTRUE(w$sparse)) function() Matrix::sparse.model.matrix(fo, df)
        else function() model.matrix(fo, df)
      })
    # The first call is the warm-up and the one whose peak memory is taken;
    # a method slower than 20 s is timed by that call alone.
    invisible(gc())
    base <- rss("VmRSS")
    cat("5", file = "/proc/self/clear_refs")
    now <- function() as.numeric(Sys.time())  # microseconds; proc.time() has milliseconds
    t0 <- now()
    r <- f()
    first <- now() - t0
    extra <- rss("VmHWM") - base
    size <- if (isTRUE(w$sparse)) (if (is.list(r)) length(r[[2]]) else length(r@x))
            else if (method == "mmap_fill") r
            else if (is.list(r)) sum(lengths(r)) else length(r)
    bytes <- if (method == "mmap_fill") 8 * r
             else if (is.list(r)) sum(vapply(r, function(m) as.numeric(object.size(m)), 0))
             else as.numeric(object.size(r))
    rm(r)
    times <- first
    if (first < 20) {
      times <- numeric(w$reps)
      for (k in seq_len(w$reps)) {
        t0 <- now()
        r <- f()
        times[k] <- now() - t0
        rm(r)
      }
    }
    c(seconds = median(times), elements = size, extra = extra, bytes = bytes)
  }, args = list(w, method, threads, kernel_so, make_data, same_terms_formula,
                 kernel_plan), libpath = .libPaths(),
     timeout = as.numeric(Sys.getenv("TESSARY_BENCH_TIMEOUT", "900")))
}

# scikit-learn's PolynomialFeatures, or with fill = TRUE NumPy's own fill of
# tessary's columns (np.multiply into a fresh array), the floor in Python
run_sklearn <- function(w, x, fill = FALSE) {
  if (!file.exists(python) ||
      system2(python, c("-c", shQuote("import sklearn")), stdout = FALSE, stderr = FALSE) != 0)
    return(NULL)
  f <- tempfile(fileext = ".bin")
  plan_file <- tempfile(fileext = ".plan")
  on.exit(unlink(c(f, plan_file)))
  writeBin(as.vector(as.matrix(x)), f)
  mode <- if (isTRUE(w$sparse)) "sparse"
  if (fill) {
    plan <- kernel_plan(column_classes(x), w$order)
    writeBin(as.integer(c(length(plan$a2), plan$a2, plan$b2,
                          if (w$order == 3) c(length(plan$a3), plan$a3, plan$b3))),
             plan_file, size = 4)
    mode <- c("fill", plan_file)
  }
  out <- system2(python, c(file.path(bench_dir, "sklearn_bench.py"), f,
                           format(c(w$n, w$p, w$order, w$reps), scientific = FALSE),
                           mode),
                 stdout = TRUE,
                 env = c("OPENBLAS_NUM_THREADS=1", "OMP_NUM_THREADS=1"))
  v <- as.numeric(strsplit(tail(out, 1), " ")[[1]])
  c(seconds = v[1], elements = v[2], extra = v[3])
}

draw_chart <- function(res, png_file) {
  png(png_file, width = 1100, height = 560)
  res$method <- sub("^sparse\\.", "", res$method)
  methods <- unique(res$method)
  res$group <- sprintf("%s\n%d thr", res$workload, res$threads)
  groups <- unique(res$group)
  tab <- matrix(NA_real_, length(methods), length(groups), dimnames = list(methods, groups))
  for (r in seq_len(nrow(res))) tab[res$method[r], res$group[r]] <- res$ns_per_element[r]
  cols <- c("#1b9e77", "#7570b3", "#66a61e", "#a6761d", "#d95f02", "#e7298a", "#666666")[seq_along(methods)]
  par(mar = c(6, 5, 4, 1))
  barplot(tab, beside = TRUE, col = cols, log = "y", las = 1, cex.names = 0.8,
          ylab = "ns per output element, log scale (a non-zero for S)",
          main = "tessary vs peers and floors, by workload and thread count (lower is better)",
          sub = if (is.null(res$machine)) "" else res$machine[1])
  legend("topleft", legend = sub("^model.matrix$", "model.matrix (sparse.model.matrix for S)",
                                 methods), fill = cols, bty = "n", cex = 0.9)
  invisible(dev.off())
  cat("chart:", png_file, "\n")
}

if ("--plot-only" %in% args) {
  csv <- file.path(bench_dir, "results.csv")
  draw_chart(read.csv(csv, stringsAsFactors = FALSE), sub("\\.csv$", ".png", csv))
  quit(status = 0)
}

machine <- local({
  cpu <- grep("^model name", readLines("/proc/cpuinfo"), value = TRUE)[1]
  sprintf("%s; %d of %d cores usable; threads %s; %s",
          trimws(sub(".*:", "", cpu)), usable, parallel::detectCores(),
          paste(thread_counts, collapse = ", "), R.version.string)
})
cat("machine:", machine, "\n")
if (is.null(run_sklearn(list(n = 2, p = 2, order = 2, reps = 1), matrix(1, 2, 2))))
  cat("scikit-learn: skipped (install Debian's python3-sklearn: apt-get install python3-sklearn)\n")

rows <- list()
add_row <- function(id, m, th, r, input, w)
  rows[[length(rows) + 1]] <<- data.frame(workload = id, method = m, threads = th,
    seconds = r[["seconds"]], elements = r[["elements"]], extra = r[["extra"]],
    bytes = r[["bytes"]], input = input, sparse = isTRUE(w$sparse))
for (id in names(workloads)) {
  w <- workloads[[id]]
  x <- make_data(w)
  input <- if (isTRUE(w$sparse)) length(x@x) * 12 + (ncol(x) + 1) * 4 else length(x) * 8
  threaded <- if (isTRUE(w$sparse)) "tessary" else c("tessary", "kernel", "mmap_fill")
  single <- c("alloc", "model.matrix")
  if (id %in% c("B", "C")) single <- setdiff(single, "model.matrix")  # not feasible
  jobs <- rbind(expand.grid(method = threaded, threads = thread_counts, stringsAsFactors = FALSE),
                if (length(single)) data.frame(method = single, threads = 1))
  for (k in seq_len(nrow(jobs))) {
    m <- jobs$method[k]
    th <- jobs$threads[k]
    t0 <- proc.time()[["elapsed"]]
    r <- tryCatch(run_child(w, m, th, kernel_so), error = function(e) {
      message(sprintf("%s %s: failed or timed out: %s", id, m, conditionMessage(e)))
      c(seconds = NA, elements = NA, extra = NA, bytes = NA)
    })
    message(sprintf("%s %s, %d threads: %.1f s", id, m, th, proc.time()[["elapsed"]] - t0))
    add_row(id, m, th, r, input, w)
  }
  sk <- run_sklearn(w, x)
  if (!is.null(sk))
    add_row(id, "scikit-learn", 1, c(sk, bytes = sk[["elements"]] * if (isTRUE(w$sparse)) 12 else 8),
            input, w)
  np <- if (!isTRUE(w$sparse) && !is.null(sk)) run_sklearn(w, x, fill = TRUE)
  if (!is.null(np)) add_row(id, "numpy_fill", 1, c(np, bytes = np[["elements"]] * 8), input, w)
}
res <- do.call(rbind, rows)
res$method[res$method == "model.matrix" & res$sparse] <- "sparse.model.matrix"
res$ns_per_element <- res$seconds / res$elements * 1e9
res$peak_mb <- (res$input + res$extra) / 2^20
# outputs: what the result holds (for R, object.size(): values, names and
# indices; for NumPy and SciPy arrays, their values and row indices)
res$memory_ratio <- (res$input + res$extra) / (res$input + res$bytes)
# tessary over the method, at the method's thread count (the single-threaded
# peers against tessary on one thread)
tess <- res[res$method == "tessary", ]
res$tessary_ratio <- tess$ns_per_element[match(paste(res$workload, res$threads),
                                               paste(tess$workload, tess$threads))] / res$ns_per_element

fmt <- res
fmt$seconds <- sprintf("%.4f", fmt$seconds)
fmt$ns_per_element <- sprintf("%.2f", fmt$ns_per_element)
fmt$peak_mb <- sprintf("%.0f", fmt$peak_mb)
fmt$memory_ratio <- sprintf("%.2f", fmt$memory_ratio)
fmt$tessary_ratio <- sprintf("%.2f", fmt$tessary_ratio)
fmt$elements <- format(fmt$elements, big.mark = ",", scientific = FALSE)
cat("\n")
options(width = 200)
print(fmt[, c("workload", "method", "threads", "seconds", "elements", "ns_per_element",
              "tessary_ratio", "peak_mb", "memory_ratio")], row.names = FALSE)
# tessary at every thread count against the single-threaded peers
peers <- res[res$method %in% c("scikit-learn", "model.matrix", "sparse.model.matrix"), ]
if (nrow(peers)) {
  cat("\ntessary at each thread count over the single-threaded peers:\n")
  vs <- merge(tess[, c("workload", "threads", "ns_per_element")],
              peers[, c("workload", "method", "ns_per_element")], by = "workload",
              suffixes = c("", ".peer"))
  vs$ratio <- sprintf("%.2f", vs$ns_per_element / vs$ns_per_element.peer)
  print(vs[order(vs$workload, vs$method, vs$threads), c("workload", "threads", "method", "ratio")],
        row.names = FALSE)
}
cat("\nns_per_element: median time per output element (a non-zero for S); tessary_ratio: tessary's",
    "ns/element over the method's; peak_mb: input plus the call's peak extra",
    "resident memory; memory_ratio: that over input plus the outputs' own size.\n")

png_file <- file.path(bench_dir, if (quick) "results-quick.png" else "results.png")
res$machine <- machine
draw_chart(res, png_file)
write.csv(res, sub("\\.png$", ".csv", png_file), row.names = FALSE)
