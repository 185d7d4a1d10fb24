// The arithmetic of dense screening, one panel of rows of a tile at a time:
// the panel's columns are built (units and columns less their offsets,
// their squares, the columns times y), then their sums of products,
// c[i][j] += sum over rows of a[i][r] * b[j][r], register-blocked three a
// columns by four b columns, so that every loaded value feeds three or four
// multiply-adds. Two variants of one template: 4-wide with fused
// multiply-adds where the CPU has AVX2 and FMA (compiled for those by a
// target attribute on one function, not by the package's flags), 2-wide
// otherwise. Each keeps its lanes' sums apart to the end of a panel and adds
// them in a fixed order, so a variant gives the same sums on every call;
// the two differ by rounding only.
#include <cstring>

#include <chrono>

#include "screen.h"
#include "runtime_vectors.h"

namespace {

using tessary::screen::kDotA;
using tessary::screen::kDotB;
using tessary::screen::Panel;
using tessary::vec::lanes;
using tessary::vec::load;
using tessary::vec::v2;
using tessary::vec::v4;

// One built column: v = (a - oa) * (b - ob) - o (b null: a - oa - o), its
// square, with vy its product with y, on [0, len); zero on [len, lenp).
// Adds the sums of v, v^2 and v * y to s[0..2] where s is given.
template <class V>
__attribute__((always_inline)) inline void build(const double *a, double oa,
                                                 const double *b, double ob, double o,
                                                 const double *y, int len, int lenp,
                                                 double *v, double *v2, double *vy,
                                                 double *s) {
  const int W = sizeof(V) / sizeof(double);
  V s1 = V{}, s2 = V{}, s3 = V{};
  int r = 0;
  for (; r + W <= len; r += W) {
    V z, yv;
    load(z, a + r);
    z -= oa;
    if (b) {
      V bv;
      load(bv, b + r);
      z *= bv - ob;
    }
    z -= o;
    const V zz = z * z;
    *(V *)(v + r) = z;
    *(V *)(v2 + r) = zz;
    load(yv, y + r);
    if (vy) *(V *)(vy + r) = z * yv;
    if (s) {
      s1 += z;
      s2 += zz;
      s3 += z * yv;
    }
  }
  double t1 = 0, t2 = 0, t3 = 0;
  for (; r < len; ++r) {
    const double z = (b ? (a[r] - oa) * (b[r] - ob) : a[r] - oa) - o;
    v[r] = z;
    v2[r] = z * z;
    if (vy) vy[r] = z * y[r];
    t1 += z;
    t2 += z * z;
    t3 += z * y[r];
  }
  for (; r < lenp; ++r) {
    v[r] = v2[r] = 0;
    if (vy) vy[r] = 0;
  }
  if (s) {
    s[0] += lanes(s1) + t1;
    s[1] += lanes(s2) + t2;
    s[2] += lanes(s3) + t3;
  }
}

// One 3 x 4 block over `rows` rows.
template <class V>
__attribute__((always_inline)) inline void block(const double *a, const double *b,
                                                 R_xlen_t stride, R_xlen_t rows,
                                                 double *c, int ldc) {
  const int W = sizeof(V) / sizeof(double);
  V s[kDotA][kDotB];
#pragma GCC unroll 4
  for (int i = 0; i < kDotA; ++i)
#pragma GCC unroll 4
    for (int j = 0; j < kDotB; ++j) s[i][j] = V{};
  for (R_xlen_t r = 0; r < rows; r += W) {
    V av[kDotA];
#pragma GCC unroll 4
    for (int i = 0; i < kDotA; ++i) av[i] = *(const V *)(a + i * stride + r);
#pragma GCC unroll 4
    for (int j = 0; j < kDotB; ++j) {
      const V bv = *(const V *)(b + j * stride + r);
#pragma GCC unroll 4
      for (int i = 0; i < kDotA; ++i) s[i][j] += av[i] * bv;
    }
  }
#pragma GCC unroll 4
  for (int i = 0; i < kDotA; ++i)
#pragma GCC unroll 4
    for (int j = 0; j < kDotB; ++j) c[i * ldc + j] += lanes(s[i][j]);
}

template <class V>
__attribute__((always_inline)) inline void panel(const Panel &d) {
  const R_xlen_t st = d.stride;
  for (int u = 0; u < d.nuA; ++u) {
    double *v = d.u[0] + u * st, *v2 = d.u[1] + u * st;
    if (u < d.nu) {
      double *s = nullptr;
      double sums[3] = {0, 0, 0};
      if (d.sums) s = sums;
      build<V>(d.ua[u], d.uoa[u], d.ub[u], d.uob[u], d.uo[u], d.yc, d.len, d.lenp, v, v2,
               nullptr, s);
      if (d.sums)
        for (int q = 0; q < 3; ++q) d.us[q][u] += sums[q];
    } else {
      std::memset(v, 0, sizeof(double) * d.lenp);
      std::memset(v2, 0, sizeof(double) * d.lenp);
    }
  }
  for (int c = 0; c < d.nkB; ++c) {
    double *v = d.c[0] + c * st, *v2 = d.c[1] + c * st, *vy = d.c[2] + c * st;
    if (c < d.nk) {
      double sums[3] = {0, 0, 0};
      build<V>(d.ck[c], d.coff[c], nullptr, 0.0, 0.0, d.yc, d.len, d.lenp, v, v2, vy,
               d.sums ? sums : nullptr);
      if (d.sums)
        for (int q = 0; q < 3; ++q) d.cs[q][c] += sums[q];
    } else {
      std::memset(v, 0, sizeof(double) * d.lenp);
      std::memset(v2, 0, sizeof(double) * d.lenp);
      std::memset(vy, 0, sizeof(double) * d.lenp);
    }
  }
  for (int ig = 0; ig * kDotA < d.nuA; ++ig) {
    const int i0 = ig * kDotA;
    for (int j0 = d.from[ig]; j0 < d.nkB; j0 += kDotB)
      for (int g = 0; g < d.count; ++g)
        block<V>(d.u[d.kA[g]] + i0 * st, d.c[d.kB[g]] + j0 * st, st, d.lenp,
                 d.sum[g] + i0 * d.ldc + j0, d.ldc);
  }
}

// The folds' panel: the units and columns less their offsets, their
// squares, the columns times each response, then the sums of products.
template <class V>
__attribute__((always_inline)) inline void foldPanel(const tessary::screen::FoldPanel &d) {
  const R_xlen_t st = d.stride;
  // a factor less its offset and its square, or zeros for padding; build()
  // reads a y, which these do not use: the factor's own column
  auto factor = [&](const double *a, double off, double *v, double *v2) {
    if (a) {
      build<V>(a, off, nullptr, 0.0, 0.0, a, d.len, d.lenp, v, v2, nullptr, nullptr);
      return;
    }
    std::memset(v, 0, sizeof(double) * d.lenp);
    std::memset(v2, 0, sizeof(double) * d.lenp);
  };
  for (int u = 0; u < d.nuA; ++u)
    factor(u < d.nu ? d.ua[u] : nullptr, u < d.nu ? d.uoa[u] : 0.0, d.u[0] + u * st,
           d.u[1] + u * st);
  for (int c = 0; c < d.nkB; ++c) {
    double *v = d.c[0] + c * st;
    factor(c < d.nk ? d.ck[c] : nullptr, c < d.nk ? d.coff[c] : 0.0, v, d.c[1] + c * st);
    for (int q = 0; q < d.nr; ++q) {
      double *vy = d.cy[q] + c * st;
      const double *y = d.y[q];
      int r = 0;
      if (c < d.nk)
        for (; r < d.len; ++r) vy[r] = v[r] * y[r];
      for (; r < d.lenp; ++r) vy[r] = 0;
    }
  }
  const int kA[4] = {0, 1, 0, 1}, kB[4] = {0, 1, 1, 0};  // U.C, U2.C2, U.C2, U2.C
  for (int ig = 0; ig * kDotA < d.nuA; ++ig) {
    const int i0 = ig * kDotA;
    for (int j0 = d.from[ig]; j0 < d.nkB; j0 += kDotB) {
      const R_xlen_t at = (R_xlen_t)i0 * d.ldc + j0;
      for (int g = 0; g < 4; ++g)
        block<V>(d.u[kA[g]] + i0 * st, d.c[kB[g]] + j0 * st, st, d.lenp, d.sum[g] + at, d.ldc);
      for (int q = 0; q < d.nr; ++q)
        block<V>(d.u[0] + i0 * st, d.cy[q] + j0 * st, st, d.lenp, d.rsum[q] + at, d.ldc);
    }
  }
}

void panelPortable(const Panel &d) { panel<v2>(d); }
void foldPanelPortable(const tessary::screen::FoldPanel &d) { foldPanel<v2>(d); }

#ifdef TESSARY_HAVE_AVX2
__attribute__((target("avx2,fma"))) void panelAvx2(const Panel &d) { panel<v4>(d); }
__attribute__((target("avx2,fma"))) void foldPanelAvx2(const tessary::screen::FoldPanel &d) {
  foldPanel<v4>(d);
}
#endif

// Independent chains of multiply-adds, for the benchmark's measure of
// this CPU's peak: 12 accumulators, so that no add waits on the last.
template <class V>
__attribute__((always_inline)) inline double chains(long reps) {
  V s[12], m, a;
  for (int l = 0; l < (int)(sizeof(V) / sizeof(double)); ++l) {
    m[l] = 1.0 - 1e-12;
    a[l] = 1e-9;
  }
#pragma GCC unroll 12
  for (int i = 0; i < 12; ++i) s[i] = m * (double)(i + 1);
  for (long r = 0; r < reps; ++r) {
#pragma GCC unroll 12
    for (int i = 0; i < 12; ++i) s[i] = s[i] * m + a;
  }
  double t = 0;
  for (int i = 0; i < 12; ++i) t += lanes(s[i]);
  return t;
}

double chainsPortable(long reps) { return chains<v2>(reps); }
#ifdef TESSARY_HAVE_AVX2
__attribute__((target("avx2,fma"))) double chainsAvx2(long reps) { return chains<v4>(reps); }
#endif

}  // namespace

