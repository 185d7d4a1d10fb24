// Inner products of columns, four columns (or four partial sums of one) at
// a time. See solver_dots.h.
#include <cstring>

#include "solver_dots.h"
#include "runtime_vectors.h"

namespace {

using tessary::vec::lanes;
using tessary::vec::load;
using tessary::vec::v2;
using tessary::vec::v4;

// Four columns' sums of u * z (sq: of u * z * z), from z's first column on.
template <class V, bool sq>
__attribute__((always_inline)) inline void four(const double *u, const double *z, int n,
                                                double *out) {
  const int W = sizeof(V) / sizeof(double);
  // Columns lie end to end, n doubles apart, so each pointer is the previous one plus n.
  const double *a = z, *b = z + n, *c = b + n, *d = c + n;
  V s0 = V{}, s1 = V{}, s2 = V{}, s3 = V{};
  int i = 0;
  // Whole vectors only: with W = 4 and n = 10 this takes rows 0 to 7 and leaves 8 and 9 to the
  // scalar loop. For n < W it does not run and the sums stay zero.
  for (; i + W <= n; i += W) {
    V uv, x0, x1, x2, x3;
    load(uv, u + i);
    load(x0, a + i);
    load(x1, b + i);
    load(x2, c + i);
    load(x3, d + i);
    // sq is a template constant, so the test costs nothing per row. The weight is multiplied in
    // first, the same grouping as the scalar tail's u * a * a.
    if (sq) {
      s0 += (uv * x0) * x0;
      s1 += (uv * x1) * x1;
      s2 += (uv * x2) * x2;
      s3 += (uv * x3) * x3;
    } else {
      s0 += uv * x0;
      s1 += uv * x1;
      s2 += uv * x2;
      s3 += uv * x3;
    }
  }
  // The lanes are folded before the leftover rows are added; swapping the two would change the
  // rounding.
  double t0 = lanes(s0), t1 = lanes(s1), t2 = lanes(s2), t3 = lanes(s3);
  for (; i < n; ++i) {
    t0 += sq ? u[i] * a[i] * a[i] : u[i] * a[i];
    t1 += sq ? u[i] * b[i] * b[i] : u[i] * b[i];
    t2 += sq ? u[i] * c[i] * c[i] : u[i] * c[i];
    t3 += sq ? u[i] * d[i] * d[i] : u[i] * d[i];
  }
  out[0] = t0;
  out[1] = t1;
  out[2] = t2;
  out[3] = t3;
}

// One column's sum, in four partial sums over the rows.
template <class V, bool sq>
__attribute__((always_inline)) inline double one(const double *u, const double *a, int n) {
  const int W = sizeof(V) / sizeof(double);
  V s0 = V{}, s1 = V{}, s2 = V{}, s3 = V{};
  int i = 0;
  // Each partial sum takes every fourth vector. With W = 4 and n = 23, rows 0 to 15 go here, 16 to
  // 19 to the single-vector loop and 20 to 22 to the scalar one.
  for (; i + 4 * W <= n; i += 4 * W) {
    V x0, x1, x2, x3, u0, u1, u2, u3;
    load(x0, a + i);
    load(x1, a + i + W);
    load(x2, a + i + 2 * W);
    load(x3, a + i + 3 * W);
    load(u0, u + i);
    load(u1, u + i + W);
    load(u2, u + i + 2 * W);
    load(u3, u + i + 3 * W);
    s0 += sq ? (u0 * x0) * x0 : u0 * x0;
    s1 += sq ? (u1 * x1) * x1 : u1 * x1;
    s2 += sq ? (u2 * x2) * x2 : u2 * x2;
    s3 += sq ? (u3 * x3) * x3 : u3 * x3;
  }
  // At most three whole vectors remain, and they all join s0.
  for (; i + W <= n; i += W) {
    V x0, u0;
    load(x0, a + i);
    load(u0, u + i);
    s0 += sq ? (u0 * x0) * x0 : u0 * x0;
  }
  double t = (lanes(s0) + lanes(s1)) + (lanes(s2) + lanes(s3));
  for (; i < n; ++i) t += sq ? u[i] * a[i] * a[i] : u[i] * a[i];
  return t;
}

// four() and one() add the rows in different orders, so a column's last bits can depend on which
// of them takes it. With p = 10, columns 0 to 7 go through four() and 8 and 9 through one(). A
// caller that splits the columns must cut at multiples of four to get the same numbers, as
// reweight() does.
template <class V, bool sq>
__attribute__((always_inline)) inline void many(const double *u, const double *z, int n, int p,
                                                double *out) {
  int j = 0;
  // The cast comes before the product, since n * j can pass the int range: 100000 rows times
  // column 30000 is 3e9.
  for (; j + 4 <= p; j += 4) four<V, sq>(u, z + (R_xlen_t)n * j, n, out + j);
  for (; j < p; ++j) out[j] = one<V, sq>(u, z + (R_xlen_t)n * j, n);
}

// Each y[i] depends on its own row alone, so no order of summation matters here. x must not
// overlap y at a shift, or later rows would read values already updated.
template <class V>
__attribute__((always_inline)) inline void axpyT(double d, const double *x, double *y, int n) {
  const int W = sizeof(V) / sizeof(double);
  V dv;
  for (int l = 0; l < W; ++l) dv[l] = d;
  int i = 0;
  for (; i + W <= n; i += W) {
    V xv, yv;
    load(xv, x + i);
    load(yv, y + i);
    yv -= dv * xv;
    // Copied bytewise, so y + i needs no vector alignment.
    std::memcpy(y + i, &yv, sizeof yv);
  }
  for (; i < n; ++i) y[i] -= d * x[i];
}

void columnsPortable(const double *u, const double *z, int n, int p, double *out) {
  many<v2, false>(u, z, n, p, out);
}
void squaresPortable(const double *v, const double *z, int n, int p, double *out) {
  many<v2, true>(v, z, n, p, out);
}
double dotPortable(const double *a, const double *b, int n) { return one<v2, false>(a, b, n); }
void axpyPortable(double d, const double *x, double *y, int n) { axpyT<v2>(d, x, y, n); }

#ifdef TESSARY_HAVE_AVX2
// The templates are forced inline so that their bodies are compiled under this function's target.
// It may run only on a CPU with both AVX2 and FMA.
__attribute__((target("avx2,fma"))) void columnsAvx2(const double *u, const double *z, int n,
                                                     int p, double *out) {
  many<v4, false>(u, z, n, p, out);
}
__attribute__((target("avx2,fma"))) void squaresAvx2(const double *v, const double *z, int n,
                                                     int p, double *out) {
  many<v4, true>(v, z, n, p, out);
}
__attribute__((target("avx2,fma"))) double dotAvx2(const double *a, const double *b, int n) {
  return one<v4, false>(a, b, n);
}
__attribute__((target("avx2,fma"))) void axpyAvx2(double d, const double *x, double *y, int n) {
  axpyT<v4>(d, x, y, n);
}
#endif

}  // namespace

