// Screening over row blocks: for one block, the sums that screening needs
// for every candidate of a term table, in a form that merges exactly across
// blocks. A candidate's product w has its factors centred on the means
// learnt over all blocks (0 for raw products); the block gives w's mean,
// the sum of squared deviations about it and the sum of products of the
// deviations with those of y from its block mean (two passes over the
// block's rows), so that blocks merge by the pairwise update of means and
// co-moments without cancelling. It also gives w's and the raw product's
// first value and whether they vary, so that a constant product is known
// exactly.
#include <cmath>

#include "host.h"
#include "parallel.h"


TESSARY_EXPORT SEXP blockSums(SEXP x, SEXP y, SEXP ti, SEXP tj, SEXP tk, SEXP means,
                              SEXP threads) {
  tessary::Design d;
  tessary::readDesign(x, &d);
  tessary::Terms t;
  tessary::readTerms(ti, tj, tk, d.p, &t);
  const R_xlen_t n = d.n;
  if (TYPEOF(y) != REALSXP || XLENGTH(y) != n)
    Rf_error("'y' must be a double vector of one value per row of 'x'");
  if (TYPEOF(means) != REALSXP || XLENGTH(means) != d.p)
    Rf_error("'means' must be a double vector of one mean per column of 'x'");
  const int nth = tessary::threadLimit(tessary::readThreads(threads));
  const double *yv = REAL(y), *m = REAL(means), *xv = d.x;
  double ysum = 0;
  for (R_xlen_t r = 0; r < n; ++r) ysum += yv[r];
  const double ym = n > 0 ? ysum / (double)n : 0.0;
  SEXP out = PROTECT(Rf_allocMatrix(REALSXP, 7, t.T));
  double *o = REAL(out);
  const int *ti_ = t.i, *tj_ = t.j, *tk_ = t.k;
  tessary::parallelRounds(t.T, t.T, nth, 16, [&](R_xlen_t s, int) {
    const R_xlen_t a = ti_[s] - 1, b = tj_[s] == NA_INTEGER ? -1 : tj_[s] - 1,
                   c = tk_[s] == NA_INTEGER ? -1 : tk_[s] - 1;
    const double *xa = xv + n * a, *xb = b >= 0 ? xv + n * b : nullptr,
                 *xc = c >= 0 ? xv + n * c : nullptr;
    const double ma = m[a], mb = b >= 0 ? m[b] : 0, mc = c >= 0 ? m[c] : 0;
    auto w = [&](R_xlen_t r) {
      double v = xa[r] - ma;
      if (xb) v *= xb[r] - mb;
      if (xc) v *= xc[r] - mc;
      return v;
    };
    auto raw = [&](R_xlen_t r) {
      double v = xa[r];
      if (xb) v *= xb[r];
      if (xc) v *= xc[r];
      return v;
    };
    double sum = 0, w0 = n > 0 ? w(0) : NA_REAL, r0 = n > 0 ? raw(0) : NA_REAL;
    bool wv = false, rv = false;
    for (R_xlen_t r = 0; r < n; ++r) {
      const double v = w(r);
      sum += v;
      wv = wv || v != w0;
      rv = rv || raw(r) != r0;
    }
    double mean = n > 0 ? sum / (double)n : 0, sd = 0, sdd = 0, sdy = 0, syd = 0;
    for (R_xlen_t r = 0; r < n; ++r) {
      const double dv = w(r) - mean, dy = yv[r] - ym;
      sd += dv;
      sdd += dv * dv;
      sdy += dv * dy;
      syd += dy;
    }
    double *os = o + 7 * (R_xlen_t)s;
    os[0] = n > 0 ? mean + sd / (double)n : 0;
    os[1] = n > 0 ? sdd - sd * sd / (double)n : 0;
    os[2] = n > 0 ? sdy - sd * syd / (double)n : 0;
    os[3] = w0;
    os[4] = wv;
    os[5] = r0;
    os[6] = rv;
  });
  UNPROTECT(1);
  return out;
}
