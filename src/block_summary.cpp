// Column summaries of a block of rows: per column its distinct values under
// == up to three (0 and -0 are one value) and its count of NA or NaN
// entries up to three (each is a value of its own). That is all a column's
// class depends on, and summaries of blocks merge into the summary of the
// rows stacked.
#include <cmath>

#include "host.h"
#include "sparse.h"

namespace {

// Scans one column, stopping once three values are known; with `zero`, an
// implicit 0 comes before the n values; with `fold`, rows whose fold is
// `skip` are passed over.
void summarise(const double *v, R_xlen_t n, double *values, int *nvalues,
               int *nans, bool zero = false, const int *fold = nullptr, int skip = 0) {
  int k = 0, m = 0;
  for (R_xlen_t r = zero ? -1 : 0; r < n && k + m < 3; ++r) {
    if (fold && r >= 0 && fold[r] == skip) continue;
    const double e = r < 0 ? 0.0 : v[r];
    if (std::isnan(e)) {
      ++m;
      continue;
    }
    bool seen = false;
    for (int s = 0; s < k; ++s) seen = seen || values[s] == e;
    if (!seen) values[k++] = e;
  }
  for (int s = k; s < 3; ++s) values[s] = NA_REAL;
  *nvalues = k;
  *nans = m;
}

// The summary list of p columns, to be filled (unprotected).
SEXP newSummary(int p) {
  SEXP out = PROTECT(Rf_allocVector(VECSXP, 3));
  SET_VECTOR_ELT(out, 0, Rf_allocMatrix(REALSXP, 3, p));
  SET_VECTOR_ELT(out, 1, Rf_allocVector(INTSXP, p));
  SET_VECTOR_ELT(out, 2, Rf_allocVector(INTSXP, p));
  UNPROTECT(1);
  return out;
}

}  // namespace

// list(values = 3 x p double matrix (unused cells NA), nvalues = integer p,
// nans = integer p) for the columns of a double matrix.
TESSARY_EXPORT SEXP columnSummary(SEXP x) {
  tessary::Design d;
  tessary::readDesign(x, &d);
  SEXP out = PROTECT(newSummary(d.p));
  double *values = REAL(VECTOR_ELT(out, 0));
  int *nvalues = INTEGER(VECTOR_ELT(out, 1)), *nans = INTEGER(VECTOR_ELT(out, 2));
  for (int c = 0; c < d.p; ++c)
    summarise(d.x + (R_xlen_t)d.n * c, d.n, values + 3 * (R_xlen_t)c, nvalues + c, nans + c);
  UNPROTECT(1);
  return out;
}

// The summaries of a block's training rows for each fold: a list of
// nfolds + 1, the first of all rows, the f + 1st of the rows whose `fold`
// (integer, one per row) is not f.
TESSARY_EXPORT SEXP foldSummaries(SEXP x, SEXP fold, SEXP nfolds) {
  tessary::Design d;
  tessary::readDesign(x, &d);
  if (TYPEOF(fold) != INTSXP || XLENGTH(fold) != d.n)
    Rf_error("'fold' must be an integer vector of one fold number per row of 'x'");
  if (TYPEOF(nfolds) != INTSXP || XLENGTH(nfolds) != 1 || INTEGER(nfolds)[0] < 1)
    Rf_error("'nfolds' must be one fold count");
  const int nf = INTEGER(nfolds)[0];
  const int *fv = INTEGER(fold);
  SEXP out = PROTECT(Rf_allocVector(VECSXP, nf + 1));
  for (int f = 0; f <= nf; ++f) {
    SEXP s = newSummary(d.p);
    SET_VECTOR_ELT(out, f, s);
    double *values = REAL(VECTOR_ELT(s, 0));
    int *nvalues = INTEGER(VECTOR_ELT(s, 1)), *nans = INTEGER(VECTOR_ELT(s, 2));
    for (int c = 0; c < d.p; ++c)
      summarise(d.x + (R_xlen_t)d.n * c, d.n, values + 3 * (R_xlen_t)c, nvalues + c, nans + c,
                false, f ? fv : nullptr, f);
  }
  UNPROTECT(1);
  return out;
}

// The same for a dgCMatrix: a column's implicit zeros count as a value,
// seen before its stored ones.
TESSARY_EXPORT SEXP sparseColumnSummary(SEXP x) {
  tessary::Sparse sp;
  tessary::readSparse(x, "x", &sp);
  SEXP out = PROTECT(newSummary(sp.p));
  double *values = REAL(VECTOR_ELT(out, 0));
  int *nvalues = INTEGER(VECTOR_ELT(out, 1)), *nans = INTEGER(VECTOR_ELT(out, 2));
  for (int c = 0; c < sp.p; ++c) {
    const int at = sp.colp[c], len = sp.colp[c + 1] - at;
    summarise(sp.x + at, len, values + 3 * (R_xlen_t)c, nvalues + c, nans + c, len < sp.n);
  }
  UNPROTECT(1);
  return out;
}

// Whether each of the columns `cols` (1-based) of x holds a value, NA and
// NaN aside, other than the two in its column of `seen` (a 2 x
// length(cols) double matrix, NA where the design saw fewer): each scan
// stops at the first such value.
TESSARY_EXPORT SEXP otherValues(SEXP x, SEXP cols, SEXP seen) {
  // a dgCMatrix: its stored entries, and its implicit 0 where a column
  // stores fewer entries than it has rows
  const bool sparse = Rf_isS4(x);
  tessary::Design d;
  tessary::Sparse sp;
  if (sparse) tessary::readSparse(x, "x", &sp);
  else tessary::readDesign(x, &d);
  const int p = sparse ? sp.p : d.p;
  if (TYPEOF(cols) != INTSXP) Rf_error("'cols' must be an integer vector");
  const R_xlen_t m = XLENGTH(cols);
  const int *cv = INTEGER(cols);
  for (R_xlen_t c = 0; c < m; ++c)
    if (cv[c] == NA_INTEGER || cv[c] < 1 || cv[c] > p)
      Rf_error("'cols' must hold column numbers of 'x'");
  if (TYPEOF(seen) != REALSXP || XLENGTH(seen) != 2 * m)
    Rf_error("'seen' must be a double matrix of two rows per column");
  const double *sv = REAL(seen);
  SEXP out = PROTECT(Rf_allocVector(LGLSXP, m));
  int *o = LOGICAL(out);
  for (R_xlen_t c = 0; c < m; ++c) {
    const double a = sv[2 * c], b = sv[2 * c + 1];
    const double *v;
    R_xlen_t len;
    int other = 0;
    if (sparse) {
      const int lo = sp.colp[cv[c] - 1], hi = sp.colp[cv[c]];
      v = sp.x + lo;
      len = hi - lo;
      if (len < sp.n) other = !(0.0 == a) && !(0.0 == b);
    } else {
      v = d.x + (R_xlen_t)d.n * (cv[c] - 1);
      len = d.n;
    }
    for (R_xlen_t r = 0; r < len && !other; ++r)
      other = !std::isnan(v[r]) && !(v[r] == a) && !(v[r] == b);
    o[c] = other;
  }
  UNPROTECT(1);
  return out;
}
