// Sparse (dgCMatrix) column classes and expansions. A column's implicit
// zeros count as a value. Each product column is a merge of two sorted
// row-index lists: the rows both store, plus the rows where a stored Inf,
// -Inf or NaN meets an implicit zero, which give what the dense product
// gives there (x * 0 is NaN for such an x). Non-zeros are counted first,
// the result allocated once, then filled; both passes run in parallel over
// result columns with no R API call inside.
#include <climits>
#include <cmath>

#ifdef _OPENMP
#include <omp.h>
#endif

#include "host.h"

namespace {

using tessary::CLASS_BINARY;

struct Sparse {  // a checked dgCMatrix, as raw arrays
  int n, p;
  const int *i, *colp;
  const double *x;
  SEXP colNames;
};

SEXP slot(SEXP obj, const char *name) {
  return R_do_slot(obj, Rf_install(name));
}

// Checks a dgCMatrix's slots fully: a merge reads them without bounds.
void readSparse(SEXP m, const char *arg, Sparse *s) {
  if (!IS_S4_OBJECT(m) || !R_has_slot(m, Rf_install("i")) ||
      !R_has_slot(m, Rf_install("p")) || !R_has_slot(m, Rf_install("x")) ||
      !R_has_slot(m, Rf_install("Dim")))
    Rf_error("'%s' must be a dgCMatrix", arg);
  SEXP dim = slot(m, "Dim"), iv = slot(m, "i"), pv = slot(m, "p"),
       xv = slot(m, "x");
  if (TYPEOF(dim) != INTSXP || XLENGTH(dim) != 2 || TYPEOF(iv) != INTSXP ||
      TYPEOF(pv) != INTSXP || TYPEOF(xv) != REALSXP)
    Rf_error("'%s' must be a dgCMatrix", arg);
  const int n = INTEGER(dim)[0], p = INTEGER(dim)[1];
  if (n == NA_INTEGER || n < 0 || p == NA_INTEGER || p < 0)
    Rf_error("'%s' has an invalid 'Dim' slot", arg);
  if (XLENGTH(pv) != (R_xlen_t)p + 1)
    Rf_error("'%s' has a 'p' slot of the wrong length", arg);
  const int *cp = INTEGER(pv), *ri = INTEGER(iv);
  if (cp[0] != 0 || XLENGTH(iv) != XLENGTH(xv) || cp[p] != XLENGTH(iv))
    Rf_error("'%s' has inconsistent 'p', 'i' and 'x' slots", arg);
  for (int c = 0; c < p; ++c) {
    if (cp[c + 1] < cp[c])
      Rf_error("'%s' has a decreasing 'p' slot", arg);
    for (int k = cp[c]; k < cp[c + 1]; ++k)
      if (ri[k] < 0 || ri[k] >= n || (k > cp[c] && ri[k] <= ri[k - 1]))
        Rf_error("'%s' has row indices out of range or out of order", arg);
  }
  s->n = n;
  s->p = p;
  s->i = ri;
  s->colp = cp;
  s->x = REAL(xv);
  s->colNames = R_NilValue;
}

void readSparseNames(SEXP m, Sparse *s) {
  if (s->p == 0) return;
  SEXP dn = slot(m, "Dimnames");
  SEXP names = TYPEOF(dn) == VECSXP && XLENGTH(dn) >= 2 ? VECTOR_ELT(dn, 1)
                                                         : R_NilValue;
  if (TYPEOF(names) != STRSXP || XLENGTH(names) < s->p)
    Rf_error("'x' must have column names");
  s->colNames = names;
}

// The class of a column from its stored values and, when it has any, one
// implicit zero: distinct values under ==, every NaN a value of its own.
int classifySparseColumn(const double *v, int stored, int n) {
  if (n <= 1) return tessary::CLASS_CONSTANT;
  int distinct = 0;
  double first = 0, second = 0;
  for (int k = 0; k <= stored; ++k) {
    double val;
    if (k < stored) val = v[k];
    else if (stored < n) val = 0.0;
    else break;
    if (distinct == 0) {
      first = val;
      distinct = 1;
    } else if (distinct == 1) {
      if (!(val == first)) {
        second = val;
        distinct = 2;
      }
    } else if (!(val == first) && !(val == second)) {
      return tessary::CLASS_MULTI;
    }
  }
  return distinct == 2 ? tessary::CLASS_BINARY : tessary::CLASS_CONSTANT;
}

// One product column: a (left factor) times b. With out == nullptr only
// counts; otherwise writes rows and values and returns the count.
struct Col {
  const int *i;
  const double *x;
  int len;
};

inline int mergeProduct(Col a, Col b, int *rows, double *vals) {
  int ka = 0, kb = 0, m = 0;
  const bool write = rows != nullptr;
  while (ka < a.len && kb < b.len) {
    const int ra = a.i[ka], rb = b.i[kb];
    if (ra == rb) {
      if (write) { rows[m] = ra; vals[m] = a.x[ka] * b.x[kb]; }
      ++m; ++ka; ++kb;
    } else if (ra < rb) {
      if (!std::isfinite(a.x[ka])) {
        if (write) { rows[m] = ra; vals[m] = a.x[ka] * 0.0; }
        ++m;
      }
      ++ka;
    } else {
      if (!std::isfinite(b.x[kb])) {
        if (write) { rows[m] = rb; vals[m] = 0.0 * b.x[kb]; }
        ++m;
      }
      ++kb;
    }
  }
  // Tails: one side has no more stored rows, so the other meets zeros.
  // Row order is kept since each tail is sorted and lies past the other.
  for (; ka < a.len; ++ka)
    if (!std::isfinite(a.x[ka])) {
      if (write) { rows[m] = a.i[ka]; vals[m] = a.x[ka] * 0.0; }
      ++m;
    }
  for (; kb < b.len; ++kb)
    if (!std::isfinite(b.x[kb])) {
      if (write) { rows[m] = b.i[kb]; vals[m] = 0.0 * b.x[kb]; }
      ++m;
    }
  return m;
}

inline Col column(const Sparse &s, int c) {
  return Col{s.i + s.colp[c], s.x + s.colp[c], s.colp[c + 1] - s.colp[c]};
}

// The result columns come as a list of (left, right) factor columns: left
// from `lhs`, right from `rhs`.
struct Plan {
  const Sparse *lhs, *rhs;
  const int *left, *right;
  int T;
};

// Counts the non-zeros of every result column into colp[1..T], then sums
// them; a total a dgCMatrix cannot index is refused.
void countPass(const Plan &pl, int *colp, int threads) {
  const R_xlen_t block = 4096;
  for (R_xlen_t b0 = 0; b0 < pl.T; b0 += block) {
    const R_xlen_t b1 = b0 + block < pl.T ? b0 + block : pl.T;
#ifdef _OPENMP
#pragma omp parallel for num_threads(threads) schedule(dynamic, 64)
#endif
    for (R_xlen_t c = b0; c < b1; ++c)
      colp[c + 1] = mergeProduct(column(*pl.lhs, pl.left[c]),
                                 column(*pl.rhs, pl.right[c]), nullptr, nullptr);
    R_CheckUserInterrupt();
  }
  (void)threads;
}

void fillPass(const Plan &pl, const int *colp, int *rows, double *vals,
              int threads) {
  const R_xlen_t block = 4096;
  for (R_xlen_t b0 = 0; b0 < pl.T; b0 += block) {
    const R_xlen_t b1 = b0 + block < pl.T ? b0 + block : pl.T;
#ifdef _OPENMP
#pragma omp parallel for num_threads(threads) schedule(dynamic, 64)
#endif
    for (R_xlen_t c = b0; c < b1; ++c)
      mergeProduct(column(*pl.lhs, pl.left[c]), column(*pl.rhs, pl.right[c]),
                   rows + colp[c], vals + colp[c]);
    R_CheckUserInterrupt();
  }
  (void)threads;
}

// Builds the dgCMatrix for a plan; `names` is the protected name vector.
SEXP buildSparse(const Plan &pl, int n, SEXP names, int threads) {
  SEXP colp = PROTECT(Rf_allocVector(INTSXP, (R_xlen_t)pl.T + 1));
  int *cp = INTEGER(colp);
  cp[0] = 0;
  countPass(pl, cp, threads);
  R_xlen_t total = 0;
  for (R_xlen_t c = 1; c <= pl.T; ++c) {
    total += cp[c];
    if (total > INT_MAX)
      Rf_error("the sparse expansion would have more than %d non-zeros, more "
               "than a dgCMatrix can hold",
               INT_MAX);
    cp[c] = (int)total;
  }
  SEXP rows = PROTECT(Rf_allocVector(INTSXP, total));
  SEXP vals = PROTECT(Rf_allocVector(REALSXP, total));
  fillPass(pl, cp, INTEGER(rows), REAL(vals), threads);

  SEXP cls = PROTECT(R_do_MAKE_CLASS("dgCMatrix"));
  SEXP ans = PROTECT(R_do_new_object(cls));
  SEXP dim = PROTECT(Rf_allocVector(INTSXP, 2));
  INTEGER(dim)[0] = n;
  INTEGER(dim)[1] = pl.T;
  SEXP dimnames = PROTECT(Rf_allocVector(VECSXP, 2));
  if (pl.T > 0) SET_VECTOR_ELT(dimnames, 1, names);
  R_do_slot_assign(ans, Rf_install("i"), rows);
  R_do_slot_assign(ans, Rf_install("p"), colp);
  R_do_slot_assign(ans, Rf_install("x"), vals);
  R_do_slot_assign(ans, Rf_install("Dim"), dim);
  R_do_slot_assign(ans, Rf_install("Dimnames"), dimnames);
  UNPROTECT(7);
  return ans;
}

// Counts and classes, checked as for the dense expanders.
void readSplit(SEXP colClass, SEXP p2s, SEXP p3s, int p, int *p2, int *p3,
               const int **cls) {
  *p2 = tessary::readCount(p2s, "p2");
  *p3 = tessary::readCount(p3s, "p3");
  tessary::checkSplit(*p2, *p3, p);
  tessary::Design d;
  d.p = p;
  tessary::readClasses(colClass, *p2, &d);
  *cls = d.colClass;
}

}  // namespace

