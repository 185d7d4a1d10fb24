// Term counts of the expansions, exact in 64 bits, and the one place that
// decides whether a count can be an R matrix's column count.
#include <climits>

#include "host.h"

namespace tessary {

int resultColumns(R_xlen_t count, const char *what) {
  if (count == R_XLEN_T_MAX)
    Rf_error("the %s expansion would have far more than the %d columns an R "
             "matrix can hold",
             what, INT_MAX);
  if (count > INT_MAX)
    Rf_error("the %s expansion would have %.0f columns, more than the %d an R "
             "matrix can hold",
             what, (double)count, INT_MAX);
  return (int)count;
}

// Pairs i <= j, less the squares of the binary columns. p2, p3 < 2^31, so
// every product stays below 2^63.
R_xlen_t termCount2(R_xlen_t p2, R_xlen_t p3) {
  return p2 * p3 + p2 * (p2 - 1) / 2 + p3 * (p3 + 1) / 2;
}

// Triples i <= j <= k with no binary column twice. Above 2^20 columns the
// count is far past INT_MAX (and the cubes would leave 64 bits), so it is
// reported as such without being formed.
R_xlen_t termCount3(R_xlen_t p2, R_xlen_t p3) {
  const R_xlen_t limit = (R_xlen_t)1 << 20;
  if (p2 + p3 > limit) return R_XLEN_T_MAX;
  return p2 * (p2 - 1) * (p2 - 2) / 6 + p3 * (p3 + 1) * (p3 + 2) / 6 +
         p2 * (p2 - 1) / 2 * p3 + p3 * (p3 + 1) / 2 * p2;
}

}  // namespace tessary

// term_count(): the column count an expansion would have, from the classes
// alone, through the same code the expanders use; nothing is allocated but
// the answer.
TESSARY_EXPORT SEXP termCount(SEXP colClass, SEXP order) {
  if (TYPEOF(colClass) != INTSXP)
    Rf_error("'colClass' must be an integer vector, not of type '%s'",
             Rf_type2char(TYPEOF(colClass)));
  const int ord = tessary::readCount(order, "order");
  if (ord != 2 && ord != 3) Rf_error("'order' must be 2 or 3");
  const R_xlen_t p = XLENGTH(colClass);
  if (p > INT_MAX) Rf_error("'colClass' has more entries than a matrix has columns");
  const int *cls = INTEGER(colClass);
  R_xlen_t p2 = 0;
  for (R_xlen_t c = 0; c < p; ++c) p2 += cls[c] == tessary::CLASS_BINARY;
  const R_xlen_t T = ord == 2 ? tessary::termCount2(p2, p - p2)
                              : tessary::termCount3(p2, p - p2);
  tessary::resultColumns(T, ord == 2 ? "second-order" : "third-order");
  return Rf_ScalarReal((double)T);
}
