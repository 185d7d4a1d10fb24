// The columns of a term table from a dgCMatrix, each made by merging the
// stored entries of its factor columns by row: cost follows the factors'
// non-zeros, not the full expansion, so a few selected terms are cheap. A
// row is stored when every factor stores it, or when the product there is
// NaN (a stored Inf, -Inf or NaN against an implicit zero), which is what
// the dense product gives. Terms are independent: they are counted, then
// filled, in parallel, each into its own slice of the result.
#include <climits>

#include "host.h"
#include "runtime_parallel.h"
#include "sparse.h"

namespace {

using tessary::leftFirst;
using tessary::Sparse;

const int kTermsPerBlock = 4096;

// Merges the factor columns of one term, handing each of its entries (row,
// value) in row order to visit, which returns false to stop the walk.
template <class Visit>
void walkTerm(const Sparse &s, int i, int j, int k, Visit visit) {
  const int *ri = s.i;
  const double *xv = s.x;
  int a = s.colp[i], a1 = s.colp[i + 1];
  if (j < 0) {
    for (int e = a; e < a1; ++e)
      if (!visit(ri[e], xv[e])) return;
    return;
  }
  int b = s.colp[j], b1 = s.colp[j + 1];
  int c = k < 0 ? 0 : s.colp[k], c1 = k < 0 ? 0 : s.colp[k + 1];
  const int factors = k < 0 ? 2 : 3;
  while (a < a1 || b < b1 || c < c1) {
    int r = INT_MAX;
    if (a < a1 && ri[a] < r) r = ri[a];
    if (b < b1 && ri[b] < r) r = ri[b];
    if (c < c1 && ri[c] < r) r = ri[c];
    int stored = 0;
    double va = 0.0, vb = 0.0, vc = 0.0;
    if (a < a1 && ri[a] == r) { va = xv[a++]; ++stored; }
    if (b < b1 && ri[b] == r) { vb = xv[b++]; ++stored; }
    if (c < c1 && ri[c] == r) { vc = xv[c++]; ++stored; }
    double v = leftFirst(va, vb);
    if (factors == 3) v = leftFirst(v, vc);
    if ((stored == factors || v != v) && !visit(r, v)) return;
  }
}

int factor(int v) { return v == NA_INTEGER ? -1 : v - 1; }

}  // namespace

TESSARY_EXPORT SEXP expandSparseTerms(SEXP x, SEXP ti, SEXP tj, SEXP tk,
                                      SEXP names, SEXP threads) {
  Sparse s;
  tessary::readSparse(x, "x", &s);
  tessary::Terms t;
  tessary::readTerms(ti, tj, tk, s.p, &t);
  const int nth = tessary::threadLimit(tessary::readThreads(threads));
  tessary::givenNames(names, t.T);
  const int T = t.T;
  const int *ai = t.i, *aj = t.j, *ak = t.k;

  SEXP colp = PROTECT(Rf_allocVector(INTSXP, (R_xlen_t)T + 1));
  int *cp = INTEGER(colp);
  cp[0] = 0;
  tessary::parallelRounds(T, kTermsPerBlock, nth, 8, [&](R_xlen_t q, int) {
    int count = 0;
    walkTerm(s, ai[q] - 1, factor(aj[q]), factor(ak[q]), [&](int, double) {
      ++count;
      return true;
    });
    cp[q + 1] = count;
  });
  const R_xlen_t total = tessary::countsToOffsets(cp, T);
  SEXP rows = PROTECT(Rf_allocVector(INTSXP, total));
  SEXP vals = PROTECT(Rf_allocVector(REALSXP, total));
  int *pr = INTEGER(rows);
  double *pv = REAL(vals);
  tessary::parallelRounds(T, kTermsPerBlock, nth, 8, [&](R_xlen_t q, int) {
    int *rows = pr + cp[q];
    double *vals = pv + cp[q];
    walkTerm(s, ai[q] - 1, factor(aj[q]), factor(ak[q]), [&](int r, double v) {
      *rows++ = r;
      *vals++ = v;
      return true;
    });
  });
  SEXP ans = tessary::newDgCMatrix(s.n, T, colp, rows, vals, names);
  UNPROTECT(3);
  return ans;
}

// Which columns of a term table are constant on the rows of a dgCMatrix,
// found without building them: a column's stored entries and, where it has
// fewer than n, its implicit zero are one value under == (every NaN a value
// of its own; no or one row: constant). A term's walk stops at the first
// entry that differs.
TESSARY_EXPORT SEXP constantSparseTerms(SEXP x, SEXP ti, SEXP tj, SEXP tk, SEXP threads) {
  Sparse s;
  tessary::readSparse(x, "x", &s);
  tessary::Terms t;
  tessary::readTerms(ti, tj, tk, s.p, &t);
  const int nth = tessary::threadLimit(tessary::readThreads(threads));
  SEXP out = PROTECT(Rf_allocVector(LGLSXP, t.T));
  int *res = LOGICAL(out);
  const int *ai = t.i, *aj = t.j, *ak = t.k;
  const int n = s.n;
  tessary::parallelRounds(t.T, kTermsPerBlock, nth, 8, [&](R_xlen_t q, int) {
    int count = 0, constant = 1;
    double first = 0;
    walkTerm(s, ai[q] - 1, factor(aj[q]), factor(ak[q]), [&](int, double v) {
      if (count++ == 0) first = v;
      else if (!(v == first)) constant = 0;
      return constant == 1;
    });
    if (constant && count > 0 && count < n && !(first == 0.0)) constant = 0;
    res[q] = n <= 1 || constant;
  });
  UNPROTECT(1);
  return out;
}
