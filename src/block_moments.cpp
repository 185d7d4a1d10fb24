// Moments of rows by fold, accumulated run by run of a block's rows: per
// fold its row count, its columns' means and the cross-products of their
// deviations from the means. Each fold's sums are taken about a shift (the
// fold's first row), so they add up across runs with
// neither cancellation nor a merge per run. The accumulator is an external
// pointer: its counts, shifts and sums live outside R's heap (freed by its
// finalizer), and its cross-products in the very list it is read out as,
// which the pointer protects, so that reading it out makes no second copy
// of them. A pass over a large block leaves no garbage behind but the runs'
// own columns.
#include <cstdlib>

#include "host.h"
#include "runtime_parallel.h"

namespace {

struct FoldMoments {
  int q, nfolds;
  int read;        // read out: the list holds the moments, and takes no more rows
  double *n;       // nfolds
  int *started;    // nfolds
  double *shift;   // nfolds x q
  double *sum;     // nfolds x q, of deviations from the shift
  // the cross-products of each fold, upper triangle column by column: its
  // list's M (the pointer's protected list of list(n, mean, M))
};

R_xlen_t triangle(int q) { return (R_xlen_t)q * (q + 1) / 2; }

void freeMoments(SEXP owner) {
  FoldMoments *m = (FoldMoments *)R_ExternalPtrAddr(owner);
  if (!m) return;
  R_ClearExternalPtr(owner);
  free(m->n);
  free(m->started);
  free(m->shift);
  free(m->sum);
  free(m);
}

FoldMoments *readMoments(SEXP acc) {
  if (TYPEOF(acc) != EXTPTRSXP || !R_ExternalPtrAddr(acc))
    Rf_error("'acc' must be a moments accumulator");
  return (FoldMoments *)R_ExternalPtrAddr(acc);
}

// A new list(n, mean, M) of q columns' moments over n rows (unprotected);
// its mean and M are to be filled.
SEXP newMoments(int q, double n) {
  SEXP out = PROTECT(Rf_allocVector(VECSXP, 3));
  SEXP names = PROTECT(Rf_allocVector(STRSXP, 3));
  SET_STRING_ELT(names, 0, Rf_mkChar("n"));
  SET_STRING_ELT(names, 1, Rf_mkChar("mean"));
  SET_STRING_ELT(names, 2, Rf_mkChar("M"));
  Rf_setAttrib(out, R_NamesSymbol, names);
  SET_VECTOR_ELT(out, 0, Rf_ScalarReal(n));
  SET_VECTOR_ELT(out, 1, Rf_allocVector(REALSXP, q));
  SET_VECTOR_ELT(out, 2, Rf_allocVector(REALSXP, triangle(q)));
  UNPROTECT(2);
  return out;
}

}  // namespace

// A new accumulator for q columns and nfolds folds.
TESSARY_EXPORT SEXP foldMomentsNew(SEXP q, SEXP nfolds) {
  if (TYPEOF(q) != INTSXP || XLENGTH(q) != 1 || INTEGER(q)[0] < 1 ||
      INTEGER(q)[0] > 46340)
    Rf_error("'q' must be one column count");
  if (TYPEOF(nfolds) != INTSXP || XLENGTH(nfolds) != 1 || INTEGER(nfolds)[0] < 1)
    Rf_error("'nfolds' must be one fold count");
  const int nq = INTEGER(q)[0], nf = INTEGER(nfolds)[0];
  SEXP owner = PROTECT(R_MakeExternalPtr(nullptr, R_NilValue, R_NilValue));
  R_RegisterCFinalizerEx(owner, freeMoments, TRUE);
  FoldMoments *m = (FoldMoments *)calloc(1, sizeof(FoldMoments));
  if (!m) Rf_error("cannot allocate the moments of %d folds", nf);
  R_SetExternalPtrAddr(owner, m);
  m->q = nq;
  m->nfolds = nf;
  m->n = (double *)calloc(nf, sizeof(double));
  m->started = (int *)calloc(nf, sizeof(int));
  m->shift = (double *)calloc((size_t)nf * nq, sizeof(double));
  m->sum = (double *)calloc((size_t)nf * nq, sizeof(double));
  if (!m->n || !m->started || !m->shift || !m->sum)
    Rf_error("cannot allocate the moments of %d folds of %d columns", nf, nq);
  SEXP out = Rf_allocVector(VECSXP, nf);
  R_SetExternalPtrProtected(owner, out);
  for (int g = 0; g < nf; ++g) {
    SEXP one = newMoments(nq, 0.0);
    SET_VECTOR_ELT(out, g, one);
    double *M = REAL(VECTOR_ELT(one, 2));
    for (R_xlen_t at = 0; at < triangle(nq); ++at) M[at] = 0.0;
  }
  UNPROTECT(1);
  return owner;
}