TESSARY_EXPORT SEXP checkColsBinarySparse(SEXP x) {
  Sparse s;
  readSparse(x, "x", &s);
  SEXP out = PROTECT(Rf_allocVector(INTSXP, s.p));
  int *o = INTEGER(out);
  for (int c = 0; c < s.p; ++c)
    o[c] = classifySparseColumn(s.x + s.colp[c], s.colp[c + 1] - s.colp[c], s.n);
  UNPROTECT(1);
  return out;
}

TESSARY_EXPORT SEXP expandSparseOrder2(SEXP x, SEXP colClass, SEXP p2s,
                                       SEXP p3s, SEXP threads) {
  Sparse s;
  readSparse(x, "x", &s);
  int p2, p3;
  const int *cls;
  readSplit(colClass, p2s, p3s, s.p, &p2, &p3, &cls);
  readSparseNames(x, &s);
  const int nth = tessary::threadLimit(tessary::readThreads(threads));
  const int T = tessary::resultColumns(tessary::termCount2(p2, p3), "second-order");
  const int *nameLen = tessary::nameLengths(s.colNames, s.p);

  int *left = (int *)R_alloc(T > 0 ? T : 1, sizeof(int));
  int *right = (int *)R_alloc(T > 0 ? T : 1, sizeof(int));
  SEXP names = PROTECT(Rf_allocVector(STRSXP, T));
  int t = 0;
  for (int i = 0; i < s.p; ++i)
    for (int j = i; j < s.p; ++j) {
      if (j == i && cls[i] == CLASS_BINARY) continue;
      SET_STRING_ELT(names, t, makeNameOrder2(s.colNames, nameLen, i, j));
      left[t] = i;
      right[t++] = j;
    }
  const Plan pl{&s, &s, left, right, T};
  SEXP ans = buildSparse(pl, s.n, names, nth);
  UNPROTECT(1);
  return ans;
}