namespace tessary {
namespace screen {

int dotKernel(bool portable) { return portable ? 0 : tessary::vec::avx2Fma(); }

void panelDots(int kernel, const Panel &d) {
#ifdef TESSARY_HAVE_AVX2
  if (kernel == 1) {
    panelAvx2(d);
    return;
  }
#endif
  (void)kernel;
  panelPortable(d);
}

void foldPanelDots(int kernel, const FoldPanel &d) {
#ifdef TESSARY_HAVE_AVX2
  if (kernel == 1) {
    foldPanelAvx2(d);
    return;
  }
#endif
  (void)kernel;
  foldPanelPortable(d);
}

}  // namespace screen
}  // namespace tessary

// Which arithmetic dense screening runs on this CPU: 1 (AVX2 with FMA) or
// 0 (portable, also where `portable` asks for it).
TESSARY_EXPORT SEXP screenKernel(SEXP portable) {
  return Rf_ScalarInteger(tessary::screen::dotKernel(Rf_asLogical(portable) == TRUE));
}

// Multiply-add lanes per second of the kernel in use, on `threads` threads
// at once, each running `reps` rounds of 12 independent vector
// multiply-adds: the peak the benchmark measures screening against.
TESSARY_EXPORT SEXP fmaPeak(SEXP reps, SEXP threads, SEXP portable) {
  const long r = (long)Rf_asReal(reps);
  const int nth = Rf_asInteger(threads);
  if (r < 1 || nth < 1 || nth > 1024) Rf_error("'reps' and 'threads' must be positive");
  const int kernel = tessary::screen::dotKernel(Rf_asLogical(portable) == TRUE);
  const int width = kernel == 1 ? 4 : 2;
  double sink = 0;
  const auto t0 = std::chrono::steady_clock::now();
#ifdef _OPENMP
#pragma omp parallel num_threads(nth) reduction(+ : sink)
#endif
  {
#ifdef TESSARY_HAVE_AVX2
    sink += kernel == 1 ? chainsAvx2(r) : chainsPortable(r);
#else
    sink += chainsPortable(r);
#endif
  }
  const double secs =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  return Rf_ScalarReal(sink > 0 ? 12.0 * width * (double)r * nth / secs : 0);
}