// Adds the rows of z (a double matrix of q columns) to the folds `fold`
// names (1 to nfolds; rows of other numbers are left out), each row
// weighted by `weights` (NULL: 1; a fold's count is then its weights' sum
// and its means and cross-products weighted). Every sum runs over a fold's
// rows in their order, one column pair per task, so the result is the
// same for any thread count.
TESSARY_EXPORT SEXP foldMomentsAdd(SEXP acc, SEXP z, SEXP fold, SEXP threads, SEXP weights) {
  FoldMoments *m = readMoments(acc);
  if (m->read) Rf_error("the accumulator was read out: it takes no more rows");
  SEXP folds = R_ExternalPtrProtected(acc);
  tessary::Design d;
  tessary::readDesign(z, &d);
  if (d.p != m->q) Rf_error("'z' must have the accumulator's %d columns", m->q);
  const R_xlen_t n = d.n;
  if ((TYPEOF(fold) != INTSXP && TYPEOF(fold) != REALSXP) || XLENGTH(fold) != n)
    Rf_error("'fold' must hold one fold number per row of 'z'");
  if (weights != R_NilValue && (TYPEOF(weights) != REALSXP || XLENGTH(weights) != n))
    Rf_error("'weights' must be NULL or a double vector of one weight per row of 'z'");
  const double *wt = weights == R_NilValue ? nullptr : REAL(weights);
  const int nth = tessary::threadLimit(tessary::readThreads(threads));
  const int q = m->q, nf = m->nfolds;
  SEXP scratch = PROTECT(tessary::newScratch());
  int *of = (int *)tessary::scratchAlloc(scratch, n, sizeof(int));
  R_xlen_t *count = (R_xlen_t *)tessary::scratchAlloc(scratch, nf + 1, sizeof(R_xlen_t));
  for (int g = 0; g <= nf; ++g) count[g] = 0;
  for (R_xlen_t r = 0; r < n; ++r) {
    const double v = TYPEOF(fold) == INTSXP
                         ? (INTEGER(fold)[r] == NA_INTEGER ? 0.0 : (double)INTEGER(fold)[r])
                         : REAL(fold)[r];
    of[r] = v >= 1 && v <= nf && v == (double)(int)v ? (int)v : 0;
    ++count[of[r]];
  }
  R_xlen_t most = 0;
  for (int g = 1; g <= nf; ++g) most = count[g] > most ? count[g] : most;
  R_xlen_t *rows = (R_xlen_t *)tessary::scratchAlloc(scratch, most, sizeof(R_xlen_t));
  double *dev = (double *)tessary::scratchAlloc(scratch, (size_t)most * q, sizeof(double));
  // weighted rows: each column's deviations times the rows' weights too
  double *wdev = wt ? (double *)tessary::scratchAlloc(scratch, (size_t)most * q, sizeof(double))
                    : dev;
  const double *zv = d.x;
  for (int g = 1; g <= nf; ++g) {
    const R_xlen_t ng = count[g];
    if (!ng) continue;
    R_xlen_t k = 0;
    for (R_xlen_t r = 0; r < n; ++r)
      if (of[r] == g) rows[k++] = r;
    double *shift = m->shift + (R_xlen_t)(g - 1) * q, *sum = m->sum + (R_xlen_t)(g - 1) * q;
    double *cross = REAL(VECTOR_ELT(VECTOR_ELT(folds, g - 1), 2));
    if (!m->started[g - 1]) {
      // the fold's first row: a value of the data, so that a column
      // constant on the fold's rows has deviations of exactly 0 (a mean
      // computed from them may be an ulp off)
      for (int a = 0; a < q; ++a) shift[a] = zv[n * a + rows[0]];
      m->started[g - 1] = 1;
    }
    for (int a = 0; a < q; ++a) {
      const double *col = zv + n * a;
      double *da = dev + ng * a, *wa = wdev + ng * a, s = 0;
      for (R_xlen_t r = 0; r < ng; ++r) {
        da[r] = col[rows[r]] - shift[a];
        if (wt) wa[r] = wt[rows[r]] * da[r];
        s += wa[r];
      }
      sum[a] += s;
    }
    if (wt) {
      double sw = 0;
      for (R_xlen_t r = 0; r < ng; ++r) sw += wt[rows[r]];
      m->n[g - 1] += sw;
    } else {
      m->n[g - 1] += (double)ng;
    }
    // column b of the triangle: its entries a <= b, four at a time
    tessary::parallelRounds(q, q, nth, 1, [&](R_xlen_t b, int) {
      const double *db = wdev + ng * b;
      double *cb = cross + b * (b + 1) / 2;
      R_xlen_t a = 0;
      for (; a + 3 <= b; a += 4) {
        const double *d0 = dev + ng * a, *d1 = d0 + ng, *d2 = d1 + ng, *d3 = d2 + ng;
        double s0 = 0, s1 = 0, s2 = 0, s3 = 0;
        for (R_xlen_t r = 0; r < ng; ++r) {
          const double v = db[r];
          s0 += d0[r] * v;
          s1 += d1[r] * v;
          s2 += d2[r] * v;
          s3 += d3[r] * v;
        }
        cb[a] += s0;
        cb[a + 1] += s1;
        cb[a + 2] += s2;
        cb[a + 3] += s3;
      }
      for (; a <= b; ++a) {
        const double *da = dev + ng * a;
        double s = 0;
        for (R_xlen_t r = 0; r < ng; ++r) s += da[r] * db[r];
        cb[a] += s;
      }
    });
  }
  tessary::scratchRelease(scratch);
  UNPROTECT(1);
  return R_NilValue;
}

