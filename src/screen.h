// Screening, shared by the dense and the sparse kernels: which products are
// candidates, the bounded heaps of the best ones, the response as the
// kernels read it, and the result.
#ifndef TESSARY_SCREEN_H
#define TESSARY_SCREEN_H

#include <cmath>

#include "host.h"
#include "rule.h"

namespace tessary {
namespace screen {

struct Candidate {
  double score;
  int order, i, j, k;  // 0-based factors; j (order 1) and k (order 2) are -1
};

// Design order: by order, then lexicographically by factors.
inline bool earlier(const Candidate &a, const Candidate &b) {
  if (a.order != b.order) return a.order < b.order;
  if (a.i != b.i) return a.i < b.i;
  if (a.j != b.j) return a.j < b.j;
  return a.k < b.k;
}

// Higher score first; equal scores go to the earlier term.
inline bool better(const Candidate &a, const Candidate &b) {
  if (a.score != b.score) return a.score > b.score;
  return earlier(a, b);
}

// The `cap` best candidates seen, as a heap whose root is the worst of them.
struct Heap {
  Candidate *v;
  R_xlen_t size, cap;

  bool admits(const Candidate &c) const {
    return size < cap || (cap > 0 && better(c, v[0]));
  }
  void offer(const Candidate &c);
};

// Runs of doubles, each aligned to 64 bytes, carved one after another out
// of a block of scratch (as the kernels' aligned loads need them).
struct Carver {
  double *next;
  // A block of `count` doubles and the slack of `runs` runs, owned by
  // `scratch`.
  Carver(SEXP scratch, R_xlen_t count, R_xlen_t runs);
  double *take(R_xlen_t count);
};

// Which products are candidates: the rule of the design's term table.
typedef tessary::TermRule Rules;

// The power of two 2^-e with |v| * 2^-e in [0.5, 1) (1 for v = 0 or not
// finite): scaling by it is exact, so it changes no difference of values.
inline double exactScale(double v) {
  if (!(v > 0) || !std::isfinite(v)) return 1;
  int e;
  std::frexp(v, &e);
  return std::ldexp(1.0, -e);
}

// Whether the sums of a product's shifted values can be trusted for its
// variance: not where the shifted variance is below 1e-4 of the shifted
// second moment (cancellation), nor where that moment is below about
// 2^-930 (squares near the smallest normal double have lost their low
// bits). Where not, the product is scored again from its rows.
inline bool sumsTrusted(double varn, double s2) {
  return varn > 1e-4 * s2 && s2 >= 1e-280;
}

// The response centred and scaled by powers of two, its sum sy (what is
// left of the mean) and its sum of squares about the mean, syy.
struct Response {
  const double *yc;
  double sy, syy;
};

// What both kernels take: checked arguments, in R-managed memory.
struct Args {
  R_xlen_t n;
  int p, order, threads;
  bool center;
  Rules rules;
  Response y;
  R_xlen_t cap;  // terms to keep
};

// y (n values) centred and scaled as the kernels read it, into `out` (its
// values in R-managed memory); an R error where y is constant.
void centerResponse(const double *yv, R_xlen_t n, Response *out);

// Checks the arguments after x (whose extents are n and p) and reads them.
void readArgs(SEXP y, SEXP colClass, SEXP order, SEXP interactionOnly, SEXP use,
              SEXP with, SEXP groups, SEXP dropConstant, SEXP keep, SEXP threads,
              SEXP center, R_xlen_t n, int p, Args *a);
// One heap of at most min(cap, candidates) per thread, refusing a keep
// whose heaps would not fit in memory.
Heap *newHeaps(int threads, R_xlen_t cap, double candidates);
// The best `cap` of all heaps, in design order, as the list (i, j, k,
// score) of 1-based factors.
SEXP keptTerms(Heap *H, int threads, R_xlen_t cap);

// The dense kernel's arithmetic, one panel of rows of one tile at a time.
//
// Built first: for unit u < nu, U[u] = (ua[u] - uoa[u]) * (ub[u] - uob[u])
// - uo[u] (ub[u] null: ua[u] - uoa[u] - uo[u]) and its square, and for
// column c < nk, C[c] = ck[c] -
// coff[c], its square and C[c] * yc, on rows [0, len), zero on [len, lenp)
// and on the padding units and columns up to nuA and nkB; with `sums`, the
// sums of v, v^2 and v * yc of each are added to us[0..2] and cs[0..2].
// Then for g < count, c[g][i * ldc + j] += sum over rows of a[g][i] * b[g][j]
// for i < nuA and from[i / kDotA] <= j < nkB, where a[g] and b[g] are the
// kinds kA[g] of U (0: U, 1: U^2) and kB[g] of C (0: C, 1: C^2, 2: C * yc).
// Panel columns are `stride` apart and 64-byte aligned; nuA is a multiple of
// kDotA, nkB, every from[] and lenp of kDotB, stride of 4.
const int kDotA = 3, kDotB = 4, kMaxSide = 48;
struct Panel {
  int nu, nuA, nk, nkB, len, lenp;
  const double *ua[kMaxSide], *ub[kMaxSide], *ck[kMaxSide];
  double uoa[kMaxSide], uob[kMaxSide], uo[kMaxSide], coff[kMaxSide];
  const double *yc;
  bool sums;
  double *u[2], *c[3];
  double *us[3], *cs[3];
  int count, kA[5], kB[5];
  double *sum[5];
  int ldc;
  const int *from;
  R_xlen_t stride;
};
// The panel of the folds' screening (screen_folds.cpp), whose rows all
// lie in one fold: for unit u < nu, U[u] = ua[u] - uoa[u] and its square;
// for column c < nk, C[c] = ck[c] - coff[c], its square and, for each
// response q < nr, C[c] * y[q]; on rows [0, len), zero on [len, lenp) and
// on the padding units and columns up to nuA and nkB. Then, over the rows,
// for i < nuA and from[i / kDotA] <= j < nkB, sum[0..3][i * ldc + j] +=
// U.C, U^2.C^2, U.C^2 and U^2.C, and rsum[q][i * ldc + j] += U.(C y[q]).
const int kMaxResponses = 32;
struct FoldPanel {
  int nu, nuA, nk, nkB, len, lenp, nr;
  const double *ua[kMaxSide], *ck[kMaxSide];
  double uoa[kMaxSide], coff[kMaxSide];
  const double *y[kMaxResponses];
  double *u[2], *c[2], *cy[kMaxResponses];
  double *sum[4], *rsum[kMaxResponses];
  int ldc;
  const int *from;
  R_xlen_t stride;
};
void foldPanelDots(int kernel, const FoldPanel &d);

// The kernel this CPU runs (1: AVX2 with FMA; 0: the portable one, also
// where `portable` asks for it).
int dotKernel(bool portable);
void panelDots(int kernel, const Panel &d);

}  // namespace screen
}  // namespace tessary

#endif
