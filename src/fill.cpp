// Filling result columns from their factors: a copy of one column, the
// product left[c] * right[c], or the product (left[c] * right[c]) *
// third[c], the left factor first in every product. A term table's columns,
// cut into row chunks, are shared among OpenMP threads. Every
// element is one IEEE multiply whichever thread makes it, so the result is
// bit-identical for any thread count. No R API call is made inside a
// parallel region.
#include <climits>
#include <cstdint>

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

#include "host.h"

namespace {

// Rows per task: long columns are cut so that both threads have work even
// when a block holds a single column.
const R_xlen_t kChunkRows = (R_xlen_t)1 << 15;
// Elements per thread at the least (2 MB, a fraction of a millisecond):
// waking a thread, and waiting for it at the end of the region when its
// core is busy with other work, costs more than it fills in less. Measured
// on a busy machine, 400 x 328 columns took 16 ms on 4 threads and 1.4 ms
// on one.
const R_xlen_t kThreadElements = (R_xlen_t)1 << 18;

int threadsFor(R_xlen_t elements, int threads) {
  return tessary::threadsForWork((double)elements, (double)kThreadElements, threads);
}

__attribute__((noinline)) void multiply(const double *__restrict a, const double *__restrict b,
                     double *__restrict o, R_xlen_t len) {
  for (R_xlen_t r = 0; r < len; ++r) o[r] = a[r] * b[r];
}

__attribute__((noinline)) void multiply3(const double *__restrict a, const double *__restrict b,
                      const double *__restrict c, double *__restrict o,
                      R_xlen_t len) {
  for (R_xlen_t r = 0; r < len; ++r) o[r] = (a[r] * b[r]) * c[r];
}

__attribute__((noinline)) void copy(const double *__restrict a, double *__restrict o,
                 R_xlen_t len) {
  for (R_xlen_t r = 0; r < len; ++r) o[r] = a[r];
}

}  // namespace

namespace tessary {

// Asks the kernel to back a large result with huge pages (advice only).
static void adviseHugePages(double *data, R_xlen_t len) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  const uintptr_t page = (uintptr_t)sysconf(_SC_PAGESIZE);
  const size_t bytes = (size_t)len * sizeof(double);
  if (bytes < ((size_t)4 << 20) || page == 0) return;  // small: not worth it
  uintptr_t lo = ((uintptr_t)data + page - 1) / page * page;
  uintptr_t hi = ((uintptr_t)data + bytes) / page * page;
  if (hi > lo) madvise((void *)lo, hi - lo, MADV_HUGEPAGE);  // advice only
#else
  (void)data;
  (void)len;
#endif
}

void fillTerms(const Design &d, const Terms &t, const int *pairAt, const double *x2,
               const int *pairOf, double *out, int threads) {
  const R_xlen_t n = d.n;
  const int T = t.T;
  if (n == 0 || T == 0) return;
  adviseHugePages(out, n * (R_xlen_t)T);
  const double *x = d.x;
  const int *ti = t.i, *tj = t.j, *tk = t.k;
  const int p = d.p;
  // the earlier column term s reads its pair from, or -1
  auto readsBack = [=](R_xlen_t s) -> R_xlen_t {
    if (!pairAt || tk[s] == NA_INTEGER) return -1;
    const R_xlen_t q = pairAt[(R_xlen_t)(ti[s] - 1) * p + (tj[s] - 1)];
    return q >= 0 && q < s ? q : -1;
  };
  const R_xlen_t chunks = (n + kChunkRows - 1) / kChunkRows;
  R_xlen_t perRound = ((R_xlen_t)1 << 26) / n;
  if (perRound < 1) perRound = 1;
  for (R_xlen_t s0 = 0; s0 < T; s0 += perRound) {
    const R_xlen_t s1 = T - s0 < perRound ? T : s0 + perRound;
    const R_xlen_t tasks = (s1 - s0) * chunks;
    int nth = threadsFor((s1 - s0) * n, threads);
    if (tasks < nth) nth = (int)tasks;
    R_xlen_t piece = tasks / ((R_xlen_t)nth * 8);
    if (piece < 1) piece = 1;
    const int step = piece > INT_MAX ? INT_MAX : (int)piece;
#ifdef _OPENMP
#pragma omp parallel num_threads(nth) if (nth > 1)
#endif
    {
      // the columns that read back a pair after the others, which they read
      for (int late = 0; late < 2; ++late) {
#ifdef _OPENMP
#pragma omp for schedule(dynamic, step)
#endif
        for (R_xlen_t w = 0; w < tasks; ++w) {
          const R_xlen_t s = s0 + w / chunks;
          const R_xlen_t q = readsBack(s);
          if ((q >= 0) != (late == 1)) continue;
          const R_xlen_t r0 = (w % chunks) * kChunkRows;
          const R_xlen_t len = n - r0 < kChunkRows ? n - r0 : kChunkRows;
          double *o = out + n * s + r0;
          const double *a = x + n * (ti[s] - 1) + r0;
          if (tj[s] == NA_INTEGER) {
            copy(a, o, len);
            continue;
          }
          const double *b = x + n * (tj[s] - 1) + r0;
          if (tk[s] == NA_INTEGER) multiply(a, b, o, len);
          else if (q >= 0) multiply(out + n * q + r0, x + n * (tk[s] - 1) + r0, o, len);
          else if (x2) multiply(x2 + n * pairOf[s] + r0, x + n * (tk[s] - 1) + r0, o, len);
          else multiply3(a, b, x + n * (tk[s] - 1) + r0, o, len);
        }
      }
    }
    (void)step;
    R_CheckUserInterrupt();  // between rounds, on the main thread
  }
}

void TermBuffer::start(const Design &design, const double *pairs, double *result,
                       int T, int nthreads) {
  d = &design;
  x2 = pairs;
  out = result;
  chunk = T < (1 << 20) ? (T > 0 ? T : 1) : (1 << 20);
  ti = (int *)R_alloc(chunk, sizeof(int));
  tj = (int *)R_alloc(chunk, sizeof(int));
  tk = (int *)R_alloc(chunk, sizeof(int));
  pairOf = (int *)R_alloc(chunk, sizeof(int));
  filled = 0;
  threads = nthreads;
  done = 0;
}

void TermBuffer::flush() {
  if (filled == 0) return;
  const Terms terms{filled, ti, tj, tk};
  fillTerms(*d, terms, nullptr, x2, pairOf, out + (R_xlen_t)d->n * done, threads);
  done += filled;
  filled = 0;
}

}  // namespace tessary
