// The elastic-net path of a fit's folds: at given lambdas, from the first
// on (each solution the start of the next), by cyclic coordinate descent on
// standardized columns, for Gaussian, binary and count responses. It
// solves glmnet's problem,
//   min over (a0, b) of  D(a0, b) / sum(w) + lambda * sum_j pf_j * (alpha |b_j| + (1 - alpha) b_j^2 / 2),
// D half the residual sum of squares or the negative log-likelihood, b on
// the scale of standardized columns when asked, the penalty factors scaled
// to sum to the number of columns, and to its tolerance: a sweep settles
// when no coefficient's change moves the loss by `thresh` of the null
// deviance. A fold's path is a few dozen of these small problems, where a
// general fitter's set-up (validation, its sparse result) cost more than
// the arithmetic.
//
// A Gaussian response of fewer than 500 columns is fitted from the
// columns' inner products (each column's with every other computed once,
// when it enters the model), so an update costs a pass over the columns,
// not the rows; a wider one, where a column's entry would cost more than
// the sweeps it saves, and a GLM's, whose weights change at every
// reweighting, from its rows' residuals (glmnet's choice of the two). Its
// inner products run several columns at a time (dots.h), the other loops
// over rows and columns are vectorised (omp simd): sums in a fixed order
// of lanes, the same on every run and thread count.
#include "dots.h"
#include "host.h"
#include <math.h>
#include <string.h>

