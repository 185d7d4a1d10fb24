// Filling result columns from their factors: a copy of one column, the
// product left[c] * right[c], or the product (left[c] * right[c]) *
// third[c], the left factor first in every product. A term table's columns,
// cut into row chunks, are shared among OpenMP threads. Every
// element is one IEEE multiply whichever thread makes it, so the result is
// bit-identical for any thread count. No R API call is made inside a
// parallel region. Pieces are filled with vector stores, and a result larger
// than the caches with streaming ones (see kStreamBytes).
#include <climits>
#include <cstdint>

#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
#define TESSARY_VECTOR_STORES 1
#endif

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

// On x86-64 every piece is filled with vector loads, multiplies and stores:
// four doubles at a time where the CPU has AVX (checked at run time), two
// (SSE2, on every x86-64) otherwise. A result much larger than the caches is
// written with streaming (non-temporal) stores, around the caches, which
// spares the read of every line before it is written and the eviction of
// the inputs. Every element is the same multiplies in the same order as
// the plain loops above give, so the result is bit-identical either way.
// Results up to this size are written through the caches, where a reader
// that follows may still find them.
const R_xlen_t kStreamBytes = (R_xlen_t)32 << 20;
// A piece of a column shorter than this is written through the caches even
// so: its partly written lines at both ends cost more than the streaming
// saves. (400 MB of 256-row columns took 50 ms streamed and 40 ms cached at
// one thread; of 768-row columns 24 and 33 ms.)
const R_xlen_t kStreamRun = 512;

struct Stores {
  int width;    // doubles a vector store: 4, 2, or 0 for the plain loops
  bool stream;  // streaming stores for long pieces
};

Stores storesFor(R_xlen_t elements) {
#ifdef TESSARY_VECTOR_STORES
  __builtin_cpu_init();
  return Stores{__builtin_cpu_supports("avx") ? 4 : 2,
                elements * (R_xlen_t)sizeof(double) > kStreamBytes};
#else
  (void)elements;
  return Stores{0, false};
#endif
}

// K factors: 1 a copy, 2 a product, 3 the product (a * b) * c
template <int K>
inline double termAt(const double *a, const double *b, const double *c, R_xlen_t r) {
  return K == 1 ? a[r] : K == 2 ? a[r] * b[r] : (a[r] * b[r]) * c[r];
}

#ifdef TESSARY_VECTOR_STORES
// Two doubles a store; streamed from the first 16-byte aligned element of o,
// the elements before and after the vectors stored plainly.
template <int K, bool Stream>
__attribute__((noinline)) void fillSse2(const double *__restrict a, const double *__restrict b,
                                        const double *__restrict c, double *__restrict o,
                                        R_xlen_t len) {
  R_xlen_t r = 0;
  if (Stream)
    for (; r < len && ((uintptr_t)(o + r) & 15) != 0; ++r) o[r] = termAt<K>(a, b, c, r);
  for (; r + 2 <= len; r += 2) {
    __m128d v = _mm_loadu_pd(a + r);
    if (K >= 2) v = _mm_mul_pd(v, _mm_loadu_pd(b + r));
    if (K == 3) v = _mm_mul_pd(v, _mm_loadu_pd(c + r));
    if (Stream) _mm_stream_pd(o + r, v);
    else _mm_storeu_pd(o + r, v);
  }
  for (; r < len; ++r) o[r] = termAt<K>(a, b, c, r);
}

// Four doubles a store, where the CPU has AVX.
template <int K, bool Stream>
__attribute__((noinline, target("avx"))) void fillAvx(const double *__restrict a,
                                                      const double *__restrict b,
                                                      const double *__restrict c,
                                                      double *__restrict o, R_xlen_t len) {
  R_xlen_t r = 0;
  if (Stream)
    for (; r < len && ((uintptr_t)(o + r) & 31) != 0; ++r) o[r] = termAt<K>(a, b, c, r);
  for (; r + 4 <= len; r += 4) {
    __m256d v = _mm256_loadu_pd(a + r);
    if (K >= 2) v = _mm256_mul_pd(v, _mm256_loadu_pd(b + r));
    if (K == 3) v = _mm256_mul_pd(v, _mm256_loadu_pd(c + r));
    if (Stream) _mm256_stream_pd(o + r, v);
    else _mm256_storeu_pd(o + r, v);
  }
  for (; r < len; ++r) o[r] = termAt<K>(a, b, c, r);
}
#endif

