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
// inner products run several columns at a time (solver_dots.h), the other loops
// over rows and columns are vectorised (omp simd): sums in a fixed order
// of lanes, the same on every run and thread count.
//
// lassoPath() is the adapter: it reads and checks its arguments into a
// Problem, takes the buffers and packs the result; runPath() is the
// solver, on raw pointers only.
#include "solver_dots.h"
#include "host.h"
#include "solver_family.h"
#include "solver_lasso.h"
#include <string.h>

namespace {

using tessary::FAMILY_GAUSSIAN;
using tessary::FAMILY_BINOMIAL;
using tessary::FAMILY_POISSON;
using namespace tessary::lasso;

// The arguments of lassoPath(), checked.
void readProblem(SEXP x, SEXP y, SEXP w, SEXP offset, SEXP pf, SEXP family, SEXP alpha,
                 SEXP standardize, SEXP lambda, SEXP dfmax, SEXP thresh, SEXP maxit,
                 SEXP startBeta, SEXP startA0, SEXP nlambda, SEXP ratio, Problem *pr) {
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
  const int passes = tessary::readCount(maxit, "maxit");
  if (passes < 1) Rf_error("'maxit' must be 1 or more");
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
  if (!(sw > 0.0) || !R_FINITE(sw)) Rf_error("'w' must have a positive, finite sum");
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
  pr->n = n;
  pr->p = p;
  pr->family = fam;
  pr->x = d.x;
  pr->y = yv;
  pr->w = wv;
  pr->off = ov;
  pr->pf = pv;
  pr->alpha = REAL(alpha)[0];
  pr->standardize = tessary::readFlag(standardize, "standardize");
  pr->lambda = own ? nullptr : REAL(lambda);
  pr->L = L;
  pr->ratio = own ? REAL(ratio)[0] : 0.0;
  pr->dfmax = most;
  pr->thresh = REAL(thresh)[0];
  pr->maxit = passes;
  pr->startBeta = sb;
  pr->startA0 = REAL(startA0)[0];
}

// A list of the given names and values, protected once: the caller
// unprotects it.
SEXP namedList(const char **names, int k) {
  SEXP out = PROTECT(Rf_allocVector(VECSXP, k));
  SEXP nm = PROTECT(Rf_allocVector(STRSXP, k));
  for (int e = 0; e < k; ++e) SET_STRING_ELT(nm, e, Rf_mkChar(names[e]));
  Rf_setAttrib(out, R_NamesSymbol, nm);
  UNPROTECT(1);
  return out;
}

SEXP doubles(const double *v, int k) {
  SEXP out = Rf_allocVector(REALSXP, k);
  if (k) memcpy(REAL(out), v, sizeof(double) * (size_t)k);
  return out;
}

}  // namespace

