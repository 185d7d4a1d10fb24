// How many threads a call may use. A forked child (mclapply, a multicore
// future) runs on one thread: the OpenMP runtime's worker pool belongs to
// the parent and does not exist in the child, where waiting on it would
// hang. The fork handler is registered on first use, before any parallel
// region, and the parent keeps its threads.
#include <cstdlib>
#ifdef _OPENMP
#include <omp.h>
#endif
#if defined(__unix__) || defined(__APPLE__)
#include <pthread.h>
#define TESSARY_HAVE_ATFORK 1
#endif
#if defined(__linux__)
#include <sched.h>
#endif

#include "host.h"

namespace {

volatile int inForkedChild = 0;
bool handlerRegistered = false;

#ifdef TESSARY_HAVE_ATFORK
void afterForkInChild() { inForkedChild = 1; }
#endif

void registerForkHandler() {
  if (handlerRegistered) return;
  handlerRegistered = true;
#ifdef TESSARY_HAVE_ATFORK
  pthread_atfork(nullptr, nullptr, afterForkInChild);
#endif
}

// Cores this process may run on. The OpenMP runtime counts them from the
// calling thread's CPU affinity, except where OMP_PROC_BIND, OMP_PLACES or
// GOMP_CPU_AFFINITY have it bind threads: it has then pinned this thread
// to one place itself, and counts the cores of the places it was given.
// Reading the affinity here would count that one core.
int usableCores() {
#ifdef _OPENMP
  const int n = omp_get_num_procs();
  if (n > 0) return n;
#endif
#if defined(__linux__) && defined(CPU_COUNT)
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) == 0) {
    const int c = CPU_COUNT(&set);
    if (c > 0) return c;
  }
#endif
  return 1;
}

}  // namespace

namespace tessary {

int threadLimit(int requested) {
  registerForkHandler();
  if (inForkedChild) return 1;
  int nth = requested < 1 ? 1 : requested;
#ifdef _OPENMP
  const int limit = omp_get_thread_limit();  // OMP_THREAD_LIMIT
  if (nth > limit) nth = limit;
  const int procs = usableCores();
  if (nth > procs) nth = procs;
#else
  nth = 1;
#endif
  return nth < 1 ? 1 : nth;
}

// TESSARY_THREAD_WORK, when set, replaces every such least share of work:
// the tests set it to 1 so that small problems run on all their threads.
int threadsForWork(double work, double perThread, int threads) {
  const char *env = std::getenv("TESSARY_THREAD_WORK");
  if (env && *env) {
    const double v = std::atof(env);
    if (v >= 1) perThread = v;
  }
  const double worth = work / perThread;
  return worth < 2 ? 1 : worth < threads ? (int)worth : threads;
}

}  // namespace tessary

// default_threads(): the cores this process may use, and whether it is a
// forked child (which runs on one thread whatever it asks for).
TESSARY_EXPORT SEXP threadInfo(void) {
  registerForkHandler();
  SEXP out = PROTECT(Rf_allocVector(INTSXP, 2));
  INTEGER(out)[0] = usableCores();
  INTEGER(out)[1] = inForkedChild;
  UNPROTECT(1);
  return out;
}