TESSARY_EXPORT SEXP expandSparseOrder3(SEXP x, SEXP x2, SEXP colClass,
                                       SEXP p2s, SEXP p3s, SEXP threads) {
  Sparse s, s2;
  readSparse(x, "x", &s);
  int p2, p3;
  const int *cls;
  readSplit(colClass, p2s, p3s, s.p, &p2, &p3, &cls);
  readSparseNames(x, &s);
  const int nth = tessary::threadLimit(tessary::readThreads(threads));
  const int T = tessary::resultColumns(tessary::termCount3(p2, p3), "third-order");
  readSparse(x2, "x2", &s2);
  const R_xlen_t T2 = tessary::termCount2(p2, p3);
  if (s2.n != s.n || s2.p != T2)
    Rf_error("'x2' must be the second-order expansion of 'x': %d rows and "
             "%.0f columns",
             s.n, (double)T2);
  const int *nameLen = tessary::nameLengths(s.colNames, s.p);

  int *left = (int *)R_alloc(T > 0 ? T : 1, sizeof(int));
  int *right = (int *)R_alloc(T > 0 ? T : 1, sizeof(int));
  SEXP names = PROTECT(Rf_allocVector(STRSXP, T));
  int t = 0, q = 0;
  for (int i = 0; i < s.p; ++i)
    for (int j = i; j < s.p; ++j) {
      if (j == i && cls[i] == CLASS_BINARY) continue;
      for (int k = j; k < s.p; ++k) {
        if (k == j && cls[j] == CLASS_BINARY) continue;
        SET_STRING_ELT(names, t, makeNameOrder3(s.colNames, nameLen, i, j, k));
        left[t] = q;
        right[t++] = k;
      }
      ++q;
    }
  const Plan pl{&s2, &s, left, right, T};
  SEXP ans = buildSparse(pl, s.n, names, nth);
  UNPROTECT(1);
  return ans;
}
