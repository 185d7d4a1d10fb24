// Column classes: 1 constant, 2 binary, 3 multi-valued. Values are told
// apart by the ordered IEEE comparison ==, so +0 and -0 are one value and
// every NaN (NA included) is a value of its own.
#include "host.h"

namespace tessary {

int classifyValues(const double *v, R_xlen_t stored, R_xlen_t n) {
  if (n <= 1 || stored == 0) return CLASS_CONSTANT;
  const bool zero = stored < n;  // one implicit zero after the stored values
  const double first = v[0];
  R_xlen_t r = 1;
  while (r < stored && v[r] == first) ++r;
  if (r == stored) return !zero || first == 0.0 ? CLASS_CONSTANT : CLASS_BINARY;
  const double second = v[r];
  for (++r; r < stored; ++r) {
    const double e = v[r];
    if (!(e == first) && !(e == second)) return CLASS_MULTI;
  }
  return !zero || first == 0.0 || second == 0.0 ? CLASS_BINARY : CLASS_MULTI;
}

}  // namespace tessary

namespace {

void classify_impl(const double *x, int n, int p, int *out) {
  for (int j = 0; j < p; ++j) out[j] = tessary::classifyValues(x + (R_xlen_t)n * j, n, n);
}

}  // namespace

extern "C" SEXP checkColsBinary(SEXP x) {
  if (TYPEOF(x) != REALSXP)
    Rf_error("'x' must be a double matrix, not of type '%s'",
             Rf_type2char(TYPEOF(x)));
  SEXP dim = Rf_getAttrib(x, R_DimSymbol);
  if (TYPEOF(dim) != INTSXP || XLENGTH(dim) < 2)
    Rf_error("'x' must be a matrix: its 'dim' attribute must have at least "
             "two elements");
  const int n = INTEGER(dim)[0], p = INTEGER(dim)[1];
  if (n == NA_INTEGER || n < 0 || p == NA_INTEGER || p < 0)
    Rf_error("'x' has an invalid 'dim' attribute");
  // A longer dim (an array) is read as its first n * p elements.
  if ((R_xlen_t)n * p > XLENGTH(x))
    Rf_error("'x' holds %.0f elements, fewer than its 'dim' implies",
             (double)XLENGTH(x));
  const double *px = REAL(x);
  SEXP out = PROTECT(Rf_allocVector(INTSXP, p));
  classify_impl(px, n, p, INTEGER(out));
  UNPROTECT(1);
  return out;
}
