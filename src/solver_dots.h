// Inner products over the rows of column-major matrices, for the lasso
// routines' inner loops: several columns at a time, so that a loaded value
// feeds several multiply-adds and no add waits on the one before it.
// 4-wide with fused multiply-adds where the CPU has AVX2 and FMA, 2-wide
// otherwise; a variant sums its lanes in a fixed order, so it gives the
// same numbers on every call and for any thread count.
#ifndef TESSARY_DOTS_H
#define TESSARY_DOTS_H

#include "host.h"

namespace tessary {
namespace dots {

// The variant this CPU runs (AVX2 with FMA, or the portable one).
int kernel();

// Rows per thread of a GLM's loops over its rows (the lasso path's and
// the refits'), for threadsForWork(): the least share worth a thread.
constexpr double kRowsPerThread = 4096;

// out[j] = sum over i < n of u[i] * z[j * n + i], for j < p.
void columns(int kernel, const double *u, const double *z, int n, int p, double *out);

// out[j] = sum over i < n of v[i] * z[j * n + i]^2, for j < p.
void squares(int kernel, const double *v, const double *z, int n, int p, double *out);

// sum over i < n of a[i] * b[i].
double dot(int kernel, const double *a, const double *b, int n);

// y[i] -= d * x[i] for i < n.
void axpy(int kernel, double d, const double *x, double *y, int n);

}  // namespace dots
}  // namespace tessary

#endif
