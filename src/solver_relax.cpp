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
                              SEXP a0, SEXP cap) {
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
  tessary::relax::Work W;
  const size_t q1 = q > 0 ? q : 1;
  int *place = (int *)tessary::scratchAlloc(scratch, q1, sizeof(int));
  W.set = (int *)tessary::scratchAlloc(scratch, q1, sizeof(int));
  W.last = (int *)tessary::scratchAlloc(scratch, q1, sizeof(int));
  const int u = tessary::relax::refitColumns(P, place);
  if (u == 0) {
    // every model empty or too large: the intercepts alone, as the lasso's
    tessary::scratchRelease(scratch);
    UNPROTECT(5);
    return out;
  }
  int *cols = (int *)tessary::scratchAlloc(scratch, u, sizeof(int));
  for (int j = 0; j < q; ++j)
    if (place[j] >= 0) cols[place[j]] = j;
  W.u = u;
  W.place = place;
  W.cols = cols;
  const int kmax = W.kmax = u < P.most ? u : P.most;
  const size_t k1 = (size_t)kmax + 1, kk = (size_t)kmax * kmax + 1;
  W.kern = tessary::dots::kernel();
  W.X = (double *)tessary::scratchAlloc(scratch, (size_t)n * u, sizeof(double));
  W.mx = (double *)tessary::scratchAlloc(scratch, 2 * (size_t)u, sizeof(double));
  W.sx = W.mx + u;
  W.Rf = (double *)tessary::scratchAlloc(scratch, kk, sizeof(double));
  W.b = (double *)tessary::scratchAlloc(scratch, k1, sizeof(double));
  W.lb = (double *)tessary::scratchAlloc(scratch, 2 * k1, sizeof(double));
  W.pb = W.lb + k1;
  W.idx = (int *)tessary::scratchAlloc(scratch, k1, sizeof(int));
  W.wx = (double *)tessary::scratchAlloc(scratch, n, sizeof(double));
  W.yc = W.G = W.gr = W.RG = W.zf = nullptr;
  W.ford = W.inF = W.inS = nullptr;
  W.fk = 0;
  W.ww = W.eta = W.zz = W.xm = W.Gk = W.rk = nullptr;
  if (P.family == tessary::FAMILY_GAUSSIAN) {
    W.yc = (double *)tessary::scratchAlloc(scratch, n, sizeof(double));
    W.G = (double *)tessary::scratchAlloc(scratch, (size_t)u * u, sizeof(double));
    W.gr = (double *)tessary::scratchAlloc(scratch, u, sizeof(double));
    W.RG = (double *)tessary::scratchAlloc(scratch, kk, sizeof(double));
    W.zf = (double *)tessary::scratchAlloc(scratch, k1, sizeof(double));
    W.ford = (int *)tessary::scratchAlloc(scratch, k1, sizeof(int));
    W.inF = (int *)tessary::scratchAlloc(scratch, u, sizeof(int));
    W.inS = (int *)tessary::scratchAlloc(scratch, u, sizeof(int));
    for (int c = 0; c < u; ++c) W.inF[c] = W.inS[c] = 0;
  } else {
    W.ww = (double *)tessary::scratchAlloc(scratch, n, sizeof(double));
    W.eta = (double *)tessary::scratchAlloc(scratch, n, sizeof(double));
    W.zz = (double *)tessary::scratchAlloc(scratch, n, sizeof(double));
    W.xm = (double *)tessary::scratchAlloc(scratch, k1, sizeof(double));
    W.Gk = (double *)tessary::scratchAlloc(scratch, kk, sizeof(double));
    W.rk = (double *)tessary::scratchAlloc(scratch, k1, sizeof(double));
  }
  // from here on, no R call
  tessary::relax::runRefits(P, W, ob, oa);
  tessary::scratchRelease(scratch);
  UNPROTECT(5);
  return out;
}
