// The dense term kernel: the columns of a term table (see rule_tables.cpp)
// built on the rows of a double matrix. Order 1 copies column i, order 2 is
// x[, i] * x[, j], order 3 is (x[, i] * x[, j]) * x[, k], so every element is
// bit-identical to the same column of the full expansion. An order-3 term
// whose pair (i, j) is an earlier column of the same result reads it back
// from there, one multiply per element, as the full expansion does.
#include <climits>

#include "host.h"
#include "runtime_parallel.h"
#include "rule.h"

namespace {

// Above this many input columns the pair map (p * p ints) is not kept and
// order-3 terms multiply all three factors.
const int kMaxPairMapColumns = 2048;

// Terms per block of the constant-column scan, between interrupt checks.
const R_xlen_t kScanBlockElements = (R_xlen_t)1 << 24;

// The result column of each pair (i, j) among the order-2 terms, at
// (i - 1) * p + j - 1 (-1 where there is none), for the order-3 terms to
// read back; null where there are no order-3 terms or too many columns.
const int *pairColumns(const tessary::Design &d, const tessary::Terms &t) {
  bool triples = false;
  for (int s = 0; s < t.T && !triples; ++s) triples = t.k[s] != NA_INTEGER;
  if (!triples || d.p > kMaxPairMapColumns) return nullptr;
  const R_xlen_t cells = (R_xlen_t)d.p * d.p;
  int *pairAt = (int *)R_alloc(cells, sizeof(int));
  for (R_xlen_t c = 0; c < cells; ++c) pairAt[c] = -1;
  for (int s = 0; s < t.T; ++s) {
    if (t.j[s] == NA_INTEGER || t.k[s] != NA_INTEGER) continue;
    const R_xlen_t at = (R_xlen_t)(t.i[s] - 1) * d.p + (t.j[s] - 1);
    if (pairAt[at] < 0) pairAt[at] = s;
  }
  return pairAt;
}

}  // namespace


// The columns of a term table, built on the rows of x: a double matrix of
// nrow(x) x length(terms), with dimnames (rowNames, names) and, if
// `withOrder`, an integer attribute "order". (Attributes are set here, not
// by the caller: changing a result in R after it came back through a
// condition handler copies it.)
TESSARY_EXPORT SEXP expandTerms(SEXP x, SEXP ti, SEXP tj, SEXP tk, SEXP names,
                                SEXP rowNames, SEXP threads, SEXP withOrder) {
  tessary::Design d;
  tessary::readDesign(x, &d);
  tessary::Terms t;
  tessary::readTerms(ti, tj, tk, d.p, &t);
  const int nth = tessary::threadLimit(tessary::readThreads(threads));
  const bool order = tessary::readFlag(withOrder, "withOrder");
  tessary::givenNames(names, t.T);
  if (rowNames != R_NilValue &&
      (TYPEOF(rowNames) != STRSXP || XLENGTH(rowNames) != d.n))
    Rf_error("'rowNames' must be a character vector of one name per row");

  SEXP result = PROTECT(Rf_allocMatrix(REALSXP, d.n, t.T));
  SEXP orders = PROTECT(Rf_allocVector(INTSXP, t.T));
  double *out = REAL(result);
  int *po = INTEGER(orders);
  for (int s = 0; s < t.T; ++s)
    po[s] = t.j[s] == NA_INTEGER ? 1 : t.k[s] == NA_INTEGER ? 2 : 3;
  const int *pairAt = pairColumns(d, t);
  tessary::fillTerms(d, t, pairAt, nullptr, nullptr, out, nth);

  if (names != R_NilValue || rowNames != R_NilValue) {
    SEXP dimnames = PROTECT(Rf_allocVector(VECSXP, 2));
    SET_VECTOR_ELT(dimnames, 0, rowNames);
    SET_VECTOR_ELT(dimnames, 1, names);
    Rf_setAttrib(result, R_DimNamesSymbol, dimnames);
    UNPROTECT(1);
  }
  if (order) Rf_setAttrib(result, Rf_install("order"), orders);
  UNPROTECT(2);
  return result;
}

// Which columns of a term table are constant on the rows of x (one distinct
// value under ==, every NaN a value of its own; no or one row: constant),
// found without building them: each term's products are formed row by row
// and compared with its first, stopping at the first that differs.
TESSARY_EXPORT SEXP constantTerms(SEXP x, SEXP ti, SEXP tj, SEXP tk,
                                  SEXP threads) {
  tessary::Design d;
  tessary::readDesign(x, &d);
  tessary::Terms t;
  tessary::readTerms(ti, tj, tk, d.p, &t);
  const int nth = tessary::threadLimit(tessary::readThreads(threads));
  SEXP out = PROTECT(Rf_allocVector(LGLSXP, t.T));
  int *res = LOGICAL(out);
  const R_xlen_t n = d.n;
  const double *px = d.x;
  const int *ai = t.i, *aj = t.j, *ak = t.k;
  R_xlen_t block = n > 0 ? kScanBlockElements / n : t.T;
  if (block < 1) block = 1;
  tessary::parallelRounds(t.T, block, nth, 16, [&](R_xlen_t s, int) {
    const double *a = px + n * (ai[s] - 1);
    const double *b = aj[s] == NA_INTEGER ? nullptr : px + n * (aj[s] - 1);
    const double *c = ak[s] == NA_INTEGER ? nullptr : px + n * (ak[s] - 1);
    int constant = 1;
    if (n > 1) {
      const double first = c ? (a[0] * b[0]) * c[0] : b ? a[0] * b[0] : a[0];
      for (R_xlen_t r = 1; r < n; ++r) {
        const double v = c ? (a[r] * b[r]) * c[r] : b ? a[r] * b[r] : a[r];
        if (!(v == first)) { constant = 0; break; }
      }
    }
    res[s] = constant;
  });
  UNPROTECT(1);
  return out;
}

// The columns of a term table as a list of double vectors: views of one
// block (see fill_views.cpp), filled as expandTerms fills its matrix.
TESSARY_EXPORT SEXP expandTermsList(SEXP x, SEXP ti, SEXP tj, SEXP tk, SEXP threads) {
  tessary::Design d;
  tessary::readDesign(x, &d);
  tessary::Terms t;
  tessary::readTerms(ti, tj, tk, d.p, &t);
  const int nth = tessary::threadLimit(tessary::readThreads(threads));
  const int *pairAt = pairColumns(d, t);
  double *out = nullptr;
  SEXP block = PROTECT(tessary::columnBlock(d.n, t.T, &out));
  tessary::fillTerms(d, t, pairAt, nullptr, nullptr, out, nth);
  SEXP cols = tessary::blockColumns(block, d.n, t.T);
  UNPROTECT(1);
  return cols;
}
