// Second-order expansion: every product of two columns i <= j of x, in
// lexicographic order of (i, j), less the square of each binary column.
#include "host.h"

namespace {

using tessary::CLASS_BINARY;

void fill2_impl(const double *__restrict x, R_xlen_t n, int p,
                const int *cls, double *__restrict out) {
  R_xlen_t s = 0;
  for (int i = 0; i < p; ++i) {
    const double *xi = x + n * i;
    for (int j = i; j < p; ++j) {
      if (j == i && cls[i] == CLASS_BINARY) continue;
      const double *xj = x + n * j;
      double *o = out + n * s;
      for (R_xlen_t r = 0; r < n; ++r) o[r] = xi[r] * xj[r];
      ++s;
    }
  }
}

}  // namespace

extern "C" SEXP expandToOrder2(SEXP x, SEXP colClass, SEXP p2s, SEXP p3s) {
  tessary::Design d;
  tessary::readDesign(x, &d);
  const int p2 = tessary::readCount(p2s, "p2");
  const int p3 = tessary::readCount(p3s, "p3");
  tessary::checkSplit(p2, p3, d.p);
  tessary::readClasses(colClass, p2, &d);
  tessary::readColNames(x, &d);
  const int T = tessary::resultColumns(tessary::termCount2(p2, p3), "second-order");
  const int *nameLen = tessary::nameLengths(d.colNames, d.p);

  SEXP result = PROTECT(Rf_allocMatrix(REALSXP, d.n, T));
  SEXP names = PROTECT(Rf_allocVector(STRSXP, T));
  R_xlen_t s = 0;
  for (int i = 0; i < d.p; ++i)
    for (int j = i; j < d.p; ++j) {
      if (j == i && d.colClass[i] == CLASS_BINARY) continue;
      SET_STRING_ELT(names, s++, makeNameOrder2(d.colNames, nameLen, i, j));
    }
  fill2_impl(d.x, d.n, d.p, d.colClass, REAL(result));

  SEXP dimnames = PROTECT(Rf_allocVector(VECSXP, 2));
  SET_VECTOR_ELT(dimnames, 1, names);
  Rf_setAttrib(result, R_DimNamesSymbol, dimnames);
  UNPROTECT(3);
  return result;
}
