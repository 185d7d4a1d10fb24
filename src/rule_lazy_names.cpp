// Term names that cost nothing until read: a character vector (an ALTREP
// string class) that holds the term table and the input names, makes each
// name on its first access and keeps it. Asked for its data pointer, it
// makes them all; it is saved by saveRDS() as the plain vector it stands
// for. Names are the name builders' own, so a lazy vector is identical()
// to the eager one.
#include "host.h"

#include <R_ext/Altrep.h>
#include <R_ext/Rdynload.h>

namespace {

R_altrep_class_t namesClass;
bool classMade = false;

// data1: list(colNames, nameLen, i, j, k) until every name is made, then
// NULL. data2: the names made so far (NA_STRING where not yet), or NULL.
enum { kNames, kLen, kI, kJ, kK };

SEXP cache(SEXP x) {
  SEXP c = R_altrep_data2(x);
  if (c != R_NilValue) return c;
  const R_xlen_t T = XLENGTH(VECTOR_ELT(R_altrep_data1(x), kI));
  c = PROTECT(Rf_allocVector(STRSXP, T));
  for (R_xlen_t s = 0; s < T; ++s) SET_STRING_ELT(c, s, NA_STRING);
  R_set_altrep_data2(x, c);
  UNPROTECT(1);
  return c;
}

SEXP make(SEXP table, R_xlen_t s) {
  SEXP names = VECTOR_ELT(table, kNames);
  const int *len = INTEGER(VECTOR_ELT(table, kLen));
  return tessary::termName(names, len, INTEGER(VECTOR_ELT(table, kI))[s],
                           INTEGER(VECTOR_ELT(table, kJ))[s],
                           INTEGER(VECTOR_ELT(table, kK))[s]);
}

SEXP element(SEXP x, R_xlen_t s) {
  SEXP table = R_altrep_data1(x);
  if (table == R_NilValue) return STRING_ELT(R_altrep_data2(x), s);
  SEXP c = cache(x);
  SEXP v = STRING_ELT(c, s);
  if (v != NA_STRING) return v;
  v = PROTECT(make(table, s));
  SET_STRING_ELT(c, s, v);
  UNPROTECT(1);
  return v;
}

// Makes every name and drops the term table.
SEXP materialise(SEXP x) {
  SEXP table = R_altrep_data1(x);
  if (table == R_NilValue) return R_altrep_data2(x);
  SEXP c = cache(x);
  const R_xlen_t T = XLENGTH(c);
  for (R_xlen_t s = 0; s < T; ++s) {
    if (STRING_ELT(c, s) != NA_STRING) continue;
    SET_STRING_ELT(c, s, make(table, s));
    if ((s & 0xFFFF) == 0xFFFF) R_CheckUserInterrupt();
  }
  R_set_altrep_data1(x, R_NilValue);
  return c;
}

R_xlen_t length(SEXP x) {
  SEXP table = R_altrep_data1(x);
  return table == R_NilValue ? XLENGTH(R_altrep_data2(x))
                             : XLENGTH(VECTOR_ELT(table, kI));
}

void *dataptr(SEXP x, Rboolean) { return DATAPTR(materialise(x)); }

const void *dataptrOrNull(SEXP x) {
  return R_altrep_data1(x) == R_NilValue ? DATAPTR(R_altrep_data2(x)) : nullptr;
}

void setElt(SEXP x, R_xlen_t s, SEXP v) {
  SET_STRING_ELT(materialise(x), s, v);
}

int noNA(SEXP) { return 1; }  // term names are never NA

Rboolean inspect(SEXP x, int, int, int, void (*)(SEXP, int, int, int)) {
  Rprintf(" tessary term names (%s)\n",
          R_altrep_data1(x) == R_NilValue ? "all made" : "made on access");
  return TRUE;
}

void makeClass() {
  if (classMade) return;
  namesClass = R_make_altstring_class("tessary_names", "tessary",
                                      R_getDllInfo("tessary"));
  R_set_altrep_Length_method(namesClass, length);
  R_set_altrep_Inspect_method(namesClass, inspect);
  R_set_altvec_Dataptr_method(namesClass, dataptr);
  R_set_altvec_Dataptr_or_null_method(namesClass, dataptrOrNull);
  R_set_altstring_Elt_method(namesClass, element);
  R_set_altstring_Set_elt_method(namesClass, setElt);
  R_set_altstring_No_NA_method(namesClass, noNA);
  classMade = true;
}

}  // namespace

// The names of a term table (as termNames() gives them), made on access.
TESSARY_EXPORT SEXP lazyTermNames(SEXP colNames, SEXP ti, SEXP tj, SEXP tk) {
  tessary::Terms t;
  const int p = tessary::readNameTable(colNames, ti, tj, tk, &t);
  makeClass();
  SEXP table = PROTECT(Rf_allocVector(VECSXP, 5));
  SEXP names = Rf_allocVector(STRSXP, p);
  SET_VECTOR_ELT(table, kNames, names);
  for (int c = 0; c < p; ++c) SET_STRING_ELT(names, c, STRING_ELT(colNames, c));
  SEXP len = Rf_allocVector(INTSXP, p);
  SET_VECTOR_ELT(table, kLen, len);
  for (int c = 0; c < p; ++c) INTEGER(len)[c] = LENGTH(STRING_ELT(colNames, c));
  // copies: the caller's vectors may be modified in place later
  SET_VECTOR_ELT(table, kI, Rf_duplicate(ti));
  SET_VECTOR_ELT(table, kJ, Rf_duplicate(tj));
  SET_VECTOR_ELT(table, kK, Rf_duplicate(tk));
  SEXP out = R_new_altrep(namesClass, table, R_NilValue);
  UNPROTECT(1);
  return out;
}

// How many of a lazy name vector's names are made (all of them for any
// other character vector); for tests.
TESSARY_EXPORT SEXP lazyNamesMade(SEXP x) {
  if (TYPEOF(x) != STRSXP) Rf_error("'x' must be a character vector");
  double made = (double)XLENGTH(x);
  if (classMade && R_altrep_inherits(x, namesClass) && R_altrep_data1(x) != R_NilValue) {
    made = 0;
    SEXP c = R_altrep_data2(x);
    if (c != R_NilValue)
      for (R_xlen_t s = 0; s < XLENGTH(c); ++s) made += STRING_ELT(c, s) != NA_STRING;
  }
  return Rf_ScalarReal(made);
}
