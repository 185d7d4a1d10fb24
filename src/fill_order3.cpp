// Third-order expansion: every product of three columns i <= j <= k of x in
// which no binary column occurs twice, in lexicographic order of (i, j, k).
// Each column is one multiply: the pair (i, j) read back from x2, the
// second-order expansion of the same x, times column k of x.
#include "host.h"
#include "rule.h"

namespace tessary {

// Fills T result columns at `out` and, with nameLen, names them from
// element s of `names` on; x2 is the second-order expansion.
static void writeOrder3(const Design &d, const double *x2, const int *nameLen,
                        SEXP names, R_xlen_t s, double *out, int T, int threads) {
  TermBuffer terms;
  terms.start(d, x2, out, T, threadLimit(threads));
  const TermRule rule = fullRule(d.p, d.colClass);
  int q = 0;
  for (int i = 0; i < d.p; ++i)
    for (int j = rule.after(i); j < d.p; ++j, ++q)
      for (int k = rule.after(j); k < d.p; ++k) {
        if (nameLen) SET_STRING_ELT(names, s++, makeNameOrder3(d.colNames, nameLen, i, j, k));
        terms.add(i + 1, j + 1, k + 1, q);
      }
  terms.flush();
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

// `given`: the names, made by the caller (as a vector that makes each name
// when it is read), or NULL to make them here.
SEXP expand3(SEXP x, SEXP x2, SEXP colClass, SEXP p2s, SEXP p3s, int threads, SEXP given) {
  tessary::Design d;
  int p2, p3;
  tessary::readExpansion(x, colClass, p2s, p3s, &d, &p2, &p3);
  const int T = tessary::resultColumns(tessary::termCount3(p2, p3), "third-order");
  const double *px2 = readSecondOrder(x2, d.n, tessary::termCount2(p2, p3));
  const bool named = tessary::givenNames(given, T);
  const int *nameLen = named ? nullptr : tessary::nameLengths(d.colNames, d.p);

  SEXP result = PROTECT(Rf_allocMatrix(REALSXP, d.n, T));
  SEXP names = PROTECT(named ? given : Rf_allocVector(STRSXP, T));
  tessary::writeOrder3(d, px2, nameLen, names, 0, REAL(result), T, threads);

  tessary::setTermNames(result, names);
  UNPROTECT(2);
  return result;
}

}  // namespace

TESSARY_EXPORT SEXP expandToOrder3(SEXP x, SEXP x2, SEXP colClass, SEXP p2,
                                   SEXP p3) {
  return expand3(x, x2, colClass, p2, p3, 1, R_NilValue);
}

TESSARY_EXPORT SEXP expandToOrder3Threads(SEXP x, SEXP x2, SEXP colClass,
                                          SEXP p2, SEXP p3, SEXP threads, SEXP names) {
  return expand3(x, x2, colClass, p2, p3, tessary::readThreads(threads), names);
}
