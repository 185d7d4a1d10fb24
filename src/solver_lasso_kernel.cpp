// The solver of the lasso path: the standardized columns, the path's own
// lambdas, its start, its lambdas one after another (each fitted by the
// descent of solver_lasso_descent.cpp) and its end (solver_lasso.h). Raw
// pointers only: no R call.
#include "solver_dots.h"
#include "solver_lasso.h"
#include <math.h>
#include <string.h>

namespace tessary {
namespace lasso {
namespace {

// The lambdas of a path of its own, from the largest gradient at the
// model of the unpenalised columns alone (the state at the first lambda)
// against its column's penalty, down to `ratio` times it, evenly on the
// log scale.
void ownLambdas(const Path &s, double alpha, double ratio, int L, double *lam) {
  double gmax = 0.0;
  for (int j = 0; j < s.p; ++j) {
    if (s.skip[j] || !(s.vp[j] > 0.0)) continue;
    const double gj = s.cov ? s.g[j] : tessary::dots::dot(s.kern, s.z + (R_xlen_t)s.n * j, s.r, s.n);
    if (fabs(gj) / s.vp[j] > gmax) gmax = fabs(gj) / s.vp[j];
  }
  const double step = pow(ratio, 1.0 / (L - 1));
  lam[0] = gmax / (alpha > 1e-3 ? alpha : 1e-3);
  for (int k = 1; k < L; ++k) lam[k] = lam[k - 1] * step;
}

}  // namespace

void standardizeColumns(const Problem &pr, Path &s, Work &wk, int *skip, double *vp) {
  const int n = pr.n, p = pr.p;
  double vsum = 0.0;
  int vcount = 0;
  double *z = (double *)s.z;
  for (int j = 0; j < p; ++j) {
    const double *xj = pr.x + (R_xlen_t)n * j;
    bool constant = true;
    for (int i = 1; i < n && constant; ++i) constant = xj[i] == xj[0];
    if (R_FINITE(pr.pf[j])) {
      vsum += pr.pf[j];
      ++vcount;
    }
    const double m = tessary::dots::dot(s.kern, wk.wn, xj, n);
    double *zj = z + (R_xlen_t)n * j;
    #pragma omp simd
    for (int i = 0; i < n; ++i) zj[i] = xj[i] - m;
    double q;
    tessary::dots::squares(s.kern, wk.wn, zj, n, 1, &q);
    wk.xm[j] = m;
    wk.xs[j] = pr.standardize ? sqrt(q) : 1.0;
    skip[j] = constant || !R_FINITE(pr.pf[j]) || !(wk.xs[j] > 0.0) || !(q > 0.0);
    const double sj = wk.xs[j];
    if (skip[j]) {
      for (int i = 0; i < n; ++i) zj[i] = 0.0;
    } else {
      #pragma omp simd
      for (int i = 0; i < n; ++i) zj[i] /= sj;
    }
    s.xv[j] = skip[j] ? 0.0 : (pr.standardize ? 1.0 : q);
    s.b[j] = 0.0;
    s.slot[j] = -1;
  }
  for (int j = 0; j < p; ++j)
    vp[j] = vsum > 0.0 && R_FINITE(pr.pf[j]) ? pr.pf[j] * vcount / vsum : 0.0;
}

namespace {

// The Gaussian residuals and every column's gradient at the current
// coefficients (after a start).
void gaussianResiduals(Path &s, double ym) {
  const int n = s.n;
  for (int i = 0; i < n; ++i) {
    double e = s.y[i] - ym;
    for (int k = 0; k < s.nactive; ++k) {
      const int j = s.active[k];
      e -= s.z[(R_xlen_t)n * j + i] * s.b[j];
    }
    s.r[i] = e;
  }
  if (s.cov) {
    for (int j = 0; j < s.p; ++j) {
      const double *zj = s.z + (R_xlen_t)n * j;
      double q = 0.0;
      for (int i = 0; i < n; ++i) q += s.w[i] * zj[i] * s.r[i];
      s.g[j] = q;
    }
  } else {
    for (int i = 0; i < n; ++i) s.r[i] *= s.w[i];
  }
}

// The share of the null deviance dev0 the model explains (dev: a GLM's
// deviance at its solution).
double explainedShare(const Path &s, double dev0, double dev, const double *g0) {
  if (!(dev0 > 0.0)) return 0.0;
  if (s.family != FAMILY_GAUSSIAN) return 1.0 - dev / dev0;
  double q = 0.0;
  if (s.cov) {
    // sum(w * r^2) = dev0 - b'(g0 + g), g the gradient at b
    for (int k = 0; k < s.nactive; ++k) {
      const int j = s.active[k];
      q += s.b[j] * (g0[j] + s.g[j]);
    }
    return q / dev0;
  }
  for (int i = 0; i < s.n; ++i)
    if (s.w[i] > 0.0) q += s.r[i] * s.r[i] / s.w[i];
  return 1.0 - q / dev0;
}

}  // namespace

int runPath(const Problem &pr, Path &s, Work &wk, int *status, double *dev0out) {
  const int n = pr.n, p = pr.p, fam = pr.family, L = pr.L;
  const bool own = pr.lambda == nullptr;
  const double alp = pr.alpha;
  double ym = 0.0;
  for (int i = 0; i < n; ++i) ym += wk.wn[i] * wk.yy[i];
  double dev0 = 0.0;
  if (fam == FAMILY_GAUSSIAN) {
    for (int i = 0; i < n; ++i) dev0 += wk.wn[i] * (wk.yy[i] - ym) * (wk.yy[i] - ym);
    if (s.cov) {
      for (int j = 0; j < p; ++j) {
        const double *zj = s.z + (R_xlen_t)n * j;
        double q = 0.0;
        for (int i = 0; i < n; ++i) q += wk.wn[i] * zj[i] * (wk.yy[i] - ym);
        s.g[j] = q;
      }
    } else {
      // the rows' weighted residuals and fixed weights, as a GLM's
      for (int i = 0; i < n; ++i) {
        s.v[i] = wk.wn[i];
        s.r[i] = wk.wn[i] * (wk.yy[i] - ym);
      }
    }
    s.a = ym;
  } else {
    dev0 = fitNull(s);
  }
  *dev0out = dev0;
  s.thr = pr.thresh * (dev0 > 0.0 ? dev0 : 1.0);
  if (s.cov) memcpy(wk.g0, s.g, sizeof(double) * (size_t)p);
  if (!own) memcpy(wk.lam, pr.lambda, sizeof(double) * (size_t)L);

  // the start: a model on the columns' own scale, its columns entered in
  // their order
  *status = SETTLED;
  if (pr.startBeta) {
    double shift = 0.0;
    for (int j = 0; j < p; ++j) {
      if (s.skip[j] || pr.startBeta[j] == 0.0) continue;
      s.b[j] = pr.startBeta[j] * wk.xs[j];
      shift += wk.xm[j] * pr.startBeta[j];
      if (!enter(s, j)) {
        *status = FULL;
        return 0;
      }
    }
    if (fam == FAMILY_GAUSSIAN) {
      gaussianResiduals(s, ym);
    } else {
      s.a = pr.startA0 + shift;
      reweight(s);
    }
  }
  // a Gaussian response is fitted on the scale of its standard deviation,
  // lambda with it, so the ridge part of the penalty is on that scale
  const double ridge_scale = fam == FAMILY_GAUSSIAN && dev0 > 0.0 ? sqrt(dev0) : 1.0;

  int done = 0;
  for (int j = 0; j < p; ++j) wk.bprev[j] = 0.0;
  for (int l = 0; l < L; ++l) {
    // the first of its own lambdas is where only the unpenalised columns
    // are in the model: fitted with the others held at 0, whatever the
    // scale of the response, and its lambda read off the gradient there
    s.frozen = own && l == 0;
    const double at = s.frozen ? 0.0 : wk.lam[l];
    const double l1 = at * alp, l2 = at * (1.0 - alp) / ridge_scale;
    double dev = 0.0;
    // along a stretch of the path where the model's columns and signs
    // stay, a Gaussian solution moves (for the lasso, exactly) on a line in
    // lambda: the descent starts from the line through the last two (a
    // GLM's path bends, and its reweighting gained nothing from it)
    const bool line = fam == FAMILY_GAUSSIAN && l >= 2 && wk.lam[l - 1] < wk.lam[l - 2];
    const double t = line ? (wk.lam[l] - wk.lam[l - 1]) / (wk.lam[l - 1] - wk.lam[l - 2]) : 0.0;
    for (int k = 0; k < s.nactive; ++k) {
      const int j = s.active[k];
      const double bj = s.b[j], pj = wk.bprev[j];
      wk.bprev[j] = bj;
      if (!line || bj == 0.0 || pj == 0.0) continue;
      const double nb = bj + t * (bj - pj);
      if ((nb > 0.0) == (bj > 0.0)) moveTo(s, j, nb);
    }
    const int st = fam == FAMILY_GAUSSIAN ? descend(s, l1, l2) : irls(s, l1, l2, wk.bold, &dev);
    s.frozen = false;
    if (st != SETTLED) {
      *status = st;
      break;
    }
    if (own && l == 0) ownLambdas(s, alp, pr.ratio, L, wk.lam);
    double *bl = wk.bo + (R_xlen_t)p * l;
    double a = s.a;
    int nz = 0;
    for (int j = 0; j < p; ++j) {
      bl[j] = s.b[j] == 0.0 ? 0.0 : s.b[j] / wk.xs[j];
      a -= wk.xm[j] * bl[j];
      nz += s.b[j] != 0.0;
    }
    wk.ao[l] = a;
    const double explained = explainedShare(s, dev0, dev, wk.g0);
    wk.dr[l] = explained;
    done = l + 1;
    if (!own) {
      if (nz > pr.dfmax) break;
      if (fam != FAMILY_GAUSSIAN && explained >= 0.999) break;
    } else if (done >= (L < 5 ? L : 5)) {
      if (nz > pr.dfmax || explained > 0.999) break;
      const double gain = l ? explained - wk.dr[l - 1] : explained;
      if (fam == FAMILY_GAUSSIAN ? gain < 1e-5 * explained : gain < 1e-5) break;
    }
  }
  return done;
}

}  // namespace lasso
}  // namespace tessary
