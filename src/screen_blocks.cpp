// Screening over row blocks: for one block, the sums that screening needs
// for every candidate of a term table, in a form that merges exactly across
// blocks. A candidate's product w has its factors centred on the means
// learnt over all blocks (0 for raw products); the block gives w's mean,
// the sum of squared deviations about it and the sum of products of the
// deviations with those of y from its block mean (two passes over the
// block's rows), so that blocks merge by the pairwise update of means and
// co-moments without cancelling. It also gives w's and the raw product's
// first value and whether they vary, so that a constant product is known
// exactly. With `fold` (NULL, or an integer fold number per row), the rows
// whose fold is `skip` are left out: a fold's training rows of a block,
// without a copy of them. With `weights` (NULL, or a weight per row) the
// means and sums are weighted, the count the weights' sum.
#include <cmath>

#include "host.h"
#include "runtime_parallel.h"


TESSARY_EXPORT SEXP blockSums(SEXP x, SEXP y, SEXP ti, SEXP tj, SEXP tk, SEXP means,
                              SEXP threads, SEXP fold, SEXP skip, SEXP weights) {
  tessary::Design d;
  tessary::readDesign(x, &d);
  tessary::Terms t;
  tessary::readTerms(ti, tj, tk, d.p, &t);
  const R_xlen_t n = d.n;
  if (TYPEOF(y) != REALSXP || XLENGTH(y) != n)
    Rf_error("'y' must be a double vector of one value per row of 'x'");
  if (TYPEOF(means) != REALSXP || XLENGTH(means) != d.p)
    Rf_error("'means' must be a double vector of one mean per column of 'x'");
  if (fold != R_NilValue && (TYPEOF(fold) != INTSXP || XLENGTH(fold) != n))
    Rf_error("'fold' must be NULL or an integer vector of one fold number per row of 'x'");
  if (fold != R_NilValue && (TYPEOF(skip) != INTSXP || XLENGTH(skip) != 1))
    Rf_error("'skip' must be one fold number");
  if (weights != R_NilValue && (TYPEOF(weights) != REALSXP || XLENGTH(weights) != n))
    Rf_error("'weights' must be NULL or a double vector of one weight per row of 'x'");
  const double *wt = weights == R_NilValue ? nullptr : REAL(weights);
  const int nth = tessary::threadLimit(tessary::readThreads(threads));
  const double *m = REAL(means), *xv = d.x;
  // the rows summed: all, or those of other folds than `skip`
  SEXP scratch = PROTECT(tessary::newScratch());
  const R_xlen_t *idx = nullptr;
  R_xlen_t nk = n;
  if (fold != R_NilValue) {
    const int *fv = INTEGER(fold), sk = INTEGER(skip)[0];
    R_xlen_t *rows = (R_xlen_t *)tessary::scratchAlloc(scratch, n, sizeof(R_xlen_t));
    nk = 0;
    for (R_xlen_t r = 0; r < n; ++r)
      if (fv[r] != sk) rows[nk++] = r;
    idx = rows;
  }
  const double *yall = REAL(y);
  // the rows' weight: their count, or their weights' sum
  auto wr = [&](R_xlen_t k) { return wt ? wt[idx ? idx[k] : k] : 1.0; };
  double ysum = 0, W = wt ? 0 : (double)nk;
  for (R_xlen_t k = 0; k < nk; ++k) {
    ysum += wr(k) * yall[idx ? idx[k] : k];
    if (wt) W += wr(k);
  }
  const double ym = W > 0 ? ysum / W : 0.0;
  SEXP out = PROTECT(Rf_allocMatrix(REALSXP, 7, t.T));
  double *o = REAL(out);
  const int *ti_ = t.i, *tj_ = t.j, *tk_ = t.k;
  tessary::parallelRounds(t.T, t.T, nth, 16, [&](R_xlen_t s, int) {
    const R_xlen_t a = ti_[s] - 1, b = tj_[s] == NA_INTEGER ? -1 : tj_[s] - 1,
                   c = tk_[s] == NA_INTEGER ? -1 : tk_[s] - 1;
    const double *xa = xv + n * a, *xb = b >= 0 ? xv + n * b : nullptr,
                 *xc = c >= 0 ? xv + n * c : nullptr;
    const double ma = m[a], mb = b >= 0 ? m[b] : 0, mc = c >= 0 ? m[c] : 0;
    auto w = [&](R_xlen_t k) {
      const R_xlen_t r = idx ? idx[k] : k;
      double v = xa[r] - ma;
      if (xb) v *= xb[r] - mb;
      if (xc) v *= xc[r] - mc;
      return v;
    };
    auto raw = [&](R_xlen_t k) {
      const R_xlen_t r = idx ? idx[k] : k;
      double v = xa[r];
      if (xb) v *= xb[r];
      if (xc) v *= xc[r];
      return v;
    };
    double sum = 0, w0 = nk > 0 ? w(0) : NA_REAL, r0 = nk > 0 ? raw(0) : NA_REAL;
    bool wv = false, rv = false;
    for (R_xlen_t k = 0; k < nk; ++k) {
      const double v = w(k);
      sum += wr(k) * v;
      wv = wv || v != w0;
      rv = rv || raw(k) != r0;
    }
    double mean = W > 0 ? sum / W : 0, sd = 0, sdd = 0, sdy = 0, syd = 0;
    for (R_xlen_t k = 0; k < nk; ++k) {
      const double dv = w(k) - mean, dy = yall[idx ? idx[k] : k] - ym, wk = wr(k);
      sd += wk * dv;
      sdd += wk * dv * dv;
      sdy += wk * dv * dy;
      syd += wk * dy;
    }
    double *os = o + 7 * (R_xlen_t)s;
    os[0] = W > 0 ? mean + sd / W : 0;
    os[1] = W > 0 ? sdd - sd * sd / W : 0;
    os[2] = W > 0 ? sdy - sd * syd / W : 0;
    os[3] = w0;
    os[4] = wv;
    os[5] = r0;
    os[6] = rv;
  });
  tessary::scratchRelease(scratch);
  UNPROTECT(2);
  return out;
}
