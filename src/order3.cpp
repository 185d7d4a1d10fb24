// Third-order expansion: every product of three columns i <= j <= k of x in
// which no binary column occurs twice, in lexicographic order of (i, j, k).
// Each column is one multiply: the pair (i, j) read back from x2, the
// second-order expansion of the same x, times column k of x.
#include "host.h"

namespace {

using tessary::CLASS_BINARY;

void fill3_impl(const double *__restrict x, const double *__restrict x2,
                R_xlen_t n, int p, const int *cls, double *__restrict out) {
  R_xlen_t s = 0, q = 0;
  for (int i = 0; i < p; ++i)
    for (int j = i; j < p; ++j) {
      if (j == i && cls[i] == CLASS_BINARY) continue;
      const double *pair = x2 + n * q;
      for (int k = j; k < p; ++k) {
        if (k == j && cls[j] == CLASS_BINARY) continue;
        const double *xk = x + n * k;
        double *o = out + n * s;
        for (R_xlen_t r = 0; r < n; ++r) o[r] = pair[r] * xk[r];
        ++s;
      }
      ++q;
    }
}

}  // namespace

extern "C" SEXP expandToOrder3(SEXP x, SEXP x2, SEXP colClass, SEXP p2s,
                               SEXP p3s) {
  tessary::Design d;
  tessary::readDesign(x, &d);
  const int p2 = tessary::readCount(p2s, "p2");
  const int p3 = tessary::readCount(p3s, "p3");
  tessary::checkSplit(p2, p3, d.p);
  tessary::readClasses(colClass, p2, &d);
  tessary::readColNames(x, &d);
  const int T = tessary::resultColumns(tessary::termCount3(p2, p3), "third-order");

  // x2 must be exactly the second-order expansion's shape: the walk reads
  // every one of its columns.
  const R_xlen_t T2 = tessary::termCount2(p2, p3);
  SEXP dim2 = Rf_getAttrib(x2, R_DimSymbol);
  if (TYPEOF(x2) != REALSXP || TYPEOF(dim2) != INTSXP || XLENGTH(dim2) != 2)
    Rf_error("'x2' must be a double matrix");
  if (INTEGER(dim2)[0] != d.n || INTEGER(dim2)[1] != T2 ||
      XLENGTH(x2) != (R_xlen_t)d.n * T2)
    Rf_error("'x2' must be the second-order expansion of 'x': %d rows and "
             "%.0f columns",
             d.n, (double)T2);
  const double *px2 = REAL(x2);
  const int *nameLen = tessary::nameLengths(d.colNames, d.p);

  SEXP result = PROTECT(Rf_allocMatrix(REALSXP, d.n, T));
  SEXP names = PROTECT(Rf_allocVector(STRSXP, T));
  R_xlen_t s = 0;
  for (int i = 0; i < d.p; ++i)
    for (int j = i; j < d.p; ++j) {
      if (j == i && d.colClass[i] == CLASS_BINARY) continue;
      for (int k = j; k < d.p; ++k) {
        if (k == j && d.colClass[j] == CLASS_BINARY) continue;
        SET_STRING_ELT(names, s++, makeNameOrder3(d.colNames, nameLen, i, j, k));
      }
    }
  fill3_impl(d.x, px2, d.n, d.p, d.colClass, REAL(result));

  SEXP dimnames = PROTECT(Rf_allocVector(VECSXP, 2));
  SET_VECTOR_ELT(dimnames, 1, names);
  Rf_setAttrib(result, R_DimNamesSymbol, dimnames);
  UNPROTECT(3);
  return result;
}
