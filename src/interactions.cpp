// The whole interaction design in one matrix, allocated once: the columns of
// x (when `main`), the second-order terms, then (order 3) the third-order
// terms, whose pair factors are read from the second-order block of the same
// result. An integer attribute "order" gives each column's order.
#include <cstring>

#include "host.h"

TESSARY_EXPORT SEXP expandInteractions(SEXP x, SEXP colClass, SEXP p2s,
                                       SEXP p3s, SEXP order, SEXP main,
                                       SEXP threads) {
  tessary::Design d;
  int p2, p3;
  tessary::readExpansion(x, colClass, p2s, p3s, &d, &p2, &p3);
  const int ord = tessary::readCount(order, "order");
  if (ord != 2 && ord != 3) Rf_error("'order' must be 2 or 3");
  if (TYPEOF(main) != LGLSXP || XLENGTH(main) != 1 || LOGICAL(main)[0] == NA_LOGICAL)
    Rf_error("'main' must be TRUE or FALSE");
  const int nth = tessary::readThreads(threads);
  const R_xlen_t M = LOGICAL(main)[0] ? d.p : 0;
  const int T2 = tessary::resultColumns(tessary::termCount2(p2, p3), "second-order");
  const int T3 = ord == 3 ? tessary::resultColumns(tessary::termCount3(p2, p3),
                                                   "third-order")
                          : 0;
  const int total = tessary::resultColumns(M + (R_xlen_t)T2 + T3, "whole");
  const int *nameLen = tessary::nameLengths(d.colNames, d.p);
  const R_xlen_t n = d.n;

  SEXP result = PROTECT(Rf_allocMatrix(REALSXP, d.n, total));
  SEXP names = PROTECT(Rf_allocVector(STRSXP, total));
  SEXP orders = PROTECT(Rf_allocVector(INTSXP, total));
  double *out = REAL(result);
  int *po = INTEGER(orders);
  for (R_xlen_t c = 0; c < M; ++c) {
    SET_STRING_ELT(names, c, STRING_ELT(d.colNames, c));
    po[c] = 1;
  }
  if (M > 0 && n > 0) memcpy(out, d.x, sizeof(double) * n * M);
  for (R_xlen_t c = M; c < M + T2; ++c) po[c] = 2;
  for (R_xlen_t c = M + T2; c < total; ++c) po[c] = 3;
  double *x2 = out + n * M;
  tessary::writeOrder2(d, nameLen, names, M, x2, T2, nth);
  if (ord == 3)
    tessary::writeOrder3(d, x2, nameLen, names, M + T2, x2 + n * T2, T3, nth);

  tessary::setTermNames(result, names);
  Rf_setAttrib(result, Rf_install("order"), orders);
  UNPROTECT(3);
  return result;
}