namespace {

using tessary::FAMILY_GAUSSIAN;
using tessary::FAMILY_BINOMIAL;
using tessary::FAMILY_POISSON;

// The solver's state and buffers (scratch memory, outside R's heap).
struct Path {
  int n, p, family;
  bool cov;             // a Gaussian fit from the columns' inner products
  double thr;
  const double *w;      // weights, summing to 1
  const double *y;      // response (Gaussian: less the offset)
  const double *off;    // offset (GLMs), or null
  const double *z;      // standardized columns, n x p
  const double *vp;     // penalty factors, scaled
  const int *skip;      // 1 for a constant or excluded column
  double *b;            // coefficients of the standardized columns
  double *xv;           // weighted sums of squares of the columns (GLMs: by v)
  double *r;            // not cov: v * (working response - linear predictor)
  double *v;            // not cov: the rows' weights (a GLM's working weights)
  double *eta;          // GLMs: linear predictor
  double *g;            // cov: sum(w * z_j * residual) for every column
  double *C;            // cov: column `slot` holds sum(w * z_j * z_k) over j for k
  double *Ca;           // cov: cap x cap, C's rows of the model's columns, by slot
  double *ga;           // cov: g of the model's columns, by slot, in a sweep of them
  double *bstart;       // cov: their coefficients when that sweep began
  int *slot;            // k's place in `active` (cov: its column of C), -1 before it enters
  int cap;              // cov: the columns C has room for
  int *active;          // columns ever nonzero, in order of entry
  int nactive;
  double *u;            // cov: an entering column times the weights
  int kern;             // the inner products' variant (dots.h)
  double a;             // intercept of the standardized columns
  long passes, maxpasses;
};

inline double soft(double u, double t) {
  if (u > t) return u - t;
  if (u < -t) return u + t;
  return 0.0;
}

// Column k into the model: its inner products with every column (cov),
// and its place in `active`. False where C is full.
bool enter(Path &s, int k) {
  if (s.cov) {
    if (s.nactive == s.cap) return false;
    const int n = s.n;
    const double *zk = s.z + (R_xlen_t)n * k;
    double *ck = s.C + (R_xlen_t)s.p * s.nactive;
    for (int i = 0; i < n; ++i) s.u[i] = s.w[i] * zk[i];
    // a left-out column is all zeros, so its products are too
    tessary::dots::columns(s.kern, s.u, s.z, n, s.p, ck);
    const int t = s.nactive;
    for (int u = 0; u < t; ++u)
      s.Ca[(R_xlen_t)s.cap * t + u] = s.Ca[(R_xlen_t)s.cap * u + t] = ck[s.active[u]];
    s.Ca[(R_xlen_t)s.cap * t + t] = ck[k];
    s.slot[k] = t;
  } else {
    s.slot[k] = s.nactive;
  }
  s.active[s.nactive++] = k;
  return true;
}

// Coefficient j set to nb, its model's gradients (cov) or residuals with
// it.
inline void moveTo(Path &s, int j, double nb) {
  const double d = nb - s.b[j];
  if (d == 0.0) return;
  s.b[j] = nb;
  if (s.cov) {
    tessary::dots::axpy(s.kern, d, s.C + (R_xlen_t)s.p * s.slot[j], s.g, s.p);
  } else {
    const double *zj = s.z + (R_xlen_t)s.n * j;
    #pragma omp simd
    for (int i = 0; i < s.n; ++i) s.r[i] -= d * s.v[i] * zj[i];
  }
}

// One update of column j at penalty (l1, l2): *change is xv_j * change^2.
// False where the column cannot enter.
inline bool update(Path &s, int j, double l1, double l2, double *change) {
  *change = 0.0;
  double g;
  const double *zj = s.z + (R_xlen_t)s.n * j;
  if (s.cov) {
    g = s.g[j];
  } else {
    g = tessary::dots::dot(s.kern, zj, s.r, s.n);
  }
  const double old = s.b[j];
  const double nb = soft(g + s.xv[j] * old, l1 * s.vp[j]) / (s.xv[j] + l2 * s.vp[j]);
  const double d = nb - old;
  if (d == 0.0) return true;
  if (s.slot[j] < 0 && !enter(s, j)) return false;
  moveTo(s, j, nb);
  *change = s.xv[j] * d * d;
  return true;
}

// A GLM's intercept update; returns sum(v) * change^2.
inline double updateIntercept(Path &s) {
  double sr = 0.0, sv = 0.0;
  #pragma omp simd reduction(+ : sr, sv)
  for (int i = 0; i < s.n; ++i) {
    sr += s.r[i];
    sv += s.v[i];
  }
  if (!(sv > 0.0)) return 0.0;
  const double d = sr / sv;
  s.a += d;
  #pragma omp simd
  for (int i = 0; i < s.n; ++i) s.r[i] -= d * s.v[i];
  return sv * d * d;
}

// How a descent ended.
enum { SETTLED = 0, OUT_OF_PASSES = 1, FULL = 2 };

// Coordinate descent on the current quadratic at one lambda: sweeps of
// every column, each followed by sweeps of the model's columns until they
// settle, until a sweep of every column changes nothing.
int descend(Path &s, double l1, double l2) {
  const bool glm = s.family != FAMILY_GAUSSIAN;
  double c;
  // the model's columns swept from their rows' residuals, as a GLM's
  // are, or (cov) from their inner products
  for (;;) {
    double dlx = glm ? updateIntercept(s) : 0.0;
    for (int j = 0; j < s.p; ++j) {
      if (s.skip[j]) continue;
      if (!update(s, j, l1, l2, &c)) return FULL;
      if (c > dlx) dlx = c;
    }
    if (++s.passes > s.maxpasses) return OUT_OF_PASSES;
    if (dlx < s.thr) return SETTLED;
    if (!s.cov) {
      for (;;) {
        dlx = glm ? updateIntercept(s) : 0.0;
        for (int k = 0; k < s.nactive; ++k) {
          update(s, s.active[k], l1, l2, &c);
          if (c > dlx) dlx = c;
        }
        if (++s.passes > s.maxpasses) return OUT_OF_PASSES;
        if (dlx < s.thr) break;
      }
      continue;
    }
    // a Gaussian fit's sweeps of the model's columns move only their own
    // gradients (from Ca); every column's follows once they settle
    const int A = s.nactive;
    for (int t = 0; t < A; ++t) {
      s.ga[t] = s.g[s.active[t]];
      s.bstart[t] = s.b[s.active[t]];
    }
    bool out = false;
    for (;;) {
      dlx = 0.0;
      for (int t = 0; t < A; ++t) {
        const int j = s.active[t];
        const double old = s.b[j];
        const double nb = soft(s.ga[t] + s.xv[j] * old, l1 * s.vp[j]) / (s.xv[j] + l2 * s.vp[j]);
        const double d = nb - old;
        if (d == 0.0) continue;
        s.b[j] = nb;
        tessary::dots::axpy(s.kern, d, s.Ca + (R_xlen_t)s.cap * t, s.ga, A);
        c = s.xv[j] * d * d;
        if (c > dlx) dlx = c;
      }
      if (++s.passes > s.maxpasses) {
        out = true;
        break;
      }
      if (dlx < s.thr) break;
    }
    for (int t = 0; t < A; ++t) {
      const double d = s.b[s.active[t]] - s.bstart[t];
      if (d == 0.0) continue;
      tessary::dots::axpy(s.kern, d, s.C + (R_xlen_t)s.p * t, s.g, s.p);
    }
    if (out) return OUT_OF_PASSES;
  }
}

// A GLM's working weights and weighted residuals at the current
// coefficients, and the columns' sums of squares under those weights.
void reweight(Path &s) {
  const int n = s.n;
  for (int i = 0; i < n; ++i) s.eta[i] = s.a + (s.off ? s.off[i] : 0.0);
  for (int k = 0; k < s.nactive; ++k) {
    const int j = s.active[k];
    const double bj = s.b[j];
    if (bj == 0.0) continue;
    const double *zj = s.z + (R_xlen_t)n * j;
    #pragma omp simd
    for (int i = 0; i < n; ++i) s.eta[i] += bj * zj[i];
  }
  for (int i = 0; i < n; ++i) {
    const double e = s.eta[i], yi = s.y[i], wi = s.w[i];
    double mu, var;
    if (s.family == FAMILY_BINOMIAL) {
      mu = 1.0 / (1.0 + exp(-e));
      var = mu * (1.0 - mu);
      if (var < 1e-5 * (1.0 - 1e-5)) var = 1e-5 * (1.0 - 1e-5);
    } else {
      mu = exp(e < 700.0 ? e : 700.0);
      var = mu < 1e-10 ? 1e-10 : mu;
    }
    s.v[i] = wi * var;
    s.r[i] = wi * (yi - mu);
  }
  tessary::dots::squares(s.kern, s.v, s.z, n, s.p, s.xv);
}

// The deviance at the linear predictor reweight() left (weights summing
// to 1).
double deviance(const Path &s) {
  double dev = 0.0;
  for (int i = 0; i < s.n; ++i) {
    const double e = s.eta[i], yi = s.y[i], wi = s.w[i];
    if (s.family == FAMILY_BINOMIAL) {
      // -2 log(plogis(m)) for the margin m on the row's side
      const double m = (yi > 0.5) ? e : -e;
      dev += 2.0 * wi * (m > 0 ? log1p(exp(-m)) : -m + log1p(exp(m)));
    } else {
      const double mu = exp(e < 700.0 ? e : 700.0);
      dev += 2.0 * wi * ((yi > 0 ? yi * log(yi / mu) : 0.0) - (yi - mu));
    }
  }
  return dev;
}

// A GLM at one lambda, reweighted until a reweighting moves the
// coefficients no more than a sweep may; the deviance at its solution. The
// weights on entry are those of the coefficients it starts from, and on
// leaving those of its solution, where the next lambda starts.
int irls(Path &s, double l1, double l2, double *bold, double *dev) {
  int status = SETTLED;
  for (int it = 0; it < 100; ++it) {
    for (int k = 0; k < s.nactive; ++k) bold[k] = s.b[s.active[k]];
    const int before = s.nactive;
    const double a_before = s.a;
    status = descend(s, l1, l2);
    if (status != SETTLED) break;
    double sv = 0.0;
    for (int i = 0; i < s.n; ++i) sv += s.v[i];
    double dlx = sv * (s.a - a_before) * (s.a - a_before);
    for (int k = 0; k < s.nactive; ++k) {
      const double d = s.b[s.active[k]] - (k < before ? bold[k] : 0.0);
      const double c = s.xv[s.active[k]] * d * d;
      if (c > dlx) dlx = c;
    }
    reweight(s);
    if (dlx < s.thr) break;
  }
  *dev = deviance(s);
  return status;
}

}  // namespace

