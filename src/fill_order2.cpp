// Second-order expansion: every product of two columns i <= j of x, in
// lexicographic order of (i, j), less the square of each binary column.
#include "host.h"
#include "rule.h"

namespace tessary {

// Names and fills T result columns at `out`, their names from element s of
// `names` on.
static void writeOrder2(const Design &d, const int *nameLen, SEXP names, R_xlen_t s,
                        double *out, int T, int threads) {
  TermBuffer terms;
  terms.start(d, nullptr, out, T, threadLimit(threads));
  const TermRule rule = fullRule(d.p, d.colClass);
  for (int i = 0; i < d.p; ++i)
    for (int j = rule.after(i); j < d.p; ++j) {
      SET_STRING_ELT(names, s++, makeNameOrder2(d.colNames, nameLen, i, j));
      terms.add(i + 1, j + 1, NA_INTEGER, 0);
    }
  terms.flush();
}

}  // namespace tessary

namespace {

SEXP expand2(SEXP x, SEXP colClass, SEXP p2s, SEXP p3s, int threads) {
  tessary::Design d;
  int p2, p3;
  tessary::readExpansion(x, colClass, p2s, p3s, &d, &p2, &p3);
  const int T = tessary::resultColumns(tessary::termCount2(p2, p3), "second-order");
  const int *nameLen = tessary::nameLengths(d.colNames, d.p);

  SEXP result = PROTECT(Rf_allocMatrix(REALSXP, d.n, T));
  SEXP names = PROTECT(Rf_allocVector(STRSXP, T));
  tessary::writeOrder2(d, nameLen, names, 0, REAL(result), T, threads);

  tessary::setTermNames(result, names);
  UNPROTECT(2);
  return result;
}

}  // namespace

TESSARY_EXPORT SEXP expandToOrder2(SEXP x, SEXP colClass, SEXP p2, SEXP p3) {
  return expand2(x, colClass, p2, p3, 1);
}

TESSARY_EXPORT SEXP expandToOrder2Threads(SEXP x, SEXP colClass, SEXP p2,
                                          SEXP p3, SEXP threads) {
  return expand2(x, colClass, p2, p3, tessary::readThreads(threads));
}
