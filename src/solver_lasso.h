// The lasso path's solver (solver_lasso_kernel.cpp) and what its adapter,
// lassoPath() in solver_lasso.cpp, hands it: the checked problem, the solver's
// state and buffers, and the result's storage. The solver makes no R call.
#ifndef TESSARY_LASSO_H
#define TESSARY_LASSO_H

#include "host.h"
#include "solver_dots.h"

namespace tessary {
namespace lasso {

using tessary::FAMILY_GAUSSIAN;
using tessary::FAMILY_BINOMIAL;
using tessary::FAMILY_POISSON;

// The checked arguments of a path.
struct Problem {
  int n, p, family;
  const double *x;       // n x p, column-major
  const double *y, *w;   // response and weights (any positive sum)
  const double *off;     // offset, or null
  const double *pf;      // penalty factors (Inf leaves a column out)
  double alpha;
  bool standardize;
  const double *lambda;  // given lambdas, decreasing, or null for its own
  int L;                 // lambdas: given, or `nlambda` of its own
  double ratio;          // its own: the last lambda as a share of the first
  int dfmax;
  double thresh;
  long maxit;
  const double *startBeta;  // a model to start from (columns' own scale), or null
  double startA0;
};

// How a fit at one lambda, and so the path, ended.
enum {
  SETTLED = 0,        // converged
  OUT_OF_PASSES = 1,  // `maxit` passes over the columns ran out
  FULL = 2            // a Gaussian model would pass the columns it has room for
};

// The solver's state and buffers (scratch memory, outside R's heap).
struct Path {
  int n, p, family;
  bool cov;             // a Gaussian fit from the columns' inner products
  bool frozen;          // the penalised columns held at 0 (the first of own lambdas)
  double thr;
  const double *w;      // weights, summing to 1
  const double *y;      // response (Gaussian: less the offset)
  const double *off;    // offset (GLMs), or null
  const double *z;      // standardized columns, n x p
  const double *vp;     // penalty factors, scaled
  const int *skip;      // 1 for a constant or excluded column
  double *b;            // coefficients of the standardized columns
  double *xv;           // weighted sums of squares of the columns (GLMs: by v)
  double *r;            // not cov: v * (working response - linear predictor)
  double *v;            // not cov: the rows' weights (a GLM's working weights)
  double *eta;          // GLMs: linear predictor
  double *g;            // cov: sum(w * z_j * residual) for every column
  double *C;            // cov: column `slot` holds sum(w * z_j * z_k) over j for k
  double *Ca;           // cov: cap x cap, C's rows of the model's columns, by slot
  double *ga;           // cov: g of the model's columns, by slot, in a sweep of them
  double *bstart;       // cov: their coefficients when that sweep began
  int *slot;            // k's place in `active` (cov: its column of C), -1 before it enters
  int cap;              // cov: the columns C has room for
  int *active;          // columns ever nonzero, in order of entry
  int nactive;
  double *u;            // cov: an entering column times the weights
  int kern;             // the inner products' variant (solver_dots.h)
  int nth;              // GLMs: threads for the loops over the rows
  double *dv;           // GLMs: each row's deviance, n
  double *gb;           // GLMs: gradients of a run of columns in a sweep, p
  double a;             // intercept of the standardized columns
  long passes, maxpasses;
};

// What runPath() needs beside the Path: the columns' centres and scales,
// the result's storage and a few columns' worth of scratch.
struct Work {
  double *xm, *xs;       // the columns' weighted means and scales
  double *wn, *yy;       // weights summing to 1, the response less a Gaussian offset
  double *g0, *bprev, *bold;
  double *bo, *ao, *dr, *lam;   // the result: p x L coefficients, intercepts,
                                // deviance ratios, lambdas
};

// solver_lasso_descent.cpp: column k into the model (its inner products
// with every column, cov, and its place in `active`; false where C is
// full); coordinate descent at penalty (l1, l2), the GLM's reweighted fit
// there (its deviance into *dev) and the GLM's null model (returns its
// deviance); a GLM's linear predictor, working weights and residuals at
// the current coefficients. descend() and irls() return how they ended.
bool enter(Path &s, int k);
int descend(Path &s, double l1, double l2);
int irls(Path &s, double l1, double l2, double *bold, double *dev);
double fitNull(Path &s);
void reweight(Path &s);

// A GLM's loops over the rows run in pieces of kRowPiece rows on s.nth
// threads (one per dots::kRowsPerThread rows at most, solver_lasso.cpp). Each
// row's values are computed as on one thread and every sum over the rows
// is taken in row order after, so a fit is the same to the bit for any
// thread count.
constexpr int kRowPiece = 2048;

inline int rowThreads(const Path &s) { return s.nth > 1 ? s.nth : 1; }

// f(i0, i1) for consecutive pieces of the rows, on rowThreads() threads.
template <class F>
inline void eachRow(const Path &s, F f) {
  const int nth = rowThreads(s);
  if (nth == 1) return f(0, s.n);
  const int pieces = (s.n + kRowPiece - 1) / kRowPiece;
#ifdef _OPENMP
#pragma omp parallel for num_threads(nth) schedule(static)
#endif
  for (int c = 0; c < pieces; ++c) {
    const int i0 = c * kRowPiece;
    f(i0, s.n - i0 < kRowPiece ? s.n : i0 + kRowPiece);
  }
}

// Coefficient j set to nb, its model's gradients (cov) or residuals with
// it.
inline void moveTo(Path &s, int j, double nb) {
  const double d = nb - s.b[j];
  if (d == 0.0) return;
  s.b[j] = nb;
  if (s.cov) {
    tessary::dots::axpy(s.kern, d, s.C + (R_xlen_t)s.p * s.slot[j], s.g, s.p);
  } else {
    const double *zj = s.z + (R_xlen_t)s.n * j;
    eachRow(s, [&](int i0, int i1) {
      #pragma omp simd
      for (int i = i0; i < i1; ++i) s.r[i] -= d * s.v[i] * zj[i];
    });
  }
}

// The standardized columns into s.z, their centres and scales into wk,
// and which columns take no part (constant, left out, of no spread).
void standardizeColumns(const Problem &pr, Path &s, Work &wk, int *skip, double *vp);

// The path (no R call): its lambdas' models into wk.bo, wk.ao, wk.dr (and
// wk.lam for its own lambdas). Returns the lambdas fitted; *status says
// how the last fit ended and *dev0out is the null deviance (weights
// summing to 1).
int runPath(const Problem &pr, Path &s, Work &wk, int *status, double *dev0out);

}  // namespace lasso
}  // namespace tessary

#endif