namespace tessary {
namespace dots {

// The solver asks once and keeps the answer in Path::kern, so a whole fit uses one variant.
int kernel() { return tessary::vec::avx2Fma(); }

void columns(int kernel, const double *u, const double *z, int n, int p, double *out) {
#ifdef TESSARY_HAVE_AVX2
  // Only 1 selects the wide variant; any other value falls through to the portable one.
  if (kernel == 1) return columnsAvx2(u, z, n, p, out);
#endif
  (void)kernel;
  columnsPortable(u, z, n, p, out);
}

void squares(int kernel, const double *v, const double *z, int n, int p, double *out) {
#ifdef TESSARY_HAVE_AVX2
  if (kernel == 1) return squaresAvx2(v, z, n, p, out);
#endif
  (void)kernel;
  squaresPortable(v, z, n, p, out);
}

double dot(int kernel, const double *a, const double *b, int n) {
#ifdef TESSARY_HAVE_AVX2
  if (kernel == 1) return dotAvx2(a, b, n);
#endif
  (void)kernel;
  return dotPortable(a, b, n);
}

void axpy(int kernel, double d, const double *x, double *y, int n) {
#ifdef TESSARY_HAVE_AVX2
  if (kernel == 1) return axpyAvx2(d, x, y, n);
#endif
  (void)kernel;
  axpyPortable(d, x, y, n);
}

}  // namespace dots
}  // namespace tessary