// The folds' moments: a list of list(n, mean, M), M the cross-products
// about the means as the upper triangle of their matrix, column by column
// (a fold without rows: zeros). The sums become the moments in place: the
// accumulator is then read out, takes no more rows, and gives the same
// list again.
TESSARY_EXPORT SEXP foldMomentsGet(SEXP acc) {
  FoldMoments *m = readMoments(acc);
  SEXP out = R_ExternalPtrProtected(acc);
  if (m->read) return out;
  const int q = m->q, nf = m->nfolds;
  for (int g = 0; g < nf; ++g) {
    const double ng = m->n[g];
    SEXP one = VECTOR_ELT(out, g);
    REAL(VECTOR_ELT(one, 0))[0] = ng;
    const double *shift = m->shift + (R_xlen_t)g * q, *sum = m->sum + (R_xlen_t)g * q;
    double *mv = REAL(VECTOR_ELT(one, 1)), *Mv = REAL(VECTOR_ELT(one, 2));
    for (int a = 0; a < q; ++a) mv[a] = ng > 0 ? shift[a] + sum[a] / ng : 0.0;
    for (int b = 0; b < q; ++b)
      for (int a = 0; a <= b; ++a) {
        const R_xlen_t at = (R_xlen_t)b * (b + 1) / 2 + a;
        Mv[at] = ng > 0 ? Mv[at] - sum[a] * sum[b] / ng : 0.0;
      }
  }
  m->read = 1;
  return out;
}

// The moments of two sets of rows stacked (a's first), by the pairwise
// update, from two list(n, mean, M) of the same columns: what R's
// arithmetic on them gives, without a q x q matrix of the update.
TESSARY_EXPORT SEXP mergeMoments(SEXP a, SEXP b) {
  SEXP parts[2] = {a, b};
  for (int s = 0; s < 2; ++s) {
    SEXP p = parts[s];
    if (TYPEOF(p) != VECSXP || XLENGTH(p) != 3 || TYPEOF(VECTOR_ELT(p, 0)) != REALSXP ||
        XLENGTH(VECTOR_ELT(p, 0)) != 1 || TYPEOF(VECTOR_ELT(p, 1)) != REALSXP ||
        TYPEOF(VECTOR_ELT(p, 2)) != REALSXP)
      Rf_error("moments must be lists of a count, means and cross-products");
  }
  const R_xlen_t q = XLENGTH(VECTOR_ELT(a, 1));
  if (q > 46340 || XLENGTH(VECTOR_ELT(b, 1)) != q || XLENGTH(VECTOR_ELT(a, 2)) != triangle((int)q) ||
      XLENGTH(VECTOR_ELT(b, 2)) != triangle((int)q))
    Rf_error("moments to merge must be of the same columns");
  const double na = REAL(VECTOR_ELT(a, 0))[0], nb = REAL(VECTOR_ELT(b, 0))[0];
  const double *ma = REAL(VECTOR_ELT(a, 1)), *mb = REAL(VECTOR_ELT(b, 1));
  const double *Ma = REAL(VECTOR_ELT(a, 2)), *Mb = REAL(VECTOR_ELT(b, 2));
  const double n = na + nb, w = nb / n, f = na * nb / n;
  SEXP out = PROTECT(newMoments((int)q, n));
  SEXP dd = PROTECT(Rf_allocVector(REALSXP, q));
  double *d = REAL(dd), *mo = REAL(VECTOR_ELT(out, 1)), *Mo = REAL(VECTOR_ELT(out, 2));
  for (R_xlen_t i = 0; i < q; ++i) {
    d[i] = mb[i] - ma[i];
    mo[i] = ma[i] + d[i] * w;
  }
  for (R_xlen_t j = 0; j < q; ++j)
    for (R_xlen_t i = 0; i <= j; ++i) {
      const R_xlen_t at = j * (j + 1) / 2 + i;
      Mo[at] = Ma[at] + Mb[at] + d[i] * d[j] * f;
    }
  UNPROTECT(2);
  return out;
}
