// The columns of a term table from a dgCMatrix, each made by merging the
// stored entries of its factor columns by row: cost follows the factors'
// non-zeros, not the full expansion, so a few selected terms are cheap. A
// row is stored when every factor stores it, or when the product there is
// NaN (a stored Inf, -Inf or NaN against an implicit zero), which is what
// the dense product gives. Terms are independent: they are counted, then
// filled, in parallel, each into its own slice of the result.
#include <climits>

#include "host.h"
#include "parallel.h"
#include "sparse.h"

namespace {

using tessary::leftFirst;
using tessary::Sparse;

const int kTermsPerBlock = 4096;

// Merges the factor columns of one term; with Fill, writes its entries at
// rows/vals. Returns the number of entries.
template <bool Fill>
int termColumn(const Sparse &s, int i, int j, int k, int *rows, double *vals) {
  const int *ri = s.i;
  const double *xv = s.x;
  int a = s.colp[i], a1 = s.colp[i + 1];
  if (j < 0) {
    if (Fill)
      for (int e = a; e < a1; ++e) {
        rows[e - a] = ri[e];
        vals[e - a] = xv[e];
      }
    return a1 - a;
  }
  int b = s.colp[j], b1 = s.colp[j + 1];
  int c = k < 0 ? 0 : s.colp[k], c1 = k < 0 ? 0 : s.colp[k + 1];
  const int factors = k < 0 ? 2 : 3;
  int count = 0;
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
    if (stored == factors || v != v) {
      if (Fill) {
        rows[count] = r;
        vals[count] = v;
      }
      ++count;
    }
  }
  return count;
}

}  // namespace

TESSARY_EXPORT SEXP expandSparseTerms(SEXP x, SEXP ti, SEXP tj, SEXP tk,
                                      SEXP names, SEXP threads) {
  Sparse s;
  tessary::readSparse(x, "x", &s);
  tessary::Terms t;
  tessary::readTerms(ti, tj, tk, s.p, &t);
  const int nth = tessary::threadLimit(tessary::readThreads(threads));
  if (names != R_NilValue && (TYPEOF(names) != STRSXP || XLENGTH(names) != t.T))
    Rf_error("'names' must be a character vector of one name per term");
  const int T = t.T;
  const int *ai = t.i, *aj = t.j, *ak = t.k;
  auto factor = [](int v) { return v == NA_INTEGER ? -1 : v - 1; };

  SEXP colp = PROTECT(Rf_allocVector(INTSXP, (R_xlen_t)T + 1));
  int *cp = INTEGER(colp);
  cp[0] = 0;
  tessary::parallelRounds(T, kTermsPerBlock, nth, 8, [&](R_xlen_t q, int) {
    cp[q + 1] = termColumn<false>(s, ai[q] - 1, factor(aj[q]), factor(ak[q]), nullptr,
                                  nullptr);
  });
  const R_xlen_t total = tessary::countsToOffsets(cp, T);
  SEXP rows = PROTECT(Rf_allocVector(INTSXP, total));
  SEXP vals = PROTECT(Rf_allocVector(REALSXP, total));
  int *pr = INTEGER(rows);
  double *pv = REAL(vals);
  tessary::parallelRounds(T, kTermsPerBlock, nth, 8, [&](R_xlen_t q, int) {
    termColumn<true>(s, ai[q] - 1, factor(aj[q]), factor(ak[q]), pr + cp[q], pv + cp[q]);
  });
  SEXP ans = tessary::newDgCMatrix(s.n, T, colp, rows, vals, names);
  UNPROTECT(3);
  return ans;
}
