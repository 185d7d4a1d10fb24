// The benchmark's write-bound kernel: allocate an n x T R matrix and fill
// column c with A[, ia[c]] * B[, ib[c]], one multiply per element, with the
// same huge-page advice and thread count as the package, its stores four
// doubles wide where the CPU has AVX, and for results over 32 MB streaming
// ones. It makes no names: it is the floor an expansion can approach.
#define R_NO_REMAP
#include <R.h>
#include <Rinternals.h>
#include <cstdint>
#include <sys/mman.h>
#include <unistd.h>
#ifdef _OPENMP
#include <omp.h>
#endif
#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
#define STREAM 1
#endif

static bool streams(size_t bytes) {
#ifdef STREAM
  __builtin_cpu_init();
  return bytes > ((size_t)32 << 20) && __builtin_cpu_supports("avx");
#else
  (void)bytes;
  return false;
#endif
}

#ifdef STREAM
__attribute__((target("avx"))) static void column_avx(const double *__restrict x,
                                                      const double *__restrict y,
                                                      double *__restrict z, R_xlen_t n) {
  R_xlen_t r = 0;
  for (; r + 4 <= n; r += 4)
    _mm256_storeu_pd(z + r, _mm256_mul_pd(_mm256_loadu_pd(x + r), _mm256_loadu_pd(y + r)));
  for (; r < n; ++r) z[r] = x[r] * y[r];
}

__attribute__((target("avx"))) static void column_stream(const double *__restrict x,
                                                         const double *__restrict y,
                                                         double *__restrict z, R_xlen_t n) {
  R_xlen_t r = 0;
  for (; r < n && ((uintptr_t)(z + r) & 31) != 0; ++r) z[r] = x[r] * y[r];
  for (; r + 4 <= n; r += 4)
    _mm256_stream_pd(z + r, _mm256_mul_pd(_mm256_loadu_pd(x + r), _mm256_loadu_pd(y + r)));
  for (; r < n; ++r) z[r] = x[r] * y[r];
}
#endif

// each thread fences its streamed stores once, at the end of its share
static void fence(bool stream) {
#ifdef STREAM
  if (stream) _mm_sfence();
#endif
  (void)stream;
}

// columns shorter than 512 rows through the caches, as the package does,
// and four doubles a store where the CPU has AVX
static void column(bool stream, const double *__restrict x, const double *__restrict y,
                   double *__restrict z, R_xlen_t n) {
#ifdef STREAM
  if (stream && n >= 512) return column_stream(x, y, z, n);
  if (__builtin_cpu_supports("avx")) return column_avx(x, y, z, n);
#endif
  (void)stream;
  for (R_xlen_t r = 0; r < n; ++r) z[r] = x[r] * y[r];
}

extern "C" SEXP bench_fill(SEXP A, SEXP ia, SEXP B, SEXP ib, SEXP threads) {
  const R_xlen_t n = Rf_nrows(A);
  const int T = LENGTH(ia);
  const int nth = INTEGER(threads)[0];
  const double *a = REAL(A), *b = REAL(B);
  const int *pa = INTEGER(ia), *pb = INTEGER(ib);
  SEXP out = PROTECT(Rf_allocMatrix(REALSXP, (int)n, T));
  double *o = REAL(out);
  const size_t bytes = (size_t)n * T * sizeof(double);
  const uintptr_t page = (uintptr_t)sysconf(_SC_PAGESIZE);
  uintptr_t lo = ((uintptr_t)o + page - 1) / page * page;
  uintptr_t hi = ((uintptr_t)o + bytes) / page * page;
  if (bytes >= ((size_t)4 << 20) && hi > lo)
    madvise((void *)lo, hi - lo, MADV_HUGEPAGE);
  const bool st = streams(bytes);
#ifdef _OPENMP
#pragma omp parallel num_threads(nth)
#endif
  {
#ifdef _OPENMP
#pragma omp for schedule(static) nowait
#endif
    for (int c = 0; c < T; ++c) column(st, a + n * pa[c], b + n * pb[c], o + n * c, n);
    fence(st);
  }
  UNPROTECT(1);
  return out;
}

// R's allocation of an n x T double matrix alone: what any R result of that
// size pays before a single element is written (including the collection
// the allocation may trigger).
extern "C" SEXP bench_alloc(SEXP n, SEXP T) {
  SEXP out = PROTECT(Rf_allocMatrix(REALSXP, INTEGER(n)[0], INTEGER(T)[0]));
  UNPROTECT(1);
  return out;
}

// The machine's floor: the same fill as bench_fill into freshly mapped
// anonymous memory with huge-page advice, outside R's allocator, unmapped
// afterwards. Returns the element count.
extern "C" SEXP bench_mmap_fill(SEXP A, SEXP ia, SEXP B, SEXP ib, SEXP threads) {
  const R_xlen_t n = Rf_nrows(A);
  const int T = LENGTH(ia);
  const int nth = INTEGER(threads)[0];
  const double *a = REAL(A), *b = REAL(B);
  const int *pa = INTEGER(ia), *pb = INTEGER(ib);
  const size_t bytes = (size_t)n * T * sizeof(double);
  void *mem = mmap(nullptr, bytes > 0 ? bytes : 1, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mem == MAP_FAILED) Rf_error("mmap failed");
  if (bytes >= ((size_t)4 << 20)) madvise(mem, bytes, MADV_HUGEPAGE);
  double *o = (double *)mem;
  const bool st = streams(bytes);
#ifdef _OPENMP
#pragma omp parallel num_threads(nth)
#endif
  {
#ifdef _OPENMP
#pragma omp for schedule(static) nowait
#endif
    for (int c = 0; c < T; ++c) column(st, a + n * pa[c], b + n * pb[c], o + n * c, n);
    fence(st);
  }
  munmap(mem, bytes > 0 ? bytes : 1);
  return Rf_ScalarReal((double)n * T);
}
