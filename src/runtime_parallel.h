// Parallel loops: the OpenMP runtime where the package is built with it and
// stubs where it is not, and the one driver of the loops that hand out
// independent pieces of work in rounds, with an interrupt check between
// rounds. What runs on the threads is plain C++ over raw pointers: no R API.
#ifndef TESSARY_PARALLEL_H
#define TESSARY_PARALLEL_H

#include "host.h"

#ifdef _OPENMP
#include <omp.h>
#else
inline int omp_get_thread_num() { return 0; }
#endif

namespace tessary {

// f(t, me) for every t in [0, count), me being the calling thread's index
// (< threads), on `threads` threads, handed out `step` at a time, `round`
// at a time between interrupt checks on the main thread. Every t is
// independent of the others, so the work is the same for any thread count.
template <class F>
void parallelRounds(R_xlen_t count, R_xlen_t round, int threads, int step, F f) {
  if (round < 1) round = 1;
  if (step < 1) step = 1;
  for (R_xlen_t t0 = 0; t0 < count; t0 += round) {
    const R_xlen_t t1 = count - t0 < round ? count : t0 + round;
    const int nth = t1 - t0 < threads ? (int)(t1 - t0) : threads;
#ifdef _OPENMP
#pragma omp parallel for num_threads(nth) schedule(dynamic, step) if (nth > 1)
#endif
    for (R_xlen_t t = t0; t < t1; ++t) f(t, omp_get_thread_num());
    (void)nth;
    R_CheckUserInterrupt();
  }
}

}  // namespace tessary

#endif
