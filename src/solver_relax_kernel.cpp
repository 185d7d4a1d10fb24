// The relaxed lasso's refits: at each lambda of a path, the unpenalised fit
// (least squares, or the GLM by iteratively reweighted least squares) on
// the columns the lasso holds there. A model of more terms than `cap` is
// not refitted, nor one whose refit is singular or runs away (separation):
// there the refit is the lasso itself. A GLM's refit that would move some
// row's linear predictor more than log(1e4) from the lasso's is taken as
// far as that and no further, on the line from the lasso's coefficients
// to it. Successive lambdas that hold the
// same columns share one refit; a Gaussian refit extends the Cholesky
// factor of the last one's columns, as far as it keeps them in their
// order, by its new ones, and a GLM's refit starts from the last one
// (a column new to the model at 0), else from the lasso's estimates.
#include "solver_dots.h"
#include "solver_family.h"
#include "solver_relax.h"
#include <math.h>
#include <string.h>

namespace {

using tessary::relax::Problem;
using tessary::relax::Work;
using tessary::FAMILY_GAUSSIAN;

// Whether a Cholesky pivot d of a column whose Gram diagonal is g leaves
// the column independent of the ones before it: its residual on them, d^2,
// more than kSingular of its own sum of squares, g (1 - R^2 above 1e-14).
// Relative to the column's own scale, so that no column's units decide.
constexpr double kSingular = 1e-7;
inline bool independent(double d, double g) { return d > kSingular * sqrt(g); }

// A refitted GLM coefficient beyond this many units of the linear
// predictor per standard deviation of its column runs away (separation).
constexpr double kRunaway = 1e6;

// The most a GLM refit may move a row's linear predictor from the lasso's
// at the same lambda: log(1e4), so that a probability the lasso puts at
// 0.5 stays above 1e-4, and a count's mean within a factor of 1e4.
const double kMaxShift = log(1e4);

// The refit (b of the k columns `set`, at places idx among the centred
// columns X of means mx; intercept a0, on the columns' own scale) as the
// path's model at one lambda, into out (q coefficients) and *outa. A GLM's
// (`guard`) is taken from the lasso's model there (bl, al) towards it only
// as far as keeps every row's linear predictor within kMaxShift of the
// lasso's: a refit that moves some row further is a separation the rows
// cannot refute. `d` is scratch of n rows.
void place_refit(int n, int k, const double *X, const int *idx, const double *mx,
                 const int *set, const double *w, const double *b, double a0,
                 const double *bl, double al, bool guard, double *out, int q,
                 double *outa, double *d) {
  double t = 1.0;
  if (guard) {
    // d: each row's shift of the linear predictor, column by column
    double c = a0 - al;
    for (int a = 0; a < k; ++a) c += mx[idx[a]] * (b[a] - bl[set[a]]);
    for (int i = 0; i < n; ++i) d[i] = c;
    for (int a = 0; a < k; ++a) {
      const double *Xa = X + (R_xlen_t)n * idx[a];
      const double e = b[a] - bl[set[a]];
      #pragma omp simd
      for (int i = 0; i < n; ++i) d[i] += Xa[i] * e;
    }
    double far = 0.0;
    for (int i = 0; i < n; ++i)
      if (w[i] > 0.0 && fabs(d[i]) > far) far = fabs(d[i]);
    if (far > kMaxShift) t = kMaxShift / far;
  }
  for (int j = 0; j < q; ++j) out[j] = 0.0;
  if (t == 1.0) {
    // the refit itself, to the bit
    for (int a = 0; a < k; ++a) out[set[a]] = b[a];
    *outa = a0;
    return;
  }
  for (int a = 0; a < k; ++a) out[set[a]] = bl[set[a]] + t * (b[a] - bl[set[a]]);
  *outa = al + t * (a0 - al);
}

// The solution of G[idx, idx] b = r for a Gram matrix G (column-major,
// leading dimension ld) by its Cholesky factor in R (k x k scratch), its
// inner products by the variant `kern`; r may be b itself. False where
// G[idx, idx] is singular or nearly so (a pivot that independent()
// refuses).
bool spdSolve(int kern, const double *G, int ld, const int *idx, int k, const double *r,
              double *R, double *b) {
  for (int c = 0; c < k; ++c) {
    for (int a = 0; a <= c; ++a) {
      const double s = G[(R_xlen_t)ld * idx[c] + idx[a]] -
                       tessary::dots::dot(kern, R + (R_xlen_t)k * a, R + (R_xlen_t)k * c, a);
      if (a == c) {
        if (!(s > 0.0)) return false;
        const double d = sqrt(s);
        if (!independent(d, G[(R_xlen_t)ld * idx[c] + idx[c]])) return false;
        R[(R_xlen_t)k * c + c] = d;
      } else {
        R[(R_xlen_t)k * c + a] = s / R[(R_xlen_t)k * a + a];
      }
    }
  }
  // R'R b = r: forward with R', back with R
  for (int a = 0; a < k; ++a) {
    b[a] = (r[a] - tessary::dots::dot(kern, R + (R_xlen_t)k * a, b, a)) / R[(R_xlen_t)k * a + a];
  }
  for (int a = k - 1; a >= 0; --a) {
    double s = b[a];
    for (int t = a + 1; t < k; ++t) s -= R[(R_xlen_t)k * t + a] * b[t];
    b[a] = s / R[(R_xlen_t)k * a + a];
  }
  return true;
}

// Centres U's columns on their weighted means into W.X, with their means
// and weighted standard deviations; for a Gaussian response, centres y
// (less the offset) and forms U's Gram matrix and its inner products with
// y. Returns y's weighted mean (Gaussian), else 0.
double prepare(const Problem &P, Work &W) {
  const int n = P.n, u = W.u, kern = W.kern;
  const double *wv = P.w, *yv = P.y, *ov = P.off;
  for (int c = 0; c < u; ++c) {
    const double *xc = P.x + (R_xlen_t)n * W.cols[c];
    double m = 0.0;
    for (int i = 0; i < n; ++i) m += wv[i] * xc[i];
    m /= P.sw;
    W.mx[c] = m;
    double *Xc = W.X + (R_xlen_t)n * c;
    double q = 0.0;
    for (int i = 0; i < n; ++i) {
      Xc[i] = xc[i] - m;
      q += wv[i] * Xc[i] * Xc[i];
    }
    W.sx[c] = sqrt(q / P.sw);
  }
  double my = 0.0;
  if (P.family != FAMILY_GAUSSIAN) return my;
  for (int i = 0; i < n; ++i) my += wv[i] * (yv[i] - (ov ? ov[i] : 0.0));
  my /= P.sw;
  for (int i = 0; i < n; ++i) W.yc[i] = yv[i] - (ov ? ov[i] : 0.0) - my;
  for (int c = 0; c < u; ++c) {
    const double *Xc = W.X + (R_xlen_t)n * c;
    for (int i = 0; i < n; ++i) W.wx[i] = wv[i] * Xc[i];
    double *Gc = W.G + (R_xlen_t)u * c;
    tessary::dots::columns(kern, W.wx, W.X, n, c + 1, Gc);
    for (int e = 0; e < c; ++e) W.G[(R_xlen_t)u * e + c] = Gc[e];
    W.gr[c] = tessary::dots::dot(kern, W.wx, W.yc, n);
  }
  return my;
}

// The Gaussian refit of the k columns at places W.idx into W.b and *a0:
// b = G[idx, idx]^-1 gr[idx], from the Cholesky factor of the last
// refit's columns as far as this model keeps them, in their order, with
// this model's new columns appended. False where the columns are (nearly)
// dependent.
bool gaussianRefit(Work &W, int k, double my, double *a0) {
  const int u = W.u, kmax = W.kmax, kern = W.kern;
  const int *idx = W.idx;
  double *RG = W.RG, *G = W.G, *zf = W.zf, *b = W.b;
  int *ford = W.ford, *inF = W.inF, *inS = W.inS;
  bool ok = true;
  for (int a = 0; a < k; ++a) inS[idx[a]] = a + 1;
  int t = 0;
  while (t < W.fk && inS[ford[t]] &&
         independent(RG[(R_xlen_t)kmax * t + t], G[(R_xlen_t)u * ford[t] + ford[t]]))
    ++t;
  for (int f = t; f < W.fk; ++f) inF[ford[f]] = 0;
  int fk = t;
  for (int a = 0; a < k && ok; ++a) {
    const int c = idx[a];
    if (inF[c]) continue;
    double *rc = RG + (R_xlen_t)kmax * fk;
    const double *Gc = G + (R_xlen_t)u * c;
    for (int f = 0; f < fk; ++f)
      rc[f] = (Gc[ford[f]] - tessary::dots::dot(kern, RG + (R_xlen_t)kmax * f, rc, f)) /
              RG[(R_xlen_t)kmax * f + f];
    const double d2 = Gc[c] - tessary::dots::dot(kern, rc, rc, fk);
    if (!(d2 > 0.0) || !independent(sqrt(d2), Gc[c])) {
      ok = false;
      break;
    }
    rc[fk] = sqrt(d2);
    ford[fk++] = c;
    inF[c] = 1;
  }
  W.fk = fk;
  if (ok) {
    // R'R z = gr[ford]: forward with R', back with R
    for (int f = 0; f < fk; ++f)
      zf[f] = (W.gr[ford[f]] - tessary::dots::dot(kern, RG + (R_xlen_t)kmax * f, zf, f)) /
              RG[(R_xlen_t)kmax * f + f];
    for (int f = fk - 1; f >= 0; --f) {
      double v = zf[f];
      for (int e = f + 1; e < fk; ++e) v -= RG[(R_xlen_t)kmax * e + f] * zf[e];
      zf[f] = v / RG[(R_xlen_t)kmax * f + f];
    }
    for (int f = 0; f < fk; ++f) b[inS[ford[f]] - 1] = zf[f];
  }
  for (int a = 0; a < k; ++a) inS[idx[a]] = 0;
  if (ok) {
    *a0 = my;
    for (int a = 0; a < k; ++a) *a0 -= W.mx[idx[a]] * b[a];
  }
  return ok;
}

// A GLM's refit of the k columns W.set (at places W.idx) of model l by
// iteratively reweighted least squares into W.b and *a0, from the last
// refit's coefficients where it held the column (nlast of them, intercept
// la0), else from the lasso's. False where the weighted Gram matrix is
// singular, the deviance is not finite or a coefficient runs away.
bool glmRefit(const Problem &P, Work &W, int k, int l, int nlast, double la0, double *a0) {
  const int n = P.n, fam = P.family, kern = W.kern;
  const double *wv = P.w, *yv = P.y, *ov = P.off;
  const double *bl = P.B + (R_xlen_t)P.q * l;
  const int *set = W.set, *last = W.last;
  int *idx = W.idx;
  double *b = W.b, *pb = W.pb, *X = W.X, *eta = W.eta, *ww = W.ww, *zz = W.zz, *wx = W.wx,
         *xm = W.xm, *Gk = W.Gk, *rk = W.rk;
  // the start: the last refit's coefficients where it held the column
  for (int a = 0; a < k; ++a) b[a] = bl[set[a]];
  double ac = P.A0[l];
  if (nlast >= 0) {
    int t = 0;
    for (int a = 0; a < k; ++a) {
      while (t < nlast && last[t] < set[a]) ++t;
      b[a] = (t < nlast && last[t] == set[a]) ? W.lb[t] : 0.0;
    }
    ac = la0;
  }
  for (int a = 0; a < k; ++a) ac += W.mx[idx[a]] * b[a];   // the centred columns' intercept
  // a step that raises the deviance (too long, as a count's far from
  // its solution may be) is halved back towards the last one
  double dev_old = R_PosInf, pac = ac;
  int halved = 0;
  bool ok = true;
  for (int it = 0; it < 25 && ok; ++it) {
    double dev = 0.0;
    for (int i = 0; i < n; ++i) eta[i] = (ov ? ov[i] : 0.0) + ac;
    for (int a = 0; a < k; ++a) {
      const double *Xa = X + (R_xlen_t)n * idx[a];
      const double ba = b[a];
      #pragma omp simd
      for (int i = 0; i < n; ++i) eta[i] += Xa[i] * ba;
    }
    for (int i = 0; i < n; ++i) {
      const double e = eta[i];
      const double m = tessary::family::mean(fam, e);
      const double v = tessary::family::variance(fam, m);
      if (wv[i] > 0.0) dev += wv[i] * tessary::family::deviance(fam, yv[i], e);
      ww[i] = wv[i] * v;
      zz[i] = e - (ov ? ov[i] : 0.0) + (yv[i] - m) / v;
    }
    if (!(dev <= dev_old + 1e-9 * fabs(dev_old)) && R_FINITE(dev_old) && halved < 30) {
      for (int a = 0; a < k; ++a) b[a] = 0.5 * (b[a] + pb[a]);
      ac = 0.5 * (ac + pac);
      ++halved;
      --it;
      continue;
    }
    if (!R_FINITE(dev)) {
      ok = false;
      break;
    }
    if (fabs(dev - dev_old) < 1e-8 * (fabs(dev) + 0.1)) break;
    dev_old = dev;
    halved = 0;
    for (int a = 0; a < k; ++a) pb[a] = b[a];
    pac = ac;
    double sww = 0.0, zm = 0.0;
    for (int i = 0; i < n; ++i) {
      sww += ww[i];
      zm += ww[i] * zz[i];
    }
    zm /= sww;
    for (int a = 0; a < k; ++a)
      xm[a] = tessary::dots::dot(kern, ww, X + (R_xlen_t)n * idx[a], n) / sww;
    // the weighted sums of products of the columns less their weighted
    // means: with wx = ww * (x_a - xm_a), which sums to (nearly) 0,
    // sum(wx * (x_c - xm_c)) = sum(wx * x_c) - xm_c * sum(wx)
    for (int a = 0; a < k; ++a) {
      const double *Xa = X + (R_xlen_t)n * idx[a];
      double su = 0.0;
      for (int i = 0; i < n; ++i) {
        wx[i] = ww[i] * (Xa[i] - xm[a]);
        su += wx[i];
      }
      // each product as on one thread, the columns shared among the
      // threads (the same numbers for any thread count)
      const int nth = W.nth > 1 && a >= 3 ? W.nth : 1;
#ifdef _OPENMP
#pragma omp parallel for num_threads(nth) schedule(dynamic, 1) if (nth > 1)
#endif
      for (int c = 0; c <= a; ++c)
        Gk[(R_xlen_t)k * a + c] = Gk[(R_xlen_t)k * c + a] =
            tessary::dots::dot(kern, wx, X + (R_xlen_t)n * idx[c], n) - xm[c] * su;
      rk[a] = tessary::dots::dot(kern, wx, zz, n) - zm * su;
    }
    for (int a = 0; a < k; ++a) idx[a] = a;  // Gk is indexed 0..k-1
    ok = k == 0 || spdSolve(kern, Gk, k, idx, k, rk, W.Rf, b);
    for (int a = 0; a < k; ++a) idx[a] = W.place[set[a]];
    if (!ok) break;
    ac = zm;
    for (int a = 0; a < k; ++a) ac -= xm[a] * b[a];
    for (int a = 0; a < k; ++a)                 // separation: the refit runs away
      if (fabs(b[a]) * W.sx[idx[a]] > kRunaway) ok = false;
  }
  if (ok) {
    *a0 = ac;
    for (int a = 0; a < k; ++a) *a0 -= W.mx[idx[a]] * b[a];
  }
  return ok;
}

}  // namespace

