// The vector types of the hand-vectorised kernels (dense screening's
// panels, the lasso routines' inner products): 2 doubles wide everywhere,
// 4 wide in functions compiled for AVX2 with FMA by a target attribute
// (not by the package's flags), which run only where avx2Fma() says the
// CPU has both. Lanes are summed in a fixed order.
#ifndef TESSARY_VECTORS_H
#define TESSARY_VECTORS_H

#include <cstring>

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define TESSARY_HAVE_AVX2 1
#endif

namespace tessary {
namespace vec {

typedef double v2 __attribute__((vector_size(16)));
typedef double v4 __attribute__((vector_size(32)));

inline double lanes(v2 v) { return v[0] + v[1]; }
inline double lanes(v4 v) { return (v[0] + v[1]) + (v[2] + v[3]); }

template <class V>
__attribute__((always_inline)) inline void load(V &v, const double *p) {
  std::memcpy(&v, p, sizeof v);
}

// 1 where this CPU runs the AVX2-with-FMA variants, else 0.
inline int avx2Fma() {
#ifdef TESSARY_HAVE_AVX2
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")) return 1;
#endif
  return 0;
}

}  // namespace vec
}  // namespace tessary

#endif
