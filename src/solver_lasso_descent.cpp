// The lasso's fit at one lambda: coordinate descent on standardized
// columns (descend()), a GLM's reweighting with step-halving (irls()) and
// the null model with the offset (fitNull()), on the state of a Path
// (solver_lasso.h). Raw pointers only: no R call.
#include "solver_dots.h"
#include "solver_family.h"
#include "solver_lasso.h"
#include <math.h>
#include <string.h>

namespace tessary {
namespace lasso {
namespace {

inline double soft(double u, double t) {
  if (u > t) return u - t;
  if (u < -t) return u + t;
  return 0.0;
}

// One update of column j at penalty (l1, l2): *change is xv_j * change^2.
// False where the column cannot enter. `given`: its gradient, computed
// from the residuals as they are (else computed here); *moved says whether
// the coefficient, and with it the residuals, changed.
inline bool update(Path &s, int j, double l1, double l2, double *change,
                   const double *given = nullptr, bool *moved = nullptr) {
  *change = 0.0;
  if (moved) *moved = false;
  double g;
  const double *zj = s.z + (R_xlen_t)s.n * j;
  if (s.cov) {
    g = s.g[j];
  } else {
    g = given ? *given : tessary::dots::dot(s.kern, zj, s.r, s.n);
  }
  const double old = s.b[j];
  const double nb = soft(g + s.xv[j] * old, l1 * s.vp[j]) / (s.xv[j] + l2 * s.vp[j]);
  const double d = nb - old;
  if (d == 0.0) return true;
  if (s.slot[j] < 0 && !enter(s, j)) return false;
  moveTo(s, j, nb);
  if (moved) *moved = true;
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
  eachRow(s, [&](int i0, int i1) {
    #pragma omp simd
    for (int i = i0; i < i1; ++i) s.r[i] -= d * s.v[i];
  });
  return sv * d * d;
}

// Whether column j takes part in a descent: not while frozen, if penalised.
inline bool inPlay(const Path &s, int j) {
  return !s.skip[j] && !(s.frozen && s.vp[j] > 0.0);
}

// A GLM's sweep of every column on rowThreads() threads, the same updates
// in the same order as one at a time: the gradients of a run of columns
// outside the model (which mostly stay at 0 and leave the residuals as
// they are) are computed at once from the residuals, up to the next
// column of the model; where one of them moves, those after it are
// computed again from the residuals it left. Returns false where a column
// cannot enter; *dlx is raised to the largest change.
bool sweepRuns(Path &s, double l1, double l2, double *dlx) {
  const int p = s.p, nth = rowThreads(s);
  double c;
  int j = 0;
  while (j < p) {
    int e = j;
    while (e < p && s.slot[e] < 0) ++e;
#ifdef _OPENMP
#pragma omp parallel for num_threads(nth) schedule(dynamic, 2) if (e - j > 1)
#endif
    for (int k = j; k < e; ++k)
      if (inPlay(s, k)) s.gb[k] = tessary::dots::dot(s.kern, s.z + (R_xlen_t)s.n * k, s.r, s.n);
    bool moved = false;
    for (; j < e && !moved; ++j) {
      if (!inPlay(s, j)) continue;
      if (!update(s, j, l1, l2, &c, s.gb + j, &moved)) return false;
      if (c > *dlx) *dlx = c;
    }
    if (moved) continue;   // on from the column after the one that moved
    if (e < p) {           // the model's column
      if (inPlay(s, e)) {
        if (!update(s, e, l1, l2, &c)) return false;
        if (c > *dlx) *dlx = c;
      }
      j = e + 1;
    }
  }
  return true;
}

// The deviance at the linear predictor reweight() left (weights summing
// to 1).
double deviance(const Path &s) {
  double dev = 0.0;
  if (rowThreads(s) == 1) {
    for (int i = 0; i < s.n; ++i)
      if (s.w[i] > 0.0) dev += s.w[i] * tessary::family::deviance(s.family, s.y[i], s.eta[i]);
    return dev;
  }
  // each row's term on the threads, their sum in row order (a row of
  // weight 0 adds nothing)
  eachRow(s, [&](int i0, int i1) {
    for (int i = i0; i < i1; ++i)
      s.dv[i] = s.w[i] > 0.0 ? s.w[i] * tessary::family::deviance(s.family, s.y[i], s.eta[i]) : 0.0;
  });
  for (int i = 0; i < s.n; ++i)
    if (s.w[i] > 0.0) dev += s.dv[i];
  return dev;
}

// The penalty of the current coefficients at (l1, l2).
double penalty(const Path &s, double l1, double l2) {
  double q = 0.0;
  for (int k = 0; k < s.nactive; ++k) {
    const int j = s.active[k];
    const double bj = s.b[j];
    q += s.vp[j] * (l1 * fabs(bj) + 0.5 * l2 * bj * bj);
  }
  return q;
}

}  // namespace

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
    if (!s.cov && rowThreads(s) > 1) {
      if (!sweepRuns(s, l1, l2, &dlx)) return FULL;
    } else {
      for (int j = 0; j < s.p; ++j) {
        if (!inPlay(s, j)) continue;
        if (!update(s, j, l1, l2, &c)) return FULL;
        if (c > dlx) dlx = c;
      }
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

// A GLM's linear predictor at the current coefficients, its working
// weights and weighted residuals, and the columns' sums of squares under
// those weights.
void reweight(Path &s) {
  const int n = s.n;
  eachRow(s, [&](int i0, int i1) {
    for (int i = i0; i < i1; ++i) s.eta[i] = s.a + (s.off ? s.off[i] : 0.0);
    for (int k = 0; k < s.nactive; ++k) {
      const int j = s.active[k];
      const double bj = s.b[j];
      if (bj == 0.0) continue;
      const double *zj = s.z + (R_xlen_t)n * j;
      #pragma omp simd
      for (int i = i0; i < i1; ++i) s.eta[i] += bj * zj[i];
    }
    for (int i = i0; i < i1; ++i) {
      const double mu = tessary::family::mean(s.family, s.eta[i]);
      s.v[i] = s.w[i] * tessary::family::variance(s.family, mu);
      s.r[i] = s.w[i] * (s.y[i] - mu);
    }
  });
  const int nth = rowThreads(s);
  if (nth == 1) return tessary::dots::squares(s.kern, s.v, s.z, n, s.p, s.xv);
  // the columns four at a time as squares() takes them, the last few as
  // it takes them, so that each column's sum is the one it gives
  const int groups = s.p / 4, tail = s.p - 4 * groups;
#ifdef _OPENMP
#pragma omp parallel for num_threads(nth) schedule(dynamic, 1)
#endif
  for (int g = 0; g <= groups; ++g) {
    const int j = 4 * g, cols = g < groups ? 4 : tail;
    if (cols) tessary::dots::squares(s.kern, s.v, s.z + (R_xlen_t)n * j, n, cols, s.xv + j);
  }
}

// A GLM at one lambda, reweighted until a reweighting moves the
// coefficients no more than a sweep may (as many times as the passes
// allow, as glmnet reweights); the deviance at its solution. A
// reweighting that raises the penalised deviance (a step too long, as a
// count's far from its solution takes) is halved towards where it began
// until it does not. The weights on entry are those of the coefficients
// it starts from, and on leaving those of its solution, where the next
// lambda starts. `bold` holds the model's coefficients as a reweighting
// began.
int irls(Path &s, double l1, double l2, double *bold, double *dev) {
  int status = SETTLED;
  double obj = deviance(s) / 2.0 + penalty(s, l1, l2);
  for (;;) {
    for (int k = 0; k < s.nactive; ++k) bold[k] = s.b[s.active[k]];
    const int before = s.nactive;
    const double a_before = s.a;
    const int d = descend(s, l1, l2);
    if (d != SETTLED) {
      status = d;
      break;
    }
    double sv = 0.0;
    for (int i = 0; i < s.n; ++i) sv += s.v[i];
    double dlx = sv * (s.a - a_before) * (s.a - a_before);
    for (int k = 0; k < s.nactive; ++k) {
      const double dk = s.b[s.active[k]] - (k < before ? bold[k] : 0.0);
      const double c = s.xv[s.active[k]] * dk * dk;
      if (c > dlx) dlx = c;
    }
    reweight(s);
    double now = deviance(s) / 2.0 + penalty(s, l1, l2);
    int h = 0;
    for (; h < 50 && !(now <= obj + 1e-9 * fabs(obj)); ++h) {
      for (int k = 0; k < s.nactive; ++k) {
        const int j = s.active[k];
        s.b[j] = 0.5 * (s.b[j] + (k < before ? bold[k] : 0.0));
      }
      s.a = 0.5 * (s.a + a_before);
      reweight(s);
      now = deviance(s) / 2.0 + penalty(s, l1, l2);
    }
    obj = now;
    // a halved step goes on from where it got to; one that no halving
    // makes better leaves the solution where it is
    if ((h == 0 && dlx < s.thr) || h == 50) {
      status = SETTLED;
      break;
    }
  }
  *dev = deviance(s);
  return status;
}

// The intercept alone of a GLM, with its offset (the model of the null
// deviance): a count's in closed form, a binary one's by Newton's method on
// the log-likelihood, each step halved while it lowers the likelihood. Its
// weights and residuals are left by reweight(); returns the deviance.
double fitNull(Path &s) {
  const int n = s.n;
  double sy = 0.0;
  for (int i = 0; i < n; ++i) sy += s.w[i] * s.y[i];
  double omax = -HUGE_VAL;
  if (s.off)
    for (int i = 0; i < n; ++i)
      if (s.w[i] > 0.0 && s.off[i] > omax) omax = s.off[i];
  if (!s.off || !(omax > -HUGE_VAL)) omax = 0.0;
  // sum(w * exp(offset)) as exp(omax) * se, without overflow
  double se = 0.0;
  for (int i = 0; i < n; ++i) se += s.w[i] * exp((s.off ? s.off[i] : 0.0) - omax);
  if (s.family == FAMILY_POISSON) {
    const double m = sy > 0.0 ? sy : tessary::family::kCountMin;
    s.a = log(m) - log(se) - omax;
  } else {
    // from the intercept of the mean, less the offset's weighted mean
    const double lo = tessary::family::kProbMin;
    const double q = sy < lo ? lo : (sy > 1 - lo ? 1 - lo : sy);
    double om = 0.0;
    if (s.off)
      for (int i = 0; i < n; ++i) om += s.w[i] * s.off[i];
    s.a = log(q / (1.0 - q)) - om;
    reweight(s);
    double dev = deviance(s);
    for (int it = 0; it < 100; ++it) {
      double sr = 0.0, sv = 0.0;
      for (int i = 0; i < n; ++i) {
        sr += s.r[i];
        sv += s.v[i];
      }
      if (!(sv > 0.0)) break;
      const double a0 = s.a, step = sr / sv;
      double now = dev;
      for (double t = 1.0; t > 1e-10; t *= 0.5) {
        s.a = a0 + t * step;
        reweight(s);
        now = deviance(s);
        if (now <= dev) break;
      }
      if (!(now <= dev)) {
        s.a = a0;
        break;
      }
      const double gain = dev - now;
      dev = now;
      if (fabs(step) < 1e-12 * (1.0 + fabs(s.a)) || gain <= 1e-15 * dev) break;
    }
  }
  reweight(s);
  return deviance(s);
}

}  // namespace lasso
}  // namespace tessary