// The path at each of `lambda` (decreasing) for the double matrix x, or
// (lambda NULL) at `nlambda` lambdas of its own, as glmnet chooses them:
// from the least lambda whose model holds only the unpenalised columns
// down to `ratio` times it, evenly on the log scale.
// list(a0, beta, lambda, dev.ratio, nulldev): beta a dense matrix of
// coefficients on the columns' own scale, dev.ratio the share of the null
// deviance each model explains, nulldev the null deviance (weights as
// given). It starts from the model (startBeta, startA0) on that scale, or
// from none (startBeta NULL). At given lambdas the path
// ends after the first lambda whose model holds more than `dfmax`
// columns, or (a GLM) explains 0.999 of the deviance; on its own ones, by
// glmnet's rules: from the fifth lambda on, after a model of more than
// `dfmax` columns, one that explains 0.999 of the deviance, or one that
// explains less than 1e-5 more than the last (for a Gaussian response,
// 1e-5 of what it explains). Either ends before a lambda whose model would
// have held more than 2 * dfmax + 20 columns along the path (a Gaussian
// fit), or where `maxit` passes over the columns run out.
TESSARY_EXPORT SEXP lassoPath(SEXP x, SEXP y, SEXP w, SEXP offset, SEXP pf, SEXP family,
                              SEXP alpha, SEXP standardize, SEXP lambda, SEXP dfmax,
                              SEXP thresh, SEXP maxit, SEXP startBeta, SEXP startA0,
                              SEXP nlambda, SEXP ratio) {
  tessary::Design d;
  tessary::readDesign(x, &d);
  const int n = d.n, p = d.p;
  if (n < 1) Rf_error("'x' has no rows");
  tessary::readRows(y, w, offset, n);
  if (TYPEOF(pf) != REALSXP || XLENGTH(pf) != p)
    Rf_error("'pf' must be a double vector of one penalty factor per column of 'x'");
  const int fam = tessary::readFamily(family);
  if (TYPEOF(alpha) != REALSXP || XLENGTH(alpha) != 1 || !(REAL(alpha)[0] >= 0.0) ||
      !(REAL(alpha)[0] <= 1.0))
    Rf_error("'alpha' must be one number in [0, 1]");
  const double alp = REAL(alpha)[0];
  const bool stdz = tessary::readFlag(standardize, "standardize");
  const bool own = lambda == R_NilValue;
  if (!own && (TYPEOF(lambda) != REALSXP || XLENGTH(lambda) < 1 || XLENGTH(lambda) > INT_MAX))
    Rf_error("'lambda' must be NULL or a double vector of at least one lambda");
  const int L = own ? tessary::readCount(nlambda, "nlambda") : (int)XLENGTH(lambda);
  if (own && L < 2) Rf_error("'nlambda' must be 2 or more");
  if (own && (TYPEOF(ratio) != REALSXP || XLENGTH(ratio) != 1 || !(REAL(ratio)[0] > 0.0) ||
              !(REAL(ratio)[0] < 1.0)))
    Rf_error("'ratio' must be one number in (0, 1)");
  if (!own) {
    const double *lg = REAL(lambda);
    for (int l = 0; l < L; ++l)
      if (!(lg[l] >= 0.0) || !R_FINITE(lg[l]) || (l && lg[l] > lg[l - 1]))
        Rf_error("'lambda' must be finite, 0 or more, and decreasing");
  }
  if (own && startBeta != R_NilValue) Rf_error("a path of its own lambdas starts from no model");
  const int most = tessary::readCount(dfmax, "dfmax");
  if (TYPEOF(thresh) != REALSXP || XLENGTH(thresh) != 1 || !(REAL(thresh)[0] > 0.0) ||
      !R_FINITE(REAL(thresh)[0]))
    Rf_error("'thresh' must be one positive number");
  const double th = REAL(thresh)[0];
  const int passes = tessary::readCount(maxit, "maxit");
  if (startBeta != R_NilValue && (TYPEOF(startBeta) != REALSXP || XLENGTH(startBeta) != p))
    Rf_error("'startBeta' must be NULL or a double vector of one coefficient per column of 'x'");
  if (TYPEOF(startA0) != REALSXP || XLENGTH(startA0) != 1 || !R_FINITE(REAL(startA0)[0]))
    Rf_error("'startA0' must be one finite number");
  const double *sb = startBeta == R_NilValue ? nullptr : REAL(startBeta);
  if (sb)
    for (int j = 0; j < p; ++j)
      if (!R_FINITE(sb[j])) Rf_error("'startBeta' must be finite");
  const double *yv = REAL(y), *wv = REAL(w), *ov = offset == R_NilValue ? nullptr : REAL(offset);
  const double *pv = REAL(pf);
  double sw = 0.0;
  for (int i = 0; i < n; ++i) {
    if (!(wv[i] >= 0.0) || !R_FINITE(wv[i])) Rf_error("'w' must be finite and 0 or more");
    if (!R_FINITE(yv[i])) Rf_error("'y' must be finite");
    if (ov && !R_FINITE(ov[i])) Rf_error("'offset' must be finite");
    if (fam == FAMILY_BINOMIAL && yv[i] != 0.0 && yv[i] != 1.0)
      Rf_error("a binary 'y' must hold 0 and 1");
    if (fam == FAMILY_POISSON && yv[i] < 0.0) Rf_error("counts in 'y' must be 0 or more");
    sw += wv[i];
  }
  if (!(sw > 0.0)) Rf_error("'w' must have a positive sum");
  for (int j = 0; j < p; ++j)
    if (!(pv[j] >= 0.0)) Rf_error("'pf' must be 0 or more (Inf leaves a column out)");
  {
    // 0 * x is NaN where x is not finite, else 0
    double zero = 0.0;
    const R_xlen_t np = (R_xlen_t)n * p;
    #pragma omp simd reduction(+ : zero)
    for (R_xlen_t e = 0; e < np; ++e) zero += 0.0 * d.x[e];
    if (!(zero == 0.0)) Rf_error("'x' must be finite");
  }

  // the most columns a Gaussian path may hold before it stops
  const bool cov = fam == FAMILY_GAUSSIAN && p < 500;
  const int cap = !cov ? 0 : (most >= (p - 20) / 2 ? p : 2 * most + 20);
  const size_t p1 = p > 0 ? (size_t)p : 1;
  SEXP scratch = PROTECT(tessary::newScratch());
  double *bo = (double *)tessary::scratchAlloc(scratch, p1 * (size_t)L, sizeof(double));
  double *ao = (double *)tessary::scratchAlloc(scratch, (size_t)L, sizeof(double));
  double *dr = (double *)tessary::scratchAlloc(scratch, (size_t)L, sizeof(double));
  double *lam = (double *)tessary::scratchAlloc(scratch, (size_t)L, sizeof(double));
  double *g0 = (double *)tessary::scratchAlloc(scratch, p1, sizeof(double));
  double *bprev = (double *)tessary::scratchAlloc(scratch, p1, sizeof(double));
  double *wn = (double *)tessary::scratchAlloc(scratch, n, sizeof(double));
  double *yy = (double *)tessary::scratchAlloc(scratch, n, sizeof(double));
  double *z = (double *)tessary::scratchAlloc(scratch, (size_t)n * p1, sizeof(double));
  double *xm = (double *)tessary::scratchAlloc(scratch, p1, sizeof(double));
  double *xs = (double *)tessary::scratchAlloc(scratch, p1, sizeof(double));
  double *vp = (double *)tessary::scratchAlloc(scratch, p1, sizeof(double));
  int *skip = (int *)tessary::scratchAlloc(scratch, p1, sizeof(int));
  double *bold = (double *)tessary::scratchAlloc(scratch, p1, sizeof(double));
  Path s;
  s.b = (double *)tessary::scratchAlloc(scratch, p1, sizeof(double));
  s.xv = (double *)tessary::scratchAlloc(scratch, p1, sizeof(double));
  s.active = (int *)tessary::scratchAlloc(scratch, p1, sizeof(int));
  s.slot = (int *)tessary::scratchAlloc(scratch, p1, sizeof(int));
  s.g = (double *)tessary::scratchAlloc(scratch, p1, sizeof(double));
  s.C = (double *)tessary::scratchAlloc(scratch, cap > 0 ? p1 * (size_t)cap : 1, sizeof(double));
  s.Ca = (double *)tessary::scratchAlloc(scratch, cap > 0 ? (size_t)cap * cap : 1, sizeof(double));
  s.ga = (double *)tessary::scratchAlloc(scratch, cap > 0 ? (size_t)cap : 1, sizeof(double));
  s.bstart = (double *)tessary::scratchAlloc(scratch, cap > 0 ? (size_t)cap : 1, sizeof(double));
  s.r = (double *)tessary::scratchAlloc(scratch, n, sizeof(double));
  s.v = (double *)tessary::scratchAlloc(scratch, n, sizeof(double));
  s.eta = (double *)tessary::scratchAlloc(scratch, n, sizeof(double));
  s.u = (double *)tessary::scratchAlloc(scratch, n, sizeof(double));
  const int kern = tessary::dots::kernel();
  s.kern = kern;

  // from here on, no R call: the arithmetic of the path
  for (int i = 0; i < n; ++i) {
    wn[i] = wv[i] / sw;
    yy[i] = yv[i] - (fam == FAMILY_GAUSSIAN && ov ? ov[i] : 0.0);
  }
  double vsum = 0.0;
  int vcount = 0;
  for (int j = 0; j < p; ++j) {
    const double *xj = d.x + (R_xlen_t)n * j;
    bool constant = true;
    for (int i = 1; i < n && constant; ++i) constant = xj[i] == xj[0];
    if (R_FINITE(pv[j])) {
      vsum += pv[j];
      ++vcount;
    }
    const double m = tessary::dots::dot(kern, wn, xj, n);
    double *zj = z + (R_xlen_t)n * j;
    #pragma omp simd
    for (int i = 0; i < n; ++i) zj[i] = xj[i] - m;
    double q;
    tessary::dots::squares(kern, wn, zj, n, 1, &q);
    xm[j] = m;
    xs[j] = stdz ? sqrt(q) : 1.0;
    skip[j] = constant || !R_FINITE(pv[j]) || !(xs[j] > 0.0) || !(q > 0.0);
    const double sj = xs[j];
    if (skip[j]) {
      for (int i = 0; i < n; ++i) zj[i] = 0.0;
    } else {
      #pragma omp simd
      for (int i = 0; i < n; ++i) zj[i] /= sj;
    }
    s.xv[j] = skip[j] ? 0.0 : (stdz ? 1.0 : q);
    s.b[j] = 0.0;
    s.slot[j] = -1;
  }
  for (int j = 0; j < p; ++j) vp[j] = vsum > 0.0 && R_FINITE(pv[j]) ? pv[j] * vcount / vsum : 0.0;

  s.n = n;
  s.p = p;
  s.family = fam;
  s.cov = cov;
  s.w = wn;
  s.y = yy;
  s.off = fam == FAMILY_GAUSSIAN ? nullptr : ov;
  s.z = z;
  s.vp = vp;
  s.skip = skip;
  s.cap = cap;
  s.nactive = 0;
  s.passes = 0;
  s.maxpasses = passes;
  double ym = 0.0;
  for (int i = 0; i < n; ++i) ym += wn[i] * yy[i];
  double dev0 = 0.0;
  if (fam == FAMILY_GAUSSIAN) {
    for (int i = 0; i < n; ++i) dev0 += wn[i] * (yy[i] - ym) * (yy[i] - ym);
    if (cov) {
      for (int j = 0; j < p; ++j) {
        const double *zj = z + (R_xlen_t)n * j;
        double q = 0.0;
        for (int i = 0; i < n; ++i) q += wn[i] * zj[i] * (yy[i] - ym);
        s.g[j] = q;
      }
    } else {
      // the rows' weighted residuals and fixed weights, as a GLM's
      for (int i = 0; i < n; ++i) {
        s.v[i] = wn[i];
        s.r[i] = wn[i] * (yy[i] - ym);
      }
    }
    s.a = ym;
  } else {
    // the null deviance: the intercept alone, fitted with the offset
    const double q = fam == FAMILY_BINOMIAL ? (ym < 1e-5 ? 1e-5 : (ym > 1 - 1e-5 ? 1 - 1e-5 : ym))
                                            : (ym < 1e-10 ? 1e-10 : ym);
    s.a = fam == FAMILY_BINOMIAL ? log(q / (1.0 - q)) : log(q);
    const double scale = fam == FAMILY_BINOMIAL ? q * (1.0 - q) : q;
    for (int it = 0; it < 100; ++it) {
      reweight(s);
      if (updateIntercept(s) < 1e-12 * scale) break;
    }
    reweight(s);
    dev0 = deviance(s);
  }
  s.thr = th * (dev0 > 0.0 ? dev0 : 1.0);
  if (cov) memcpy(g0, s.g, sizeof(double) * (size_t)p);

  // the lambdas: the given ones, or (own) from the least whose model holds
  // only the unpenalised columns, found at the first (the largest
  // gradient there, against its column's penalty)
  if (!own) memcpy(lam, REAL(lambda), sizeof(double) * (size_t)L);

  // the start: a model on the columns' own scale, its columns entered in
  // their order
  bool started = true;
  if (sb) {
    double shift = 0.0;
    for (int j = 0; j < p; ++j) {
      if (skip[j] || sb[j] == 0.0) continue;
      s.b[j] = sb[j] * xs[j];
      shift += xm[j] * sb[j];
      if (!enter(s, j)) started = false;
    }
    if (fam == FAMILY_GAUSSIAN) {
      // the residuals of the start, and every column's gradient at it
      for (int i = 0; i < n; ++i) {
        double e = yy[i] - ym;
        for (int k = 0; k < s.nactive; ++k) {
          const int j = s.active[k];
          e -= z[(R_xlen_t)n * j + i] * s.b[j];
        }
        s.r[i] = e;
      }
      if (cov) {
        for (int j = 0; j < p; ++j) {
          const double *zj = z + (R_xlen_t)n * j;
          double q = 0.0;
          for (int i = 0; i < n; ++i) q += wn[i] * zj[i] * s.r[i];
          s.g[j] = q;
        }
      } else {
        for (int i = 0; i < n; ++i) s.r[i] *= wn[i];
      }
    } else {
      s.a = REAL(startA0)[0] + shift;
      reweight(s);
    }
  }
  // a Gaussian response is fitted on the scale of its standard deviation,
  // lambda with it, so the ridge part of the penalty is on that scale
  const double ridge_scale = fam == FAMILY_GAUSSIAN && dev0 > 0.0 ? sqrt(dev0) : 1.0;

  int done = 0;
  for (int j = 0; j < p; ++j) bprev[j] = 0.0;
  for (int l = 0; l < L && started; ++l) {
    const double at = own && l == 0 ? 1e35 : lam[l];
    const double l1 = at * alp, l2 = at * (1.0 - alp) / ridge_scale;
    double dev = 0.0;
    // along a stretch of the path where the model's columns and signs
    // stay, a Gaussian solution moves (for the lasso, exactly) on a line in
    // lambda: the descent starts from the line through the last two (a
    // GLM's path bends, and its reweighting gained nothing from it)
    const bool line = fam == FAMILY_GAUSSIAN && l >= 2 && lam[l - 1] < lam[l - 2];
    const double t = line ? (lam[l] - lam[l - 1]) / (lam[l - 1] - lam[l - 2]) : 0.0;
    for (int k = 0; k < s.nactive; ++k) {
      const int j = s.active[k];
      const double bj = s.b[j], pj = bprev[j];
      bprev[j] = bj;
      if (!line || bj == 0.0 || pj == 0.0) continue;
      const double nb = bj + t * (bj - pj);
      if ((nb > 0.0) == (bj > 0.0)) moveTo(s, j, nb);
    }
    const int status = fam == FAMILY_GAUSSIAN ? descend(s, l1, l2) : irls(s, l1, l2, bold, &dev);
    if (status != SETTLED) break;
    if (own && l == 0) {
      double gmax = 0.0;
      for (int j = 0; j < p; ++j) {
        if (skip[j] || !(vp[j] > 0.0)) continue;
        const double gj = cov ? s.g[j] : tessary::dots::dot(s.kern, z + (R_xlen_t)n * j, s.r, n);
        if (fabs(gj) / vp[j] > gmax) gmax = fabs(gj) / vp[j];
      }
      const double step = pow(REAL(ratio)[0], 1.0 / (L - 1));
      lam[0] = gmax / (alp > 1e-3 ? alp : 1e-3);
      for (int k = 1; k < L; ++k) lam[k] = lam[k - 1] * step;
    }
    double *bl = bo + (R_xlen_t)p * l;
    double a = s.a;
    int nz = 0;
    for (int j = 0; j < p; ++j) {
      bl[j] = s.b[j] == 0.0 ? 0.0 : s.b[j] / xs[j];
      a -= xm[j] * bl[j];
      nz += s.b[j] != 0.0;
    }
    ao[l] = a;
    // the share of the null deviance the model explains
    double explained = 0.0;
    if (dev0 > 0.0) {
      if (fam != FAMILY_GAUSSIAN) {
        explained = 1.0 - dev / dev0;
      } else if (cov) {
        // sum(w * r^2) = dev0 - b'(g0 + g), g the gradient at b
        double q = 0.0;
        for (int k = 0; k < s.nactive; ++k) {
          const int j = s.active[k];
          q += s.b[j] * (g0[j] + s.g[j]);
        }
        explained = q / dev0;
      } else {
        double q = 0.0;
        for (int i = 0; i < n; ++i)
          if (wn[i] > 0.0) q += s.r[i] * s.r[i] / wn[i];
        explained = 1.0 - q / dev0;
      }
    }
    dr[l] = explained;
    done = l + 1;
    if (!own) {
      if (nz > most) break;
      if (fam != FAMILY_GAUSSIAN && explained >= 0.999) break;
    } else if (done >= (L < 5 ? L : 5)) {
      if (nz > most || explained > 0.999) break;
      const double gain = l ? explained - dr[l - 1] : explained;
      if (fam == FAMILY_GAUSSIAN ? gain < 1e-5 * explained : gain < 1e-5) break;
    }
  }

  // the result, cut to the lambdas fitted
  SEXP out = PROTECT(Rf_allocVector(VECSXP, 5));
  SEXP nm = PROTECT(Rf_allocVector(STRSXP, 5));
  const char *names[] = {"a0", "beta", "lambda", "dev.ratio", "nulldev"};
  for (int k = 0; k < 5; ++k) SET_STRING_ELT(nm, k, Rf_mkChar(names[k]));
  Rf_setAttrib(out, R_NamesSymbol, nm);
  SEXP a2 = PROTECT(Rf_allocVector(REALSXP, done));
  if (done) memcpy(REAL(a2), ao, sizeof(double) * (size_t)done);
  SET_VECTOR_ELT(out, 0, a2);
  SEXP b2 = PROTECT(Rf_allocMatrix(REALSXP, p, done));
  if ((size_t)p * done > 0) memcpy(REAL(b2), bo, sizeof(double) * (size_t)p * done);
  SET_VECTOR_ELT(out, 1, b2);
  SEXP l2 = PROTECT(Rf_allocVector(REALSXP, done));
  if (done) memcpy(REAL(l2), lam, sizeof(double) * (size_t)done);
  SET_VECTOR_ELT(out, 2, l2);
  SEXP d2 = PROTECT(Rf_allocVector(REALSXP, done));
  if (done) memcpy(REAL(d2), dr, sizeof(double) * (size_t)done);
  SET_VECTOR_ELT(out, 3, d2);
  SET_VECTOR_ELT(out, 4, Rf_ScalarReal(dev0 * sw));
  tessary::scratchRelease(scratch);
  UNPROTECT(7);
  return out;
}
