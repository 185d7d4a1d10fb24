// Designs as term tables. A term is one output column with one, two or three
// factors, given as 1-based input column indices (i, j, k), j and k NA when
// the term has fewer factors: order 1 copies column i, order 2 is
// x[, i] * x[, j], order 3 is (x[, i] * x[, j]) * x[, k], so every element is
// bit-identical to the same column of the full expansion. An order-3 term
// whose pair (i, j) is an earlier column of the same result reads it back
// from there, one multiply per element, as the full expansion does.
#include <climits>

#include "host.h"
#include "parallel.h"
#include "term_rule.h"

namespace {

using tessary::CLASS_BINARY;

// Above this many input columns the pair map (p * p ints) is not kept and
// order-3 terms multiply all three factors.
const int kMaxPairMapColumns = 2048;

// Terms per block of the constant-column scan, between interrupt checks.
const R_xlen_t kScanBlockElements = (R_xlen_t)1 << 24;

bool readFlag(SEXP v, const char *what) {
  if (TYPEOF(v) != LGLSXP || XLENGTH(v) != 1 || LOGICAL(v)[0] == NA_LOGICAL)
    Rf_error("'%s' must be TRUE or FALSE", what);
  return LOGICAL(v)[0] != 0;
}

// A mask of p input columns, or null for "every column" when `v` is NULL.
const int *readMask(SEXP v, int p, const char *what) {
  if (v == R_NilValue) return nullptr;
  if (TYPEOF(v) != LGLSXP || XLENGTH(v) != p)
    Rf_error("'%s' must be a logical vector of one entry per column", what);
  for (int c = 0; c < p; ++c)
    if (LOGICAL(v)[c] == NA_LOGICAL) Rf_error("'%s' must not hold NA", what);
  return LOGICAL(v);
}

}  // namespace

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
// are kept. Binary columns are never squared or cubed; `pairsOnly` leaves
// out every square and cube.
TESSARY_EXPORT SEXP designTerms(SEXP colClass, SEXP order, SEXP main,
                                SEXP pairsOnly, SEXP use, SEXP with) {
  if (TYPEOF(colClass) != INTSXP)
    Rf_error("'colClass' must be an integer vector");
  if (XLENGTH(colClass) > INT_MAX)
    Rf_error("'colClass' has more entries than a matrix has columns");
  const int p = (int)XLENGTH(colClass);
  const int ord = tessary::readCount(order, "order");
  if (ord != 2 && ord != 3) Rf_error("'order' must be 2 or 3");
  const bool m = readFlag(main, "main"), po = readFlag(pairsOnly, "interaction_only");
  const int *u = readMask(use, p, "columns"), *w = readMask(with, p, "with");
  const int *cls = INTEGER(colClass);
  // Counted first: a design wider than a matrix is refused before any
  // allocation.
  R_xlen_t T = 0;
  if (!u && !w) {
    // the full counts have closed forms; enumerating past 2^31 terms to find
    // out would take a while
    R_xlen_t p2 = 0;
    for (int c = 0; c < p; ++c) p2 += po || cls[c] == CLASS_BINARY;
    tessary::resultColumns(tessary::termCount2(p2, p - p2), "second-order");
    if (ord == 3)
      tessary::resultColumns(tessary::termCount3(p2, p - p2), "third-order");
  }
  const tessary::TermRule rule{p, cls, u, w, po, false};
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
  const bool order = readFlag(withOrder, "withOrder");
  if (names != R_NilValue && (TYPEOF(names) != STRSXP || XLENGTH(names) != t.T))
    Rf_error("'names' must be a character vector of one name per term");
  if (rowNames != R_NilValue &&
      (TYPEOF(rowNames) != STRSXP || XLENGTH(rowNames) != d.n))
    Rf_error("'rowNames' must be a character vector of one name per row");

  // Output column of the pair (i, j) among the order-2 terms, when order-3
  // terms can read it back.
  int *pairAt = nullptr;
  bool triples = false;
  for (int s = 0; s < t.T && !triples; ++s) triples = t.k[s] != NA_INTEGER;
  if (triples && d.p <= kMaxPairMapColumns) {
    const R_xlen_t cells = (R_xlen_t)d.p * d.p;
    pairAt = (int *)R_alloc(cells, sizeof(int));
    for (R_xlen_t c = 0; c < cells; ++c) pairAt[c] = -1;
  }

  SEXP result = PROTECT(Rf_allocMatrix(REALSXP, d.n, t.T));
  SEXP orders = PROTECT(Rf_allocVector(INTSXP, t.T));
  double *out = REAL(result);
  int *po = INTEGER(orders);
  // each term's order, and the first column of each pair the triples may
  // read back
  for (int s = 0; s < t.T; ++s) {
    if (t.j[s] == NA_INTEGER) {
      po[s] = 1;
    } else if (t.k[s] == NA_INTEGER) {
      po[s] = 2;
      const R_xlen_t at = (R_xlen_t)(t.i[s] - 1) * d.p + (t.j[s] - 1);
      if (pairAt && pairAt[at] < 0) pairAt[at] = s;
    } else {
      po[s] = 3;
    }
  }
  tessary::fillTerms(d, t, pairAt, out, nth);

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
    {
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
    }
  });
  UNPROTECT(1);
  return out;
}

// The columns of a term table as a list of double vectors, one per term, for
// callers that hold columns apart (a tibble): each is filled where it lies,
// so nothing is copied after the fill. Order-3 columns are (a * b) * c, the
// value the matrix kernel gives.
TESSARY_EXPORT SEXP expandTermsList(SEXP x, SEXP ti, SEXP tj, SEXP tk, SEXP threads) {
  tessary::Design d;
  tessary::readDesign(x, &d);
  tessary::Terms t;
  tessary::readTerms(ti, tj, tk, d.p, &t);
  const int nth = tessary::threadLimit(tessary::readThreads(threads));
  const R_xlen_t n = d.n;
  const int chunk = n > 0 && ((R_xlen_t)1 << 22) / n < t.T
                        ? (int)(((R_xlen_t)1 << 22) / n > 0 ? ((R_xlen_t)1 << 22) / n : 1)
                        : (t.T > 0 ? t.T : 1);
  const double **left = (const double **)R_alloc(chunk, sizeof(double *));
  const double **right = (const double **)R_alloc(chunk, sizeof(double *));
  const double **third = (const double **)R_alloc(chunk, sizeof(double *));
  double **cols = (double **)R_alloc(chunk, sizeof(double *));
  SEXP out = PROTECT(Rf_allocVector(VECSXP, t.T));
  for (int s0 = 0; s0 < t.T; s0 += chunk) {
    const int s1 = t.T - s0 < chunk ? t.T : s0 + chunk;
    for (int s = s0; s < s1; ++s) {
      SEXP col = Rf_allocVector(REALSXP, n);
      SET_VECTOR_ELT(out, s, col);
      cols[s - s0] = REAL(col);
      left[s - s0] = d.x + n * (t.i[s] - 1);
      right[s - s0] = t.j[s] == NA_INTEGER ? nullptr : d.x + n * (t.j[s] - 1);
      third[s - s0] = t.k[s] == NA_INTEGER ? nullptr : d.x + n * (t.k[s] - 1);
    }
    tessary::fillColumns(left, right, third, s1 - s0, n, cols, nth);
    R_CheckUserInterrupt();
  }
  UNPROTECT(1);
  return out;
}