// Streamed stores are weakly ordered: each thread fences its own before the
// others may read what it wrote.
inline void fenceStores(Stores stores) {
#ifdef TESSARY_VECTOR_STORES
  if (stores.stream) _mm_sfence();
#endif
  (void)stores;
}

// One piece of a column, with the stores chosen for the whole result.
template <int K>
inline void fillPiece(Stores stores, const double *a, const double *b, const double *c,
                      double *o, R_xlen_t len) {
#ifdef TESSARY_VECTOR_STORES
  const bool stream = stores.stream && len >= kStreamRun;
  if (stores.width == 4)
    return stream ? fillAvx<K, true>(a, b, c, o, len) : fillAvx<K, false>(a, b, c, o, len);
  if (stores.width == 2)
    return stream ? fillSse2<K, true>(a, b, c, o, len) : fillSse2<K, false>(a, b, c, o, len);
#endif
  if (K == 1) copy(a, o, len);
  else if (K == 2) multiply(a, b, o, len);
  else multiply3(a, b, c, o, len);
}

}  // namespace

namespace tessary {

// Makes the pages of a large result before it is filled, `nth` threads
// each asking the kernel for its share in one call (MADV_POPULATE_WRITE),
// in place of a fault per 4 KB page as the fill first touches it.
// Measured in fresh processes on 1e6 x 20 at order 2 (1.75 GB), one
// thread: 0.54 s every call this way; 0.73 s with a fault per page; with
// huge-page advice 0.12 s once the kernel had huge pages at hand, but 0.6
// to 3.8 s the first time in a process (on a virtual machine a huge page
// fresh to the guest is made by the host a small page at a time), where
// model.matrix() took 1.0 s. A kernel without the call (before Linux 5.14)
// refuses it, and the fill makes the pages as it goes.
static void makePages(double *data, R_xlen_t len, int nth) {
#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
  const uintptr_t page = (uintptr_t)sysconf(_SC_PAGESIZE);
  const size_t bytes = (size_t)len * sizeof(double);
  if (bytes < ((size_t)4 << 20) || page == 0) return;  // small: not worth it
  const uintptr_t lo = ((uintptr_t)data + page - 1) / page * page;
  const uintptr_t hi = ((uintptr_t)data + bytes) / page * page;
  if (hi <= lo) return;
  const uintptr_t pages = (hi - lo) / page;
  if (nth < 1) nth = 1;
  if ((uintptr_t)nth > pages) nth = (int)pages;
#ifdef _OPENMP
#pragma omp parallel for num_threads(nth) if (nth > 1) schedule(static)
#endif
  for (int t = 0; t < nth; ++t) {
    const uintptr_t a = lo + pages * (uintptr_t)t / (uintptr_t)nth * page;
    const uintptr_t b = lo + pages * (uintptr_t)(t + 1) / (uintptr_t)nth * page;
    if (b > a) (void)madvise((void *)a, b - a, MADV_POPULATE_WRITE);  // may be refused
  }
#else
  (void)data;
  (void)len;
  (void)nth;
#endif
}

void fillTerms(const Design &d, const Terms &t, const int *pairAt, const double *x2,
               const int *pairOf, double *out, int threads) {
  const R_xlen_t n = d.n;
  const int T = t.T;
  if (n == 0 || T == 0) return;
  makePages(out, n * (R_xlen_t)T, threadsFor(n * (R_xlen_t)T, threads));
  const Stores stores = storesFor(n * (R_xlen_t)T);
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
      // (a second pass only where some may)
      for (int late = 0; late < (pairAt ? 2 : 1); ++late) {
#ifdef _OPENMP
#pragma omp for schedule(dynamic, step) nowait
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
            fillPiece<1>(stores, a, nullptr, nullptr, o, len);
            continue;
          }
          const double *b = x + n * (tj[s] - 1) + r0;
          const double *c = tk[s] == NA_INTEGER ? nullptr : x + n * (tk[s] - 1) + r0;
          if (!c) fillPiece<2>(stores, a, b, nullptr, o, len);
          else if (q >= 0) fillPiece<2>(stores, out + n * q + r0, c, nullptr, o, len);
          else if (x2) fillPiece<2>(stores, x2 + n * pairOf[s] + r0, c, nullptr, o, len);
          else fillPiece<3>(stores, a, b, c, o, len);
        }
        fenceStores(stores);
#ifdef _OPENMP
#pragma omp barrier
#endif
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
