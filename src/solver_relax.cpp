// The adapter of the relaxed lasso's refits (solver_relax_kernel.cpp): reads and
// checks the path and rows, allocates the result and the refits' buffers,
// and hands them to runRefits().
#include "solver_relax.h"
#include "solver_dots.h"
#include <string.h>

// list(a0, beta) of the refits of the path (beta, a0) of the double matrix
// x (rows y, weights w, offset or NULL), beta q x L as x has q columns; a
// model of more than `cap` terms keeps the lasso's coefficients.
TESSARY_EXPORT SEXP relaxPath(SEXP x, SEXP y, SEXP w, SEXP offset, SEXP family, SEXP beta,
                              SEXP a0, SEXP cap, SEXP threads) {
  tessary::Design d;
  tessary::readDesign(x, &d);
  tessary::relax::Problem P;
  P.n = d.n;
  P.q = d.p;
  P.x = d.x;
  const int n = P.n, q = P.q;
  tessary::readRows(y, w, offset, n);
  P.family = tessary::readFamily(family);
  SEXP bdim = Rf_getAttrib(beta, R_DimSymbol);
  if (TYPEOF(beta) != REALSXP || TYPEOF(bdim) != INTSXP || XLENGTH(bdim) != 2 ||
      INTEGER(bdim)[0] != q)
    Rf_error("'beta' must be a double matrix of one row per column of 'x'");
  P.L = INTEGER(bdim)[1];
  const int L = P.L;
  if (TYPEOF(a0) != REALSXP || XLENGTH(a0) != L)
    Rf_error("'a0' must be a double vector of one intercept per column of 'beta'");
  P.most = tessary::readCount(cap, "cap");
  const int asked = tessary::threadLimit(tessary::readThreads(threads));
  P.y = REAL(y);
  P.w = REAL(w);
  P.off = offset == R_NilValue ? nullptr : REAL(offset);
  P.B = REAL(beta);
  P.A0 = REAL(a0);
  P.sw = 0.0;
  for (int i = 0; i < n; ++i) {
    if (!(P.w[i] >= 0.0) || !R_FINITE(P.w[i])) Rf_error("'w' must be finite and 0 or more");
    P.sw += P.w[i];
  }
  if (!(P.sw > 0.0)) Rf_error("'w' must have a positive sum");

  // the result starts as the lasso's path
  SEXP out = PROTECT(Rf_allocVector(VECSXP, 2));
  SEXP nm = PROTECT(Rf_allocVector(STRSXP, 2));
  SET_STRING_ELT(nm, 0, Rf_mkChar("a0"));
  SET_STRING_ELT(nm, 1, Rf_mkChar("beta"));
  Rf_setAttrib(out, R_NamesSymbol, nm);
  SEXP ra0 = PROTECT(Rf_allocVector(REALSXP, L));
  SEXP rb = PROTECT(Rf_allocMatrix(REALSXP, q, L));
  SET_VECTOR_ELT(out, 0, ra0);
  SET_VECTOR_ELT(out, 1, rb);
  double *oa = REAL(ra0), *ob = REAL(rb);
  if ((size_t)q * L > 0) memcpy(ob, P.B, sizeof(double) * (size_t)q * L);
  if (L) memcpy(oa, P.A0, sizeof(double) * (size_t)L);

  SEXP scratch = PROTECT(tessary::newScratch());
  // buffers of k doubles or ints, owned by `scratch`
  auto dbl = [scratch](size_t k) {
    return (double *)tessary::scratchAlloc(scratch, k, sizeof(double));
  };
  auto ints = [scratch](size_t k) { return (int *)tessary::scratchAlloc(scratch, k, sizeof(int)); };
  tessary::relax::Work W;
  const size_t q1 = q > 0 ? q : 1;
  int *place = ints(q1);
  W.set = ints(q1);
  W.last = ints(q1);
  const int u = tessary::relax::refitColumns(P, place);
  if (u == 0) {
    // every model empty or too large: the intercepts alone, as the lasso's
    tessary::scratchRelease(scratch);
    UNPROTECT(5);
    return out;
  }
  int *cols = ints(u);
  for (int j = 0; j < q; ++j)
    if (place[j] >= 0) cols[place[j]] = j;
  W.u = u;
  W.place = place;
  W.cols = cols;
  const int kmax = W.kmax = u < P.most ? u : P.most;
  const size_t k1 = (size_t)kmax + 1, kk = (size_t)kmax * kmax + 1;
  W.kern = tessary::dots::kernel();
  W.nth = P.family == tessary::FAMILY_GAUSSIAN
              ? 1
              : tessary::threadsForWork((double)n, tessary::dots::kRowsPerThread, asked);
  W.X = dbl((size_t)n * u);
  W.mx = dbl(2 * (size_t)u);
  W.sx = W.mx + u;
  W.Rf = dbl(kk);
  W.b = dbl(k1);
  W.lb = dbl(2 * k1);
  W.pb = W.lb + k1;
  W.idx = ints(k1);
  W.wx = dbl(n);
  W.yc = W.G = W.gr = W.RG = W.zf = nullptr;
  W.ford = W.inF = W.inS = nullptr;
  W.fk = 0;
  W.ww = W.eta = W.zz = W.xm = W.Gk = W.rk = nullptr;
  if (P.family == tessary::FAMILY_GAUSSIAN) {
    W.yc = dbl(n);
    W.G = dbl((size_t)u * u);
    W.gr = dbl(u);
    W.RG = dbl(kk);
    W.zf = dbl(k1);
    W.ford = ints(k1);
    W.inF = ints(u);
    W.inS = ints(u);
    for (int c = 0; c < u; ++c) W.inF[c] = W.inS[c] = 0;
  } else {
    // three columns of rows, two of the model's columns and its Gram matrix
    double *g = dbl(3 * (size_t)n + 2 * k1 + kk);
    W.ww = g;
    W.eta = g + n;
    W.zz = g + 2 * (size_t)n;
    W.xm = g + 3 * (size_t)n;
    W.rk = W.xm + k1;
    W.Gk = W.rk + k1;
  }
  // from here on, no R call
  tessary::relax::runRefits(P, W, ob, oa);
  tessary::scratchRelease(scratch);
  UNPROTECT(5);
  return out;
}
