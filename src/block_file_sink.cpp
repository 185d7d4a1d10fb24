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
// A writer writes only into the file its call created: the file is opened
// for each group of columns and checked to be that file (its device and
// inode), so that once the call removes it, as it does on failure, no
// worker of that call writes anywhere again. The file is closed between
// groups, where interrupts are checked, so that nothing is open when one
// leaves by longjmp.
#include <cerrno>
#include <cstdint>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "host.h"

namespace {

// Elements per group of columns filled before they are written.
const R_xlen_t kGroupElements = (R_xlen_t)1 << 22;

double readNumber(SEXP v, const char *what) {
  if (TYPEOF(v) != REALSXP || XLENGTH(v) != 1 || !(REAL(v)[0] >= 0) ||
      REAL(v)[0] > 4503599627370496.0 || REAL(v)[0] != (double)(R_xlen_t)REAL(v)[0])
    Rf_error("'%s' must be one whole number, 0 or more", what);
  return REAL(v)[0];
}

// One file name, checked, with a leading ~ expanded (R's static buffer: good
// until the next expansion).
const char *readPath(SEXP path) {
  if (TYPEOF(path) != STRSXP || XLENGTH(path) != 1 || STRING_ELT(path, 0) == NA_STRING)
    Rf_error("'path' must be one file name");
  return R_ExpandFileName(Rf_translateChar(STRING_ELT(path, 0)));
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

// The device and inode of a file, as two doubles (exact up to 2^53).
bool sameFile(const struct stat &st, SEXP identity) {
  return (double)st.st_dev == REAL(identity)[0] && (double)st.st_ino == REAL(identity)[1];
}

void readIdentity(SEXP identity) {
  if (TYPEOF(identity) != REALSXP || XLENGTH(identity) != 2)
    Rf_error("'identity' must be the device and inode of the file, from createFile()");
}

// Opens `file` for writing if it is still the file of `identity`: returns
// the descriptor, or -1 with errno set (ESTALE for another file).
int openOwn(const char *file, SEXP identity) {
  const int fd = open(file, O_RDWR | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st;
  if (fstat(fd, &st) != 0 || !sameFile(st, identity)) {
    close(fd);
    errno = ESTALE;
    return -1;
  }
  return fd;
}

}  // namespace

TESSARY_EXPORT SEXP expandTermsToFile(SEXP x, SEXP ti, SEXP tj, SEXP tk,
                                      SEXP path, SEXP identity, SEXP totalRows,
                                      SEXP rowOffset, SEXP threads) {
  tessary::Design d;
  tessary::readDesign(x, &d);
  tessary::Terms t;
  tessary::readTerms(ti, tj, tk, d.p, &t);
  const int nth = tessary::threadLimit(tessary::readThreads(threads));
  const char *file = readPath(path);
  readIdentity(identity);
  const R_xlen_t N = (R_xlen_t)readNumber(totalRows, "totalRows");
  const R_xlen_t r0 = (R_xlen_t)readNumber(rowOffset, "rowOffset");
  const R_xlen_t n = d.n;
  if (r0 > N || n > N - r0)
    Rf_error("rows %.0f to %.0f of the block lie outside the file's %.0f rows",
             (double)r0 + 1, (double)(r0 + n), (double)N);
  const double bytesNeeded = (double)N * (double)t.T * sizeof(double);
  if (bytesNeeded > 9.2e18) Rf_error("the file would be larger than a file can be");
  const R_xlen_t T = t.T;
  const R_xlen_t group = n > 0 ? (kGroupElements / n > 0 ? kGroupElements / n : 1) : T;
  const R_xlen_t g = group < T ? group : (T > 0 ? T : 1);
  if (n == 0 || T == 0) return R_NilValue;
  // one group's columns, R-managed
  double *buffer = (double *)R_alloc(g * n, sizeof(double));

  const size_t segment = (size_t)n * sizeof(double);
  for (R_xlen_t c0 = 0; c0 < T; c0 += g) {
    const R_xlen_t c1 = c0 + g < T ? c0 + g : T;
    const tessary::Terms group{(int)(c1 - c0), t.i + c0, t.j + c0, t.k + c0};
    tessary::fillTerms(d, group, nullptr, nullptr, nullptr, buffer, nth);
    const int fd = openOwn(file, identity);
    if (fd < 0) {
      if (errno == ESTALE || errno == ENOENT)
        Rf_error("'%s' is no longer the file this call writes: the call was stopped", file);
      Rf_error("cannot open '%s' for writing: %s", file, std::strerror(errno));
    }
    struct stat st;
    int failure = 0;
    if (fstat(fd, &st) != 0 || (double)st.st_size < bytesNeeded) failure = -1;
    for (R_xlen_t c = c0; c < c1 && !failure; ++c) {
      const off_t at = (off_t)(((uint64_t)c * (uint64_t)N + (uint64_t)r0) * sizeof(double));
      failure = writeAt(fd, (const char *)(buffer + (c - c0) * n), segment, at);
#if defined(__linux__) && defined(SYNC_FILE_RANGE_WRITE)
      // start the writeback now, so that the final sync has little left
      if (!failure) sync_file_range(fd, at, (off_t)segment, SYNC_FILE_RANGE_WRITE);
#endif
    }
    if (close(fd) != 0 && !failure) failure = errno ? errno : EIO;
    if (failure == -1)
      Rf_error("'%s' holds %.0f bytes, not the %.0f of %.0f rows x %.0f columns of doubles",
               file, (double)st.st_size, bytesNeeded, (double)N, (double)T);
    if (failure)
      Rf_error("writing the block's rows of '%s' failed: %s", file, std::strerror(failure));
    R_CheckUserInterrupt();  // nothing is open here
  }
  const int fd = openOwn(file, identity);
  if (fd < 0) Rf_error("'%s' is no longer the file this call writes: the call was stopped", file);
  int failure = fdatasync(fd) != 0 ? (errno ? errno : EIO) : 0;
  if (close(fd) != 0 && !failure) failure = errno ? errno : EIO;
  if (failure)
    Rf_error("writing the block's rows of '%s' failed: %s", file, std::strerror(failure));
  return R_NilValue;
}

// Creates a new file of `bytes` bytes, refusing one that exists, and
// reserves its disk blocks, so that a disk too small is an error before
// any block is expanded (where the file system cannot reserve without
// writing the whole file, nothing is reserved and a full disk shows as a
// write error). Returns its identity for expandTermsToFile().
TESSARY_EXPORT SEXP createFile(SEXP path, SEXP bytes) {
  const char *file = readPath(path);
  const double b = readNumber(bytes, "bytes");
  SEXP out = PROTECT(Rf_allocVector(REALSXP, 2));
  const int fd = open(file, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) Rf_error("cannot create '%s': %s", file, std::strerror(errno));
  int rc = ftruncate(fd, (off_t)b) == 0 ? 0 : errno;
#if defined(__linux__)
  if (rc == 0 && b > 0 && fallocate(fd, 0, 0, (off_t)b) != 0) rc = errno;
  if (rc == EOPNOTSUPP || rc == ENOSYS) rc = 0;
#endif
  struct stat st;
  if (rc == 0 && fstat(fd, &st) != 0) rc = errno;
  close(fd);
  if (rc != 0) {
    unlink(file);
    Rf_error("cannot reserve %.0f bytes for '%s': %s", b, file, std::strerror(rc));
  }
  REAL(out)[0] = (double)st.st_dev;
  REAL(out)[1] = (double)st.st_ino;
  UNPROTECT(1);
  return out;
}

// Syncs a file, data and metadata, or a directory, whose entries (a file
// renamed into it) are then durable.
TESSARY_EXPORT SEXP syncFile(SEXP path) {
  const char *file = readPath(path);
  const int fd = open(file, O_RDONLY | O_CLOEXEC);
  if (fd < 0) Rf_error("cannot open '%s': %s", file, std::strerror(errno));
  int rc = fsync(fd) == 0 ? 0 : errno;
  if (close(fd) != 0 && rc == 0) rc = errno;
  if (rc != 0) Rf_error("syncing '%s' failed: %s", file, std::strerror(rc));
  return R_NilValue;
}