// The path at each of `lambda` (decreasing) for the double matrix x, or
// (lambda NULL) at `nlambda` lambdas of its own, as glmnet chooses them:
// from the least lambda whose model holds only the unpenalised columns
// down to `ratio` times it, evenly on the log scale.
// list(a0, beta, lambda, dev.ratio, nulldev, converged, passes): beta a
// dense matrix of coefficients on the columns' own scale, dev.ratio the
// share of the null deviance each model explains, nulldev the null
// deviance (weights as given), converged FALSE where the path stopped
// because a fit did not settle within `maxit` passes over the columns in
// all, passes the passes it took. It starts from the model (startBeta, startA0) on that scale, or
// from none (startBeta NULL). At given lambdas the path
// ends after the first lambda whose model holds more than `dfmax`
// columns, or (a GLM) explains 0.999 of the deviance; on its own ones, by
// glmnet's rules: from the fifth lambda on, after a model of more than
// `dfmax` columns, one that explains 0.999 of the deviance, or one that
// explains less than 1e-5 more than the last (for a Gaussian response,
// 1e-5 of what it explains). Either ends before a lambda whose model would
// have held more than 2 * dfmax + 20 columns along the path (a Gaussian
// fit).
TESSARY_EXPORT SEXP lassoPath(SEXP x, SEXP y, SEXP w, SEXP offset, SEXP pf, SEXP family,
                              SEXP alpha, SEXP standardize, SEXP lambda, SEXP dfmax,
                              SEXP thresh, SEXP maxit, SEXP startBeta, SEXP startA0,
                              SEXP nlambda, SEXP ratio, SEXP threads) {
  Problem pr;
  readProblem(x, y, w, offset, pf, family, alpha, standardize, lambda, dfmax, thresh, maxit,
              startBeta, startA0, nlambda, ratio, &pr);
  const int n = pr.n, p = pr.p, L = pr.L, fam = pr.family;
  const int nth = fam == FAMILY_GAUSSIAN ? 1
                  : tessary::threadsForWork((double)n, tessary::dots::kRowsPerThread,
                                            tessary::threadLimit(tessary::readThreads(threads)));

  // the most columns a Gaussian path may hold before it stops
  const bool cov = fam == FAMILY_GAUSSIAN && p < 500;
  const int cap = !cov ? 0 : (pr.dfmax >= (p - 20) / 2 ? p : 2 * pr.dfmax + 20);
  const size_t p1 = p > 0 ? (size_t)p : 1, c1 = cap > 0 ? (size_t)cap : 1;
  SEXP scratch = PROTECT(tessary::newScratch());
  // one block for each size: of p columns, of n rows, of L lambdas
  double *cols = (double *)tessary::scratchAlloc(scratch, p1 * 10, sizeof(double));
  double *rows = (double *)tessary::scratchAlloc(scratch, (size_t)n * 7, sizeof(double));
  double *lams = (double *)tessary::scratchAlloc(scratch, (size_t)L * 3, sizeof(double));
  int *ints = (int *)tessary::scratchAlloc(scratch, p1 * 3, sizeof(int));
  Work wk;
  wk.bo = (double *)tessary::scratchAlloc(scratch, p1 * (size_t)L, sizeof(double));
  double *z = (double *)tessary::scratchAlloc(scratch, (size_t)n * p1, sizeof(double));
  Path s;
  s.C = (double *)tessary::scratchAlloc(scratch, p1 * c1, sizeof(double));
  s.Ca = (double *)tessary::scratchAlloc(scratch, c1 * c1, sizeof(double));
  double *capped = (double *)tessary::scratchAlloc(scratch, c1 * 2, sizeof(double));

  // from here on, no R call: the arithmetic of the path
  wk.xm = cols;
  wk.xs = cols + p1;
  wk.g0 = cols + 2 * p1;
  wk.bprev = cols + 3 * p1;
  wk.bold = cols + 4 * p1;
  double *vp = cols + 5 * p1;
  s.b = cols + 6 * p1;
  s.xv = cols + 7 * p1;
  s.g = cols + 8 * p1;
  s.gb = cols + 9 * p1;
  int *skip = ints;
  s.active = ints + p1;
  s.slot = ints + 2 * p1;
  wk.wn = rows;
  wk.yy = rows + n;
  s.r = rows + 2 * (size_t)n;
  s.v = rows + 3 * (size_t)n;
  s.eta = rows + 4 * (size_t)n;
  s.u = rows + 5 * (size_t)n;
  s.dv = rows + 6 * (size_t)n;
  wk.ao = lams;
  wk.dr = lams + L;
  wk.lam = lams + 2 * (size_t)L;
  s.ga = capped;
  s.bstart = capped + c1;

  double sw = 0.0;
  for (int i = 0; i < n; ++i) sw += pr.w[i];
  for (int i = 0; i < n; ++i) {
    wk.wn[i] = pr.w[i] / sw;
    wk.yy[i] = pr.y[i] - (fam == FAMILY_GAUSSIAN && pr.off ? pr.off[i] : 0.0);
  }
  s.n = n;
  s.p = p;
  s.family = fam;
  s.cov = cov;
  s.frozen = false;
  s.w = wk.wn;
  s.y = wk.yy;
  s.off = fam == FAMILY_GAUSSIAN ? nullptr : pr.off;
  s.z = z;
  s.vp = vp;
  s.skip = skip;
  s.cap = cap;
  s.nactive = 0;
  s.passes = 0;
  s.maxpasses = pr.maxit;
  s.kern = tessary::dots::kernel();
  s.nth = nth;
  s.a = 0.0;
  standardizeColumns(pr, s, wk, skip, vp);
  int status = SETTLED;
  double dev0 = 0.0;
  const int done = runPath(pr, s, wk, &status, &dev0);
  const bool converged = status != OUT_OF_PASSES;

  // the result, cut to the lambdas fitted
  const char *names[] = {"a0", "beta", "lambda", "dev.ratio", "nulldev", "converged", "passes"};
  SEXP out = namedList(names, 7);
  SET_VECTOR_ELT(out, 0, doubles(wk.ao, done));
  SEXP b2 = Rf_allocMatrix(REALSXP, p, done);
  SET_VECTOR_ELT(out, 1, b2);
  if ((size_t)p * done > 0) memcpy(REAL(b2), wk.bo, sizeof(double) * (size_t)p * done);
  SET_VECTOR_ELT(out, 2, doubles(wk.lam, done));
  SET_VECTOR_ELT(out, 3, doubles(wk.dr, done));
  SET_VECTOR_ELT(out, 4, Rf_ScalarReal(dev0 * sw));
  SET_VECTOR_ELT(out, 5, Rf_ScalarLogical(converged));
  SET_VECTOR_ELT(out, 6, Rf_ScalarReal((double)s.passes));
  tessary::scratchRelease(scratch);
  UNPROTECT(2);
  return out;
}

TESSARY_EXPORT SEXP familyClamps() {
  SEXP out = PROTECT(Rf_allocVector(REALSXP, 3));
  REAL(out)[0] = tessary::family::kProbMin;
  REAL(out)[1] = tessary::family::kCountMin;
  REAL(out)[2] = tessary::family::kEtaMax;
  SEXP nm = PROTECT(Rf_allocVector(STRSXP, 3));
  SET_STRING_ELT(nm, 0, Rf_mkChar("prob_min"));
  SET_STRING_ELT(nm, 1, Rf_mkChar("count_min"));
  SET_STRING_ELT(nm, 2, Rf_mkChar("eta_max"));
  Rf_setAttrib(out, R_NamesSymbol, nm);
  UNPROTECT(2);
  return out;
}
