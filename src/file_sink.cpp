// Expansion into a file: the columns of a term table, built on one block of
// rows, written into that block's rows of a file of N x T doubles stored
// column by column (the layout of a file-backed big.matrix). A group of
// columns (about 32 MB) is filled into a buffer and each column's segment,
// rows [r0, r0 + n), is written at its place in the file with pwrite(), its
// writeback started at once; so the memory this takes is bounded by the
// group, not by the block's expansion or the file. (Filling a mapping of
// the file instead costs a page fault per 4 kB, three times the fill and
// the copy together.) The file is synced before returning, so a block
// reported as written is on the file system (its data; syncFile() makes the
// file's metadata durable once all blocks are written).
//
// Nothing here may leave by longjmp while the file is open: R errors are
// raised only after closing it, and interrupts are polled with
// R_ToplevelExec.
#include <cerrno>
#include <cstdint>
#include <cstring>

#include <fcntl.h>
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

// Writes len bytes at offset off; returns 0 or an errno.
int writeAt(int fd, const char *src, size_t len, off_t off) {
  while (len > 0) {
    const ssize_t w = pwrite(fd, src, len, off);
    if (w < 0) {
      if (errno == EINTR) continue;
      return errno ? errno : EIO;
    }
    if (w == 0) return EIO;
    src += w;
    len -= (size_t)w;
    off += w;
  }
  return 0;
}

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
  if (n == 0 || T == 0) return R_NilValue;
  double *buffer = (double *)R_alloc(g * n, sizeof(double));

  const int fd = open(file, O_RDWR | O_CLOEXEC);
  if (fd < 0) Rf_error("cannot open '%s' for writing: %s", file, std::strerror(errno));
  struct stat st;
  if (fstat(fd, &st) != 0 || (double)st.st_size < bytesNeeded) {
    const double have = (double)st.st_size;
    close(fd);
    Rf_error("'%s' holds %.0f bytes, not the %.0f of %.0f rows x %.0f columns of doubles",
             file, have, bytesNeeded, (double)N, (double)T);
  }
  const double *px = d.x;
  const size_t segment = (size_t)n * sizeof(double);
  int failure = 0;  // errno of a failed call, -1 for an interrupt
  for (R_xlen_t c0 = 0; c0 < T && !failure; c0 += g) {
    const R_xlen_t c1 = c0 + g < T ? c0 + g : T;
    for (R_xlen_t c = c0; c < c1; ++c) {
      const R_xlen_t s = c - c0;
      outs[s] = buffer + s * n;
      left[s] = px + n * (R_xlen_t)(t.i[c] - 1);
      right[s] = t.j[c] == NA_INTEGER ? nullptr : px + n * (R_xlen_t)(t.j[c] - 1);
      third[s] = t.k[c] == NA_INTEGER ? nullptr : px + n * (R_xlen_t)(t.k[c] - 1);
    }
    tessary::fillColumns(left, right, third, (int)(c1 - c0), n, outs, nth);
    for (R_xlen_t c = c0; c < c1 && !failure; ++c) {
      const off_t at = (off_t)(((uint64_t)c * (uint64_t)N + (uint64_t)r0) * sizeof(double));
      failure = writeAt(fd, (const char *)outs[c - c0], segment, at);
#if defined(__linux__) && defined(SYNC_FILE_RANGE_WRITE)
      // start the writeback now, so that the final sync has little left
      if (!failure) sync_file_range(fd, at, (off_t)segment, SYNC_FILE_RANGE_WRITE);
#endif
    }
    if (!failure && interrupted()) failure = -1;
  }
  if (!failure && fdatasync(fd) != 0) failure = errno ? errno : EIO;
  if (close(fd) != 0 && !failure) failure = errno ? errno : EIO;
  if (failure == -1) Rf_error("interrupted: the block's rows of '%s' are incomplete", file);
  if (failure)
    Rf_error("writing the block's rows of '%s' failed: %s", file, std::strerror(failure));
  return R_NilValue;
}

// Reserves the disk blocks of a file of `bytes` bytes, so that a disk too
// small is an error before any block is expanded. Where the file system
// cannot reserve without writing the whole file (some network file
// systems), nothing is reserved and a full disk shows as a write error.
TESSARY_EXPORT SEXP reserveFile(SEXP path, SEXP bytes) {
  if (TYPEOF(path) != STRSXP || XLENGTH(path) != 1 || STRING_ELT(path, 0) == NA_STRING)
    Rf_error("'path' must be one file name");
  const double b = readNumber(bytes, "bytes");
  const char *file = R_ExpandFileName(Rf_translateChar(STRING_ELT(path, 0)));
  const int fd = open(file, O_RDWR | O_CLOEXEC);
  if (fd < 0) Rf_error("cannot open '%s' for writing: %s", file, std::strerror(errno));
  int rc = 0;
#if defined(__linux__)
  if (b > 0 && fallocate(fd, 0, 0, (off_t)b) != 0) rc = errno;
  if (rc == EOPNOTSUPP || rc == ENOSYS) rc = 0;
#endif
  close(fd);
  if (rc != 0)
    Rf_error("cannot reserve %.0f bytes for '%s': %s", b, file, std::strerror(rc));
  return R_NilValue;
}

// Syncs a file, data and metadata.
TESSARY_EXPORT SEXP syncFile(SEXP path) {
  if (TYPEOF(path) != STRSXP || XLENGTH(path) != 1 || STRING_ELT(path, 0) == NA_STRING)
    Rf_error("'path' must be one file name");
  const char *file = R_ExpandFileName(Rf_translateChar(STRING_ELT(path, 0)));
  const int fd = open(file, O_RDWR | O_CLOEXEC);
  if (fd < 0) Rf_error("cannot open '%s': %s", file, std::strerror(errno));
  int rc = fsync(fd) == 0 ? 0 : errno;
  if (close(fd) != 0 && rc == 0) rc = errno;
  if (rc != 0) Rf_error("syncing '%s' failed: %s", file, std::strerror(rc));
  return R_NilValue;
}
