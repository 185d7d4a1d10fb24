// A dgCMatrix's slots as the sparse paths read them: checked in full before
// anything reads them without bounds, a row-major index of the stored
// entries, and new dgCMatrix results.
#include <climits>

#include "host.h"
#include "sparse.h"

namespace tessary {

namespace {

SEXP slot(SEXP obj, const char *name) {
  return R_do_slot(obj, Rf_install(name));
}

}  // namespace

// Checks a dgCMatrix's slots fully before anything reads them without
// bounds: the column pointers first, then the row indices they delimit.
// Other sparse classes have the same slots and mean other things (a
// dsCMatrix stores one triangle), so only a dgCMatrix is taken.
void readSparse(SEXP m, const char *arg, Sparse *s) {
  if (!IS_S4_OBJECT(m) || !Rf_inherits(m, "dgCMatrix") || !R_has_slot(m, Rf_install("i")) ||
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
  const int *cp = INTEGER(pv);
  const R_xlen_t nnz = XLENGTH(iv);
  if (cp[0] != 0 || XLENGTH(xv) != nnz || cp[p] != nnz)
    Rf_error("'%s' has inconsistent 'p', 'i' and 'x' slots", arg);
  for (int c = 0; c < p; ++c)
    if (cp[c + 1] < cp[c] || cp[c + 1] > nnz)
      Rf_error("'%s' has a decreasing 'p' slot", arg);
  // Every cp[c] now lies in [0, nnz]: the row indices can be read.
  const int *ri = INTEGER(iv);
  for (int c = 0; c < p; ++c)
    for (int k = cp[c]; k < cp[c + 1]; ++k)
      if (ri[k] < 0 || ri[k] >= n || (k > cp[c] && ri[k] <= ri[k - 1]))
        Rf_error("'%s' has row indices out of range or out of order", arg);
  s->n = n;
  s->p = p;
  s->i = ri;
  s->colp = cp;
  s->x = REAL(xv);
  s->colNames = R_NilValue;
}

void readSparseNames(SEXP m, Sparse *s) {
  s->colNames = columnNames(slot(m, "Dimnames"), s->p);
}

namespace {

// byRow() where the rows are few against the entries: one counting pass over
// the row indices and one scatter of the entries in column order, with a
// cursor per row. O(n + nnz) time and memory.
Rows byRowCounting(const Sparse &s, SEXP scratch) {
  const int nnz = s.colp[s.p];
  const size_t len = nnz > 0 ? (size_t)nnz : 1;
  // end[r]: where row r starts, then its cursor, and so where it ends
  int *end = (int *)scratchAlloc(scratch, (size_t)s.n + 1, sizeof(int));
  for (R_xlen_t r = 0; r <= s.n; ++r) end[r] = 0;
  for (int k = 0; k < nnz; ++k) ++end[s.i[k] + 1];
  int m = 0;
  for (int r = 0; r < s.n; ++r) {
    m += end[r + 1] > 0;
    end[r + 1] += end[r];
  }
  int *col = (int *)scratchAlloc(scratch, len, sizeof(int));
  double *val = (double *)scratchAlloc(scratch, len, sizeof(double));
  for (int c = 0; c < s.p; ++c)
    for (int k = s.colp[c]; k < s.colp[c + 1]; ++k) {
      const int at = end[s.i[k]]++;
      col[at] = c;
      val[at] = s.x[k];
    }
  int *row = (int *)scratchAlloc(scratch, m > 0 ? m : 1, sizeof(int));
  int *start = (int *)scratchAlloc(scratch, (size_t)m + 1, sizeof(int));
  int at = 0;
  for (int r = 0; r < s.n; ++r) {
    const int from = r > 0 ? end[r - 1] : 0;
    if (end[r] > from) {
      row[at] = r;
      start[at++] = from;
    }
  }
  start[m] = nnz;
  return Rows{m, row, start, col, val};
}

}  // namespace

// Row-major index of the stored entries, within a row in column order, in
// memory of `scratch`. With
// rows not many more than the entries, by counting (above); otherwise the
// entries in column order, then a stable least-significant-digit radix sort
// on the row, 11 bits a pass, as many passes as the largest row index
// needs. O(nnz) time and memory.
Rows byRow(const Sparse &s, SEXP scratch) {
  const int nnz = s.colp[s.p];
  if ((double)s.n <= 4.0 * nnz) return byRowCounting(s, scratch);
  const size_t len = nnz > 0 ? (size_t)nnz : 1;
  int *key = (int *)scratchAlloc(scratch, len, sizeof(int));
  int *col = (int *)scratchAlloc(scratch, len, sizeof(int));
  double *val = (double *)scratchAlloc(scratch, len, sizeof(double));
  for (int c = 0; c < s.p; ++c)
    for (int k = s.colp[c]; k < s.colp[c + 1]; ++k) {
      key[k] = s.i[k];
      col[k] = c;
      val[k] = s.x[k];
    }
  const int bits = 11, buckets = 1 << bits;
  const unsigned maxRow = s.n > 0 ? (unsigned)(s.n - 1) : 0u;
  if (nnz > 1 && maxRow > 0) {
    int *key2 = (int *)scratchAlloc(scratch, len, sizeof(int));
    int *col2 = (int *)scratchAlloc(scratch, len, sizeof(int));
    double *val2 = (double *)scratchAlloc(scratch, len, sizeof(double));
    int *count = (int *)scratchAlloc(scratch, buckets, sizeof(int));
    for (int shift = 0; shift < 32 && (maxRow >> shift) > 0; shift += bits) {
      for (int b = 0; b < buckets; ++b) count[b] = 0;
      for (int k = 0; k < nnz; ++k)
        ++count[((unsigned)key[k] >> shift) & (buckets - 1)];
      int at = 0;
      for (int b = 0; b < buckets; ++b) {
        const int c = count[b];
        count[b] = at;
        at += c;
      }
      for (int k = 0; k < nnz; ++k) {
        const int to = count[((unsigned)key[k] >> shift) & (buckets - 1)]++;
        key2[to] = key[k];
        col2[to] = col[k];
        val2[to] = val[k];
      }
      int *ti = key; key = key2; key2 = ti;
      ti = col; col = col2; col2 = ti;
      double *tv = val; val = val2; val2 = tv;
    }
  }
  int m = 0;
  for (int k = 0; k < nnz; ++k) m += k == 0 || key[k] != key[k - 1];
  int *row = (int *)scratchAlloc(scratch, m > 0 ? m : 1, sizeof(int));
  int *start = (int *)scratchAlloc(scratch, (size_t)m + 1, sizeof(int));
  int at = 0;
  for (int k = 0; k < nnz; ++k)
    if (k == 0 || key[k] != key[k - 1]) {
      row[at] = key[k];
      start[at++] = k;
    }
  start[m] = nnz;
  return Rows{m, row, start, col, val};
}

SEXP newDgCMatrix(int n, int ncol, SEXP colp, SEXP rows, SEXP vals,
                  SEXP names) {
  SEXP cls = PROTECT(R_do_MAKE_CLASS("dgCMatrix"));
  SEXP ans = PROTECT(R_do_new_object(cls));
  SEXP dim = PROTECT(Rf_allocVector(INTSXP, 2));
  INTEGER(dim)[0] = n;
  INTEGER(dim)[1] = ncol;
  SEXP dimnames = PROTECT(Rf_allocVector(VECSXP, 2));
  if (ncol > 0 && names != R_NilValue) SET_VECTOR_ELT(dimnames, 1, names);
  R_do_slot_assign(ans, Rf_install("i"), rows);
  R_do_slot_assign(ans, Rf_install("p"), colp);
  R_do_slot_assign(ans, Rf_install("x"), vals);
  R_do_slot_assign(ans, Rf_install("Dim"), dim);
  R_do_slot_assign(ans, Rf_install("Dimnames"), dimnames);
  UNPROTECT(4);
  return ans;
}

// Turns per-column counts (in colp[1..T]) into offsets; refuses a total
// that a dgCMatrix cannot hold.
R_xlen_t countsToOffsets(int *cp, R_xlen_t T) {
  R_xlen_t total = 0;
  cp[0] = 0;
  for (R_xlen_t c = 1; c <= T; ++c) {
    total += cp[c];
    if (total > INT_MAX)
      Rf_error("the sparse expansion would have more than %d non-zeros, more "
               "than a dgCMatrix can hold",
               INT_MAX);
    cp[c] = (int)total;
  }
  return total;
}

}  // namespace tessary
