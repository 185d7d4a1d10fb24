// Centred rows: a copy of a double matrix with some of its columns less
// their centres, as a design of centred inputs reads new rows. One copy of
// the rows and nothing else, where R's arithmetic on column subsets makes
// four.
#include "host.h"

// x with column cols[j] (1-based) less center[j]; each is read from x, so
// a column named twice takes its last centre, as R's x[, cols] <- does.
TESSARY_EXPORT SEXP centerColumns(SEXP x, SEXP cols, SEXP center) {
  tessary::Design d;
  tessary::readDesign(x, &d);
  if (TYPEOF(cols) != INTSXP) Rf_error("'cols' must be an integer vector");
  const R_xlen_t m = XLENGTH(cols);
  if (TYPEOF(center) != REALSXP || XLENGTH(center) != m)
    Rf_error("'center' must be a double vector of one centre per column of 'cols'");
  const int *cv = INTEGER(cols);
  for (R_xlen_t j = 0; j < m; ++j)
    if (cv[j] == NA_INTEGER || cv[j] < 1 || cv[j] > d.p)
      Rf_error("'cols' must hold column numbers of 'x'");
  SEXP out = PROTECT(Rf_duplicate(x));
  double *o = REAL(out);
  const double *c = REAL(center), *xv = d.x;
  const R_xlen_t n = d.n;
  for (R_xlen_t j = 0; j < m; ++j) {
    const R_xlen_t at = n * (cv[j] - 1);
    const double s = c[j];
    for (R_xlen_t r = 0; r < n; ++r) o[at + r] = xv[at + r] - s;
  }
  UNPROTECT(1);
  return out;
}