namespace tessary {
namespace relax {

int refitColumns(const Problem &P, int *place) {
  const int q = P.q;
  for (int j = 0; j < q; ++j) place[j] = -1;
  int u = 0;
  for (int l = 0; l < P.L; ++l) {
    int k = 0;
    for (int j = 0; j < q; ++j) k += P.B[(R_xlen_t)q * l + j] != 0.0;
    if (k > P.most) continue;
    for (int j = 0; j < q; ++j)
      if (P.B[(R_xlen_t)q * l + j] != 0.0 && place[j] < 0) place[j] = u++;
  }
  return u;
}

void runRefits(const Problem &P, Work &W, double *ob, double *oa) {
  const int q = P.q, fam = P.family;
  const double my = prepare(P, W);
  int nlast = -1;      // the last refit's columns (in set order), -1 for none
  double la0 = 0.0;
  for (int l = 0; l < P.L; ++l) {
    const double *bl = P.B + (R_xlen_t)q * l;
    int k = 0;
    for (int j = 0; j < q; ++j)
      if (bl[j] != 0.0) W.set[k++] = j;
    if (k > P.most) continue;                    // the lasso stands
    for (int a = 0; a < k; ++a) W.idx[a] = W.place[W.set[a]];
    if (nlast == k && (k == 0 || memcmp(W.set, W.last, sizeof(int) * k) == 0)) {
      place_refit(P.n, k, W.X, W.idx, W.mx, W.set, P.w, W.lb, la0, bl, P.A0[l],
                  fam != FAMILY_GAUSSIAN, ob + (R_xlen_t)q * l, q, oa + l, W.wx);
      continue;
    }
    double a0l = 0.0;
    const bool ok = fam == FAMILY_GAUSSIAN ? gaussianRefit(W, k, my, &a0l)
                                           : glmRefit(P, W, k, l, nlast, la0, &a0l);
    if (!ok) continue;                           // the lasso stands
    place_refit(P.n, k, W.X, W.idx, W.mx, W.set, P.w, W.b, a0l, bl, P.A0[l],
                fam != FAMILY_GAUSSIAN, ob + (R_xlen_t)q * l, q, oa + l, W.wx);
    for (int a = 0; a < k; ++a) {
      W.last[a] = W.set[a];
      W.lb[a] = W.b[a];
    }
    nlast = k;
    la0 = a0l;
  }
}

}  // namespace relax
}  // namespace tessary
