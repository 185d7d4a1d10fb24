// Expansion into a file: the columns of a term table, built on one block of
// rows, written straight into that block's rows of a file of N x T doubles
// stored column by column (the layout of a file-backed big.matrix). Column
// c's rows [r0, r0 + n) are mapped, filled in place and unmapped a group of
// columns at a time, so the memory this takes is bounded by the group, not
// by the file. The file is synced before returning, so a block reported as
// written is on the file system.
//
// Nothing here may leave by longjmp while the file is open or mapped: R
// errors are raised only after cleaning up, and interrupts are polled with
// R_ToplevelExec.
#include <cerrno>
#include <cstdint>
#include <cstring>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "host.h"

namespace {

// Elements per group of mapped columns.
const R_xlen_t kGroupElements = (R_xlen_t)1 << 22;

void pollInterrupt(void *) { R_CheckUserInterrupt(); }

// True if the user asked to interrupt; the request is consumed.
bool interrupted() { return R_ToplevelExec(pollInterrupt, nullptr) == FALSE; }

double readNumber(SEXP v, const char *what) {
  if (TYPEOF(v) != REALSXP || XLENGTH(v) != 1 || !(REAL(v)[0] >= 0) ||
      REAL(v)[0] > 4503599627370496.0 || REAL(v)[0] != (double)(R_xlen_t)REAL(v)[0])
    Rf_error("'%s' must be one whole number, 0 or more", what);
  return REAL(v)[0];
}

struct Mapping {
  void *base;
  size_t len;
};

}  // namespace

TESSARY_EXPORT SEXP expandTermsToFile(SEXP x, SEXP ti, SEXP tj, SEXP tk,
                                      SEXP path, SEXP totalRows,
                                      SEXP rowOffset, SEXP threads) {
  tessary::Design d;
  tessary::readDesign(x, &d);
  tessary::Terms t;
  tessary::readTerms(ti, tj, tk, d.p, &t);
  const int nth = tessary::threadLimit(tessary::readThreads(threads));
  if (TYPEOF(path) != STRSXP || XLENGTH(path) != 1 || STRING_ELT(path, 0) == NA_STRING)
    Rf_error("'path' must be one file name");
  const R_xlen_t N = (R_xlen_t)readNumber(totalRows, "totalRows");
  const R_xlen_t r0 = (R_xlen_t)readNumber(rowOffset, "rowOffset");
  const R_xlen_t n = d.n;
  if (r0 > N || n > N - r0)
    Rf_error("rows %.0f to %.0f of the block lie outside the file's %.0f rows",
             (double)r0 + 1, (double)(r0 + n), (double)N);
  const double bytesNeeded = (double)N * (double)t.T * sizeof(double);
  if (bytesNeeded > 9.2e18) Rf_error("the file would be larger than a file can be");
  const char *file = R_ExpandFileName(Rf_translateChar(STRING_ELT(path, 0)));
  const R_xlen_t T = t.T;
  const R_xlen_t group = n > 0 ? (kGroupElements / n > 0 ? kGroupElements / n : 1) : T;
  const R_xlen_t g = group < T ? group : (T > 0 ? T : 1);
  // scratch for one group, R-managed
  const double **left = (const double **)R_alloc(g, sizeof(double *));
  const double **right = (const double **)R_alloc(g, sizeof(double *));
  const double **third = (const double **)R_alloc(g, sizeof(double *));
  double **outs = (double **)R_alloc(g, sizeof(double *));
  Mapping *maps = (Mapping *)R_alloc(g, sizeof(Mapping));
  if (n == 0 || T == 0) return R_NilValue;

  const int fd = open(file, O_RDWR | O_CLOEXEC);
  if (fd < 0) Rf_error("cannot open '%s' for writing: %s", file, std::strerror(errno));
  struct stat st;
  if (fstat(fd, &st) != 0 || (double)st.st_size < bytesNeeded) {
    const double have = (double)st.st_size;
    close(fd);
    Rf_error("'%s' holds %.0f bytes, not the %.0f of %.0f rows x %.0f columns of doubles",
             file, have, bytesNeeded, (double)N, (double)T);
  }
  const uintptr_t page = (uintptr_t)sysconf(_SC_PAGESIZE);
  const double *px = d.x;
  int failure = 0;  // errno of a failed call, -1 for an interrupt
  for (R_xlen_t c0 = 0; c0 < T && !failure; c0 += g) {
    const R_xlen_t c1 = c0 + g < T ? c0 + g : T;
    int mapped = 0;
    for (R_xlen_t c = c0; c < c1; ++c) {
      const R_xlen_t s = c - c0;
      const uint64_t at = ((uint64_t)c * (uint64_t)N + (uint64_t)r0) * sizeof(double);
      const uint64_t lo = at / page * page;
      const size_t len = (size_t)(at + (uint64_t)n * sizeof(double) - lo);
      void *base = mmap(nullptr, len, PROT_READ | PROT_WRITE, MAP_SHARED, fd, (off_t)lo);
      if (base == MAP_FAILED) {
        failure = errno ? errno : EIO;
        break;
      }
      maps[s].base = base;
      maps[s].len = len;
      ++mapped;
      outs[s] = (double *)((char *)base + (at - lo));
      left[s] = px + n * (R_xlen_t)(t.i[c] - 1);
      right[s] = t.j[c] == NA_INTEGER ? nullptr : px + n * (R_xlen_t)(t.j[c] - 1);
      third[s] = t.k[c] == NA_INTEGER ? nullptr : px + n * (R_xlen_t)(t.k[c] - 1);
    }
    if (!failure)
      tessary::fillColumns(left, right, third, (int)(c1 - c0), n, outs, nth);
    for (int s = 0; s < mapped; ++s) munmap(maps[s].base, maps[s].len);
    if (!failure && interrupted()) failure = -1;
  }
  if (!failure && fsync(fd) != 0) failure = errno ? errno : EIO;
  if (close(fd) != 0 && !failure) failure = errno ? errno : EIO;
  if (failure == -1) Rf_error("interrupted: the block's rows of '%s' are incomplete", file);
  if (failure)
    Rf_error("writing the block's rows of '%s' failed: %s", file, std::strerror(failure));
  return R_NilValue;
}

// Reserves the disk blocks of a file of `bytes` bytes, so that writing it
// through a mapping can never meet a full disk (which would kill the
// process with SIGBUS rather than fail a call).
TESSARY_EXPORT SEXP reserveFile(SEXP path, SEXP bytes) {
  if (TYPEOF(path) != STRSXP || XLENGTH(path) != 1 || STRING_ELT(path, 0) == NA_STRING)
    Rf_error("'path' must be one file name");
  const double b = readNumber(bytes, "bytes");
  const char *file = R_ExpandFileName(Rf_translateChar(STRING_ELT(path, 0)));
  const int fd = open(file, O_RDWR | O_CLOEXEC);
  if (fd < 0) Rf_error("cannot open '%s' for writing: %s", file, std::strerror(errno));
  const int rc = b > 0 ? posix_fallocate(fd, 0, (off_t)b) : 0;
  close(fd);
  if (rc != 0)
    Rf_error("cannot reserve %.0f bytes for '%s': %s", b, file, std::strerror(rc));
  return R_NilValue;
}
