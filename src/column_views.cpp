// The columns of a matrix as separate double vectors that share its storage
// (an ALTREP class): a tibble of thousands of product columns is then one
// allocation, advised to huge pages and filled in parallel, rather than one
// allocation per column. A view reads and writes its own column only; it
// keeps the matrix alive, is duplicated as an ordinary vector, and is
// serialized as one (the class gives no serialized state).
#include "host.h"

#include <R_ext/Altrep.h>
#include <R_ext/Rdynload.h>

namespace {

R_altrep_class_t viewClass;
bool classMade = false;

// data1: the matrix; data2: an integer vector (column, rows).
R_xlen_t length(SEXP x) { return INTEGER(R_altrep_data2(x))[1]; }

void *dataptr(SEXP x, Rboolean) {
  const int *at = INTEGER(R_altrep_data2(x));
  return REAL(R_altrep_data1(x)) + (R_xlen_t)at[0] * at[1];
}

const void *dataptrOrNull(SEXP x) { return dataptr(x, FALSE); }

Rboolean inspect(SEXP x, int, int, int, void (*)(SEXP, int, int, int)) {
  Rprintf(" tessary column %d of a %d-row matrix\n", INTEGER(R_altrep_data2(x))[0] + 1,
          INTEGER(R_altrep_data2(x))[1]);
  return TRUE;
}

void makeClass() {
  if (classMade) return;
  viewClass = R_make_altreal_class("tessary_column", "tessary", R_getDllInfo("tessary"));
  R_set_altrep_Length_method(viewClass, length);
  R_set_altrep_Inspect_method(viewClass, inspect);
  R_set_altvec_Dataptr_method(viewClass, dataptr);
  R_set_altvec_Dataptr_or_null_method(viewClass, dataptrOrNull);
  classMade = true;
}

}  // namespace

// The columns of a double matrix as a list of views of it.
TESSARY_EXPORT SEXP matrixColumns(SEXP m) {
  tessary::Design d;
  tessary::readDesign(m, &d);
  makeClass();
  SEXP out = PROTECT(Rf_allocVector(VECSXP, d.p));
  for (int c = 0; c < d.p; ++c) {
    SEXP at = PROTECT(Rf_allocVector(INTSXP, 2));
    INTEGER(at)[0] = c;
    INTEGER(at)[1] = d.n;
    SET_VECTOR_ELT(out, c, R_new_altrep(viewClass, m, at));
    UNPROTECT(1);
  }
  UNPROTECT(1);
  return out;
}
