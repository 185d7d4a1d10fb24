// Designs as term tables. A term is one output column with one, two or three
// factors, given as 1-based input column indices (i, j, k), j and k NA when
// the term has fewer factors; designTerms() makes the table of a design from
// the term rule, termNames() its names.
#include <climits>

#include "host.h"
#include "rule.h"

using tessary::CLASS_BINARY;

namespace tessary {

void readTerms(SEXP ti, SEXP tj, SEXP tk, int p, Terms *t) {
  if (TYPEOF(ti) != INTSXP || TYPEOF(tj) != INTSXP || TYPEOF(tk) != INTSXP)
    Rf_error("the term table must hold integer column indices");
  const R_xlen_t T = XLENGTH(ti);
  if (XLENGTH(tj) != T || XLENGTH(tk) != T)
    Rf_error("the term table's index columns must have the same length");
  resultColumns(T, "requested");
  const int *a = INTEGER(ti), *b = INTEGER(tj), *c = INTEGER(tk);
  for (R_xlen_t s = 0; s < T; ++s) {
    const bool ok = a[s] != NA_INTEGER && a[s] >= 1 && a[s] <= p &&
                    (b[s] == NA_INTEGER ? c[s] == NA_INTEGER
                                        : b[s] >= 1 && b[s] <= p) &&
                    (c[s] == NA_INTEGER || (c[s] >= 1 && c[s] <= p));
    if (!ok)
      Rf_error("term %.0f of the term table names no valid column of 'x' "
               "(which has %d)",
               (double)s + 1, p);
  }
  t->T = (int)T;
  t->i = a;
  t->j = b;
  t->k = c;
}

}  // namespace tessary

// The term table of a design: main effects (when `main`), then the pairs in
// the order of the second-order expansion, then (order 3) the triples in the
// order of the third-order one. Only columns in `use` take part in
// products; with `with`, only products holding at least one of its columns
// are kept. Binary columns are never squared or cubed; `interactionOnly` leaves
// out every square and cube; columns of one of `groups` are never
// multiplied together.
TESSARY_EXPORT SEXP designTerms(SEXP colClass, SEXP order, SEXP main,
                                SEXP interactionOnly, SEXP use, SEXP with, SEXP groups) {
  if (TYPEOF(colClass) != INTSXP)
    Rf_error("'colClass' must be an integer vector");
  if (XLENGTH(colClass) > INT_MAX)
    Rf_error("'colClass' has more entries than a matrix has columns");
  const int p = (int)XLENGTH(colClass);
  const int ord = tessary::readCount(order, "order");
  if (ord != 2 && ord != 3) Rf_error("'order' must be 2 or 3");
  const bool m = tessary::readFlag(main, "main"), po = tessary::readFlag(interactionOnly, "interaction_only");
  const int *u = tessary::readMask(use, p, "columns"), *w = tessary::readMask(with, p, "with");
  const int *cls = INTEGER(colClass);
  const int *g = tessary::readGroups(groups, p);
  // Counted first: a design wider than a matrix is refused before any
  // allocation.
  R_xlen_t T = 0;
  if (!u && !w && !g) {
    // the full counts have closed forms; enumerating past 2^31 terms to find
    // out would take a while
    R_xlen_t p2 = 0;
    for (int c = 0; c < p; ++c) p2 += po || cls[c] == CLASS_BINARY;
    tessary::resultColumns(tessary::termCount2(p2, p - p2), "second-order");
    if (ord == 3)
      tessary::resultColumns(tessary::termCount3(p2, p - p2), "third-order");
  }
  const tessary::TermRule rule{p, cls, u, w, po, false, g};
  tessary::enumerate(rule, ord, m, [&](int, int, int) {
    if (++T > INT_MAX) tessary::resultColumns(T, "design's");
  });
  SEXP out = PROTECT(Rf_allocVector(VECSXP, 3));
  SEXP vi = PROTECT(Rf_allocVector(INTSXP, T));
  SEXP vj = PROTECT(Rf_allocVector(INTSXP, T));
  SEXP vk = PROTECT(Rf_allocVector(INTSXP, T));
  int *a = INTEGER(vi), *b = INTEGER(vj), *c = INTEGER(vk);
  R_xlen_t s = 0;
  tessary::enumerate(rule, ord, m, [&](int i, int j, int k) {
    a[s] = i + 1;
    b[s] = j < 0 ? NA_INTEGER : j + 1;
    c[s] = k < 0 ? NA_INTEGER : k + 1;
    ++s;
  });
  SET_VECTOR_ELT(out, 0, vi);
  SET_VECTOR_ELT(out, 1, vj);
  SET_VECTOR_ELT(out, 2, vk);
  UNPROTECT(4);
  return out;
}

namespace tessary {

int readNameTable(SEXP colNames, SEXP ti, SEXP tj, SEXP tk, Terms *t) {
  if (TYPEOF(colNames) != STRSXP) Rf_error("'colNames' must be a character vector");
  if (XLENGTH(colNames) > INT_MAX) Rf_error("too many column names");
  const int p = (int)XLENGTH(colNames);
  readTerms(ti, tj, tk, p, t);
  return p;
}

SEXP termName(SEXP colNames, const int *nameLen, int i, int j, int k) {
  if (j == NA_INTEGER) return STRING_ELT(colNames, i - 1);
  if (k == NA_INTEGER) return makeNameOrder2(colNames, nameLen, i - 1, j - 1);
  return makeNameOrder3(colNames, nameLen, i - 1, j - 1, k - 1);
}

}  // namespace tessary

// The names of a term table's columns: an input name for order 1, the name
// builders' forms for orders 2 and 3.
TESSARY_EXPORT SEXP termNames(SEXP colNames, SEXP ti, SEXP tj, SEXP tk) {
  tessary::Terms t;
  const int p = tessary::readNameTable(colNames, ti, tj, tk, &t);
  const int *nameLen = tessary::nameLengths(colNames, p);
  SEXP names = PROTECT(Rf_allocVector(STRSXP, t.T));
  for (int s = 0; s < t.T; ++s) {
    SET_STRING_ELT(names, s, tessary::termName(colNames, nameLen, t.i[s], t.j[s], t.k[s]));
    if ((s & 0xFFFF) == 0xFFFF) R_CheckUserInterrupt();
  }
  UNPROTECT(1);
  return names;
}

