// Third-order expansion: every product of three columns i <= j <= k of x in
// which no binary column occurs twice, in lexicographic order of (i, j, k).
// Each column is one multiply: the pair (i, j) read back from x2, the
// second-order expansion of the same x, times column k of x.
#include "host.h"
#include "term_rule.h"

namespace tessary {

void writeOrder3(const Design &d, const double *x2, const int *nameLen,
                 SEXP names, R_xlen_t s, double *out, int T, int threads) {
  // the terms a chunk at a time, so that their table stays small
  const int chunk = T < kTermChunk ? (T > 0 ? T : 1) : kTermChunk;
  int *ti = (int *)R_alloc(chunk, sizeof(int));
  int *tj = (int *)R_alloc(chunk, sizeof(int));
  int *tk = (int *)R_alloc(chunk, sizeof(int));
  int *pairOf = (int *)R_alloc(chunk, sizeof(int));
  const TermRule rule = fullRule(d.p, d.colClass);
  const int nth = threadLimit(threads);
  R_xlen_t done = 0;
  int t = 0, q = 0;
  auto flush = [&]() {
    const Terms terms{t, ti, tj, tk};
    fillTerms(d, terms, nullptr, x2, pairOf, out + (R_xlen_t)d.n * done, nth);
    done += t;
    t = 0;
  };
  for (int i = 0; i < d.p; ++i)
    for (int j = rule.after(i); j < d.p; ++j, ++q)
      for (int k = rule.after(j); k < d.p; ++k) {
        SET_STRING_ELT(names, s++, makeNameOrder3(d.colNames, nameLen, i, j, k));
        ti[t] = i + 1;
        tj[t] = j + 1;
        tk[t] = k + 1;
        pairOf[t] = q;
        if (++t == chunk) flush();
      }
  if (t > 0) flush();
}

}  // namespace tessary

namespace {

// x2 must have exactly the second-order expansion's shape: the walk reads
// every one of its columns.
const double *readSecondOrder(SEXP x2, int n, R_xlen_t T2) {
  SEXP dim = Rf_getAttrib(x2, R_DimSymbol);
  if (TYPEOF(x2) != REALSXP || TYPEOF(dim) != INTSXP || XLENGTH(dim) != 2)
    Rf_error("'x2' must be a double matrix");
  tessary::checkSecondOrderShape(INTEGER(dim)[0], INTEGER(dim)[1], n, T2);
  if (XLENGTH(x2) != (R_xlen_t)n * T2) Rf_error("'x2' must be a double matrix");
  return REAL(x2);
}

SEXP expand3(SEXP x, SEXP x2, SEXP colClass, SEXP p2s, SEXP p3s, int threads) {
  tessary::Design d;
  int p2, p3;
  tessary::readExpansion(x, colClass, p2s, p3s, &d, &p2, &p3);
  const int T = tessary::resultColumns(tessary::termCount3(p2, p3), "third-order");
  const double *px2 = readSecondOrder(x2, d.n, tessary::termCount2(p2, p3));
  const int *nameLen = tessary::nameLengths(d.colNames, d.p);

  SEXP result = PROTECT(Rf_allocMatrix(REALSXP, d.n, T));
  SEXP names = PROTECT(Rf_allocVector(STRSXP, T));
  tessary::writeOrder3(d, px2, nameLen, names, 0, REAL(result), T, threads);

  tessary::setTermNames(result, names);
  UNPROTECT(2);
  return result;
}

}  // namespace

TESSARY_EXPORT SEXP expandToOrder3(SEXP x, SEXP x2, SEXP colClass, SEXP p2,
                                   SEXP p3) {
  return expand3(x, x2, colClass, p2, p3, 1);
}

TESSARY_EXPORT SEXP expandToOrder3Threads(SEXP x, SEXP x2, SEXP colClass,
                                          SEXP p2, SEXP p3, SEXP threads) {
  return expand3(x, x2, colClass, p2, p3, tessary::readThreads(threads));
}
