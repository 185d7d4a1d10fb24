# Compiles bench/kernel.cpp (the write-bound kernel) into a temporary
# directory and returns the path of its shared object.
build_kernel <- function(bench_dir) {
  dir <- tempfile("kernel")
  dir.create(dir)
  file.copy(file.path(bench_dir, "kernel.cpp"), dir)
  mk <- file.path(dir, "Makevars")
  writeLines(c("PKG_CXXFLAGS = $(SHLIB_OPENMP_CXXFLAGS)",
               "PKG_LIBS = $(SHLIB_OPENMP_CXXFLAGS)"), mk)
  old <- setwd(dir)
  on.exit(setwd(old))
  out <- system2(file.path(R.home("bin"), "R"),
                 c("CMD", "SHLIB", "-o", "kernel.so", "kernel.cpp"),
                 stdout = TRUE, stderr = TRUE, env = paste0("R_MAKEVARS_USER=", mk))
  so <- file.path(dir, "kernel.so")
  if (!file.exists(so)) stop("could not build the kernel:\n", paste(out, collapse = "\n"))
  so
}
