// The screenings of a cross-validated fit's selections at once: the fit on
// all rows and one per fold, each ranking the order-2 products of the
// inputs centred on its own rows by their correlation with its own
// residuals, as screenTerms() with centred scores would on those rows.
//
// The rows come sorted by fold. A tile of units and columns is walked fold
// by fold, a panel of rows at a time, and takes, per fold, the sums over
// its rows of U.C, U^2.C^2, U.C^2 and U^2.C, where U and C are the factors
// less their means over all rows (screen_arith.cpp), and, over all rows,
// U.C.y for each selection's response y (0 on its held-out fold). A
// selection's sums over its rows are then the totals less its held-out
// fold's, and its centred product's sums follow from them and from the
// columns' own sums: the offsets between the means of all rows and of a
// selection's rows are small, so nothing large cancels. Where the variance
// would still cancel, the product is scored from its rows in two passes.
//
// A fold's screening by itself costs three multiply-adds per product and
// row; here a row costs four and one per selection that holds it, for
// every selection together: with ten folds 14 against 30.
//
// A tile is summed by one thread, its panels in a fixed order, and every
// thread keeps its best candidates of each screening in a bounded heap, so
// the result is the same for any thread count.
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "runtime_parallel.h"
#include "screen.h"

namespace {

using namespace tessary::screen;

// Rows of a panel.
const int kFoldRows = 256;

// One screening: the rule of its candidates, its response and how many it
// keeps.
struct Task {
  Rules rules;
  int resp;
  R_xlen_t cap;
};

struct Problem {
  R_xlen_t n;
  int p, nf, nr, nt;
  const double *x;          // n x p, rows by fold
  const R_xlen_t *start;    // fold f's rows: [start[f], start[f + 1])
  const double *off, *top;  // each column's mean over all rows, largest magnitude
  // response q: y centred on its rows and scaled (0 on its held-out fold,
  // n x nr), its sum and sum of squares about its mean, its rows, held-out
  // fold (-1: none) and each column's sum of u * y (at q * p + c)
  const double *yc, *sy, *syy, *rows, *ry;
  const int *held;
  // response q's sums of u and u^2 (u = x - off) of column c over its rows
  // (at q * p + c), and whether a screening with a keep reads it
  const double *cs, *cq;
  const char *used;
  const Task *tasks;
  int kernel;
};

inline int roundUp(int v, int m) { return (v + m - 1) / m * m; }

// Whether row r is one of response q's.
inline bool holds(const Problem &P, int q, R_xlen_t r) {
  const int h = P.held[q];
  return h < 0 || r < P.start[h] || r >= P.start[h + 1];
}

// Column c's mean over response q's rows, refined by a second pass (exact
// for a column constant on them).
double rowsMean(const Problem &P, int q, int c) {
  const double *xc = P.x + P.n * (R_xlen_t)c;
  double s = 0;
  for (R_xlen_t r = 0; r < P.n; ++r)
    if (holds(P, q, r)) s += xc[r];
  const double m = s / P.rows[q];
  double drift = 0;
  for (R_xlen_t r = 0; r < P.n; ++r)
    if (holds(P, q, r)) drift += xc[r] - m;
  return m + drift / P.rows[q];
}

// Whether the raw product of columns a and k is the same on every row of
// response q (1), has an element that is not finite (2), or neither (0),
// as screenTerms() checks a centred candidate before it enters a heap.
int rawKind(const Problem &P, int q, int a, int k) {
  const double *xa = P.x + P.n * (R_xlen_t)a, *xk = P.x + P.n * (R_xlen_t)k;
  bool first = true, constant = true, finite = true;
  double z0 = 0;
  const bool bounded = P.top[a] * P.top[k] <= DBL_MAX / 2;
  for (R_xlen_t r = 0; r < P.n; ++r) {
    if (!holds(P, q, r)) continue;
    const double v = xa[r] * xk[r];
    if (first) {
      z0 = v;
      first = false;
    }
    if (v != z0) {
      if (bounded) return 0;
      constant = false;
    }
    finite = finite && std::isfinite(v);
  }
  return constant ? 1 : finite ? 0 : 2;
}

// The score of the product of columns a and k from response q's rows in
// two passes, on its values scaled by a power of two: see exactScore() of
// the dense kernel. Returns false for a constant column.
bool exactScore(const Problem &P, int q, int a, int k, double *score) {
  const double *xa = P.x + P.n * (R_xlen_t)a, *xk = P.x + P.n * (R_xlen_t)k;
  const double *yc = P.yc + P.n * (R_xlen_t)q;
  const double ma = rowsMean(P, q, a), mk = rowsMean(P, q, k);
  bool first = true, constant = true, finite = true;
  double z0 = 0, top = 0;
  for (R_xlen_t r = 0; r < P.n; ++r) {
    if (!holds(P, q, r)) continue;
    const double v = (xa[r] - ma) * (xk[r] - mk);
    if (first) {
      z0 = v;
      first = false;
    }
    constant = constant && v == z0;
    finite = finite && std::isfinite(v);
    if (std::fabs(v) > top) top = std::fabs(v);
  }
  *score = 0;
  if (constant) return false;
  if (!finite) return true;
  const double scale = exactScale(top), n = P.rows[q];
  double sum = 0;
  for (R_xlen_t r = 0; r < P.n; ++r)
    if (holds(P, q, r)) sum += (xa[r] - ma) * (xk[r] - mk) * scale;
  const double m = sum / n;
  double ss = 0, sc = 0, corr = 0;
  for (R_xlen_t r = 0; r < P.n; ++r) {
    if (!holds(P, q, r)) continue;
    const double d = (xa[r] - ma) * (xk[r] - mk) * scale - m;
    corr += d;
    ss += d * d;
    sc += d * yc[r];
  }
  ss -= corr * corr / n;
  const double cov = sc - corr / n * P.sy[q];
  if (ss > 0) *score = std::fabs(cov) / std::sqrt(ss * P.syy[q]);
  return true;
}

// A tile's sums, side x side each: per fold the four kinds, then per
// response its products' sums with the response, then the four kinds'
// totals over the folds.
struct Sums {
  double *fold, *resp, *total;
};

// Per-thread scratch: the panel and the tile's sums.
struct Scratch {
  FoldPanel panel;
  int from[kMaxSide];
  Sums sums;
};

// The sums of one tile, columns [u0, u0 + nu) as units against columns
// [k0, k1), fold by fold.
void tileSums(const Problem &P, int u0, int nu, int k0, int k1, int side, Scratch &S) {
  FoldPanel &d = S.panel;
  const int nk = k1 - k0;
  const R_xlen_t sq = (R_xlen_t)side * side;
  d.nu = nu;
  d.nk = nk;
  d.nuA = roundUp(nu, kDotA);
  d.nkB = roundUp(nk, kDotB);
  d.ldc = side;
  std::memset(S.sums.fold, 0, sizeof(double) * sq * 4 * P.nf);
  std::memset(S.sums.resp, 0, sizeof(double) * sq * P.nr);
  for (int u = 0; u < nu; ++u) d.uoa[u] = P.off[u0 + u];
  for (int c = 0; c < nk; ++c) d.coff[c] = P.off[k0 + c];
  for (int g = 0; g * kDotA < d.nuA; ++g) {
    // unit u0 + g * kDotA meets columns from itself on
    const int f = u0 + g * kDotA - k0;
    S.from[g] = f <= 0 ? 0 : f / kDotB * kDotB;
  }
  d.from = S.from;
  for (int f = 0; f < P.nf; ++f) {
    for (int g = 0; g < 4; ++g) d.sum[g] = S.sums.fold + ((R_xlen_t)f * 4 + g) * sq;
    // the responses that hold this fold's rows
    int qs[kMaxResponses], nr = 0;
    for (int q = 0; q < P.nr; ++q)
      if (P.held[q] != f) {
        d.rsum[nr] = S.sums.resp + q * sq;
        qs[nr++] = q;
      }
    d.nr = nr;
    for (R_xlen_t at = P.start[f]; at < P.start[f + 1]; at += kFoldRows) {
      const R_xlen_t left = P.start[f + 1] - at;
      d.len = left < kFoldRows ? (int)left : kFoldRows;
      d.lenp = roundUp(d.len, 4);
      for (int q = 0; q < nr; ++q) d.y[q] = P.yc + P.n * (R_xlen_t)qs[q] + at;
      for (int u = 0; u < nu; ++u) d.ua[u] = P.x + P.n * (R_xlen_t)(u0 + u) + at;
      for (int c = 0; c < nk; ++c) d.ck[c] = P.x + P.n * (R_xlen_t)(k0 + c) + at;
      foldPanelDots(P.kernel, d);
    }
  }
  // the totals, fold after fold
  std::memset(S.sums.total, 0, sizeof(double) * sq * 4);
  for (int f = 0; f < P.nf; ++f)
    for (int g = 0; g < 4; ++g) {
      const double *from = S.sums.fold + ((R_xlen_t)f * 4 + g) * sq;
      double *to = S.sums.total + g * sq;
      for (R_xlen_t e = 0; e < sq; ++e) to[e] += from[e];
    }
}

// The scores of the products of one tile for response q, from the tile's
// sums, into score[u * side + c] (NaN where the sums cannot be trusted and
// the product must be scored from its rows).
void sumScores(const Problem &P, const Sums &t, int u0, int nu, int k0, int k1, int side, int q,
               double *score) {
  const R_xlen_t sq = (R_xlen_t)side * side;
  const int h = P.held[q];
  const double n = P.rows[q], sy = P.sy[q], syy = P.syy[q];
  const double *cs = P.cs + (R_xlen_t)q * P.p, *cq = P.cq + (R_xlen_t)q * P.p;
  const double *ry = P.ry + (R_xlen_t)q * P.p;
  const double *t0 = t.total, *t1 = t.total + sq, *t2 = t.total + 2 * sq, *t3 = t.total + 3 * sq;
  const double *f0 = nullptr, *f1 = nullptr, *f2 = nullptr, *f3 = nullptr;
  if (h >= 0) {
    f0 = t.fold + (R_xlen_t)h * 4 * sq;
    f1 = f0 + sq;
    f2 = f0 + 2 * sq;
    f3 = f0 + 3 * sq;
  }
  const double *rs = t.resp + q * sq;
  for (int u = 0; u < nu; ++u) {
    const int a = u0 + u;
    const int first = k0 < a ? a : k0;
    const double sa = cs[a], qa = cq[a], ra = ry[a], ma = sa / n;
    double *out = score + (R_xlen_t)u * side - k0;
    const R_xlen_t row = (R_xlen_t)u * side - k0;
    for (int k = first; k < k1; ++k) {
      const R_xlen_t at = row + k;
      const double g0 = h >= 0 ? t0[at] - f0[at] : t0[at];
      const double g1 = h >= 0 ? t1[at] - f1[at] : t1[at];
      const double g2 = h >= 0 ? t2[at] - f2[at] : t2[at];
      const double g3 = h >= 0 ? t3[at] - f3[at] : t3[at];
      const double sk = cs[k], mk = sk / n;
      // the product of the factors less their means over the rows, z = U.C
      // - mk U - ma C + ma mk, summed, squared and summed, and times y summed
      const double s1 = g0 - mk * sa - ma * sk + n * ma * mk;
      const double big = g1 + mk * mk * qa + ma * ma * cq[k];
      const double s2 = big - 2 * mk * g3 - 2 * ma * g2 + 4 * ma * mk * g0 -
                        2 * ma * mk * mk * sa - 2 * ma * ma * mk * sk + n * ma * ma * mk * mk;
      const double s3 = rs[at] - mk * ra - ma * ry[k] + ma * mk * sy;
      const double dm = s1 / n;
      const double varn = s2 - s1 * dm;
      // the terms of s2 cancel where the product is small against its
      // parts; squares near the smallest double lose bits
      const bool fine = g1 >= 1e-280 && varn > 1e-2 * big && sumsTrusted(varn, big);
      out[k] = fine ? std::fabs(s3 - dm * sy) / std::sqrt(varn * syy) : NAN;
    }
  }
}

// Scores the products of one tile for every screening, into the heaps
// (H[task * threads + me]); `score` holds side x side per response.
void tileScores(const Problem &P, int u0, int nu, int k0, int k1, int side, const Sums &t,
                Heap *H, int threads, int me, double *score) {
  const R_xlen_t sq = (R_xlen_t)side * side;
  for (int q = 0; q < P.nr; ++q)
    if (P.used[q]) sumScores(P, t, u0, nu, k0, k1, side, q, score + q * sq);
  for (int s = 0; s < P.nt; ++s) {
    const Task &T = P.tasks[s];
    if (T.cap == 0) continue;
    const int q = T.resp;
    double *sc = score + q * sq;
    Heap &heap = H[(R_xlen_t)s * threads + me];
    for (int u = 0; u < nu; ++u) {
      const int a = u0 + u;
      for (int k = k0 < a ? a : k0; k < k1; ++k) {
        if (!T.rules.pairTerm(a, k)) continue;
        double &v = sc[(R_xlen_t)u * side + (k - k0)];
        if (T.rules.cls[a] == tessary::CLASS_CONSTANT || T.rules.cls[k] == tessary::CLASS_CONSTANT) {
          // a constant factor centred is 0 on every row: so is the product
          v = 0;
        } else if (std::isnan(v)) {
          // scored from its rows once, for every screening of the response
          double e;
          exactScore(P, q, a, k, &e);
          v = e;
        }
        Candidate cand;
        cand.score = v;
        cand.order = 2;
        cand.i = a;
        cand.j = k;
        cand.k = -1;
        if (!heap.admits(cand)) continue;
        const int kind = rawKind(P, q, a, k);
        if (kind != 0) cand.score = 0;
        if (kind == 1 && T.rules.dropConstant) continue;
        heap.offer(cand);
      }
    }
  }
}

// The tile side: the largest whose tiles keep every thread busy.
int sideFor(int p, int threads) {
  int side = kMaxSide;
  while (side > 12 && ((double)p / side) * ((double)p / side) / 2 < 16.0 * threads) side /= 2;
  return side;
}

// The threads' panels and sums outside R's heap, each aligned to 64 bytes.
void carveScratch(Scratch *S, int nth, int nf, int nr, int side, SEXP scratch) {
  const R_xlen_t panel = (R_xlen_t)kFoldRows * kMaxSide;
  const R_xlen_t sq = (R_xlen_t)side * side;
  const R_xlen_t sums = sq * (4 * (R_xlen_t)nf + nr + 4);
  Carver pool(scratch, ((4 + nr) * panel + sums) * nth, (5 + (R_xlen_t)nr) * nth);
  auto carve = [&](R_xlen_t count) { return pool.take(count); };
  for (int t = 0; t < nth; ++t) {
    FoldPanel &d = S[t].panel;
    for (int q = 0; q < 2; ++q) d.u[q] = carve(panel);
    for (int q = 0; q < 2; ++q) d.c[q] = carve(panel);
    for (int q = 0; q < nr; ++q) d.cy[q] = carve(panel);
    d.stride = kFoldRows;
    double *at = carve(sums);
    S[t].sums.fold = at;
    S[t].sums.resp = at + sq * 4 * nf;
    S[t].sums.total = at + sq * (4 * (R_xlen_t)nf + nr);
  }
}

SEXP listElt(SEXP list, const char *name) {
  SEXP names = Rf_getAttrib(list, R_NamesSymbol);
  if (TYPEOF(names) != STRSXP || XLENGTH(names) != XLENGTH(list))
    Rf_error("a screening task must be a named list");
  for (R_xlen_t e = 0; e < XLENGTH(list); ++e)
    if (!std::strcmp(CHAR(STRING_ELT(names, e)), name)) return VECTOR_ELT(list, e);
  Rf_error("a screening task lacks '%s'", name);
}

}  // namespace

// x: the fit's inputs, rows sorted by fold; folds: each fold's row count;
// y: one response per column, on its rows (0 elsewhere), of the rows that
// `held` (one per response: 0 for all rows, else the fold left out) does
// not leave out; tasks: a list of screenings, each list(resp, classes,
// use, with, groups, interactionOnly, dropConstant, keep). The kept terms
// of each task, as screenTerms() gives them.
TESSARY_EXPORT SEXP screenFolds(SEXP x, SEXP folds, SEXP y, SEXP held, SEXP tasks,
                                SEXP threads, SEXP portable) {
  if (!Rf_isMatrix(x) || TYPEOF(x) != REALSXP) Rf_error("'x' must be a double matrix");
  const R_xlen_t n = Rf_nrows(x);
  const int p = Rf_ncols(x);
  if (TYPEOF(folds) != INTSXP || XLENGTH(folds) < 1) Rf_error("'folds' must be fold sizes");
  const int nf = (int)XLENGTH(folds);
  R_xlen_t *start = (R_xlen_t *)R_alloc(nf + 1, sizeof(R_xlen_t));
  start[0] = 0;
  for (int f = 0; f < nf; ++f) {
    if (INTEGER(folds)[f] < 1) Rf_error("every fold must hold rows");
    start[f + 1] = start[f] + INTEGER(folds)[f];
  }
  if (start[nf] != n) Rf_error("the folds' sizes must add up to the rows of 'x'");
  if (!Rf_isMatrix(y) || TYPEOF(y) != REALSXP || Rf_nrows(y) != n)
    Rf_error("'y' must be a double matrix of one row per row of 'x'");
  const int nr = Rf_ncols(y);
  if (nr < 1 || nr > kMaxResponses)
    Rf_error("'y' must hold 1 to %d responses", kMaxResponses);
  if (TYPEOF(held) != INTSXP || XLENGTH(held) != nr) Rf_error("'held' must be one fold per response");
  int *hv = (int *)R_alloc(nr, sizeof(int));
  for (int q = 0; q < nr; ++q) {
    const int h = INTEGER(held)[q];
    if (h == NA_INTEGER || h < 0 || h > nf) Rf_error("'held' must name folds");
    hv[q] = h - 1;
  }
  if (TYPEOF(tasks) != VECSXP) Rf_error("'tasks' must be a list");
  const int nt = (int)XLENGTH(tasks);
  const int nth0 = tessary::threadLimit(tessary::readThreads(threads));

  Problem P;
  P.n = n;
  P.p = p;
  P.nf = nf;
  P.nr = nr;
  P.nt = nt;
  P.x = REAL(x);
  P.start = start;
  P.held = hv;
  P.kernel = dotKernel(Rf_asLogical(portable) == TRUE);

  // the responses, each centred on its rows
  double *yc = (double *)R_alloc(n * nr > 0 ? n * nr : 1, sizeof(double));
  double *sy = (double *)R_alloc(nr, sizeof(double)), *syy = (double *)R_alloc(nr, sizeof(double));
  double *rows = (double *)R_alloc(nr, sizeof(double));
  double *own = (double *)R_alloc(n > 0 ? n : 1, sizeof(double));
  for (int q = 0; q < nr; ++q) {
    const double *yq = REAL(y) + n * (R_xlen_t)q;
    R_xlen_t m = 0;
    for (R_xlen_t r = 0; r < n; ++r)
      if (holds(P, q, r)) {
        if (!std::isfinite(yq[r])) Rf_error("'y' holds NA, NaN or infinite values");
        own[m++] = yq[r];
      }
    if (m < 2) Rf_error("a screening needs at least two rows");
    Response resp;
    centerResponse(own, m, &resp);
    double *to = yc + n * (R_xlen_t)q;
    m = 0;
    for (R_xlen_t r = 0; r < n; ++r) to[r] = holds(P, q, r) ? resp.yc[m++] : 0.0;
    sy[q] = resp.sy;
    syy[q] = resp.syy;
    rows[q] = (double)m;
  }
  P.yc = yc;
  P.sy = sy;
  P.syy = syy;
  P.rows = rows;

  Task *T = (Task *)R_alloc(nt > 0 ? nt : 1, sizeof(Task));
  double most = 0;
  for (int s = 0; s < nt; ++s) {
    SEXP tk = VECTOR_ELT(tasks, s);
    if (TYPEOF(tk) != VECSXP) Rf_error("each screening task must be a list");
    SEXP cl = listElt(tk, "classes"), keep = listElt(tk, "keep"), resp = listElt(tk, "resp");
    if (TYPEOF(cl) != INTSXP || XLENGTH(cl) != p)
      Rf_error("'classes' must be an integer vector of one class per column");
    const int *cls = INTEGER(cl);
    for (int c = 0; c < p; ++c)
      if (cls[c] < 1 || cls[c] > 3) Rf_error("column classes must be 1, 2 or 3");
    if (TYPEOF(keep) != REALSXP || XLENGTH(keep) != 1 || !(REAL(keep)[0] >= 0))
      Rf_error("'keep' must be a count");
    const int q = TYPEOF(resp) == INTSXP && XLENGTH(resp) == 1 ? INTEGER(resp)[0] : NA_INTEGER;
    if (q == NA_INTEGER || q < 1 || q > nr) Rf_error("'resp' must name a response");
    T[s].rules = Rules{p, cls, tessary::readMask(listElt(tk, "use"), p, "columns"),
                       tessary::readMask(listElt(tk, "with"), p, "with"),
                       tessary::readFlag(listElt(tk, "interactionOnly"), "interactionOnly"),
                       tessary::readFlag(listElt(tk, "dropConstant"), "dropConstant"),
                       tessary::readGroups(listElt(tk, "groups"), p)};
    T[s].resp = q - 1;
    const double kcap = REAL(keep)[0];
    T[s].cap = kcap > 4e18 ? (R_xlen_t)4e18 : (R_xlen_t)kcap;
  }
  most = (double)p * (p + 1) / 2;
  P.tasks = T;
  const int nth = tessary::threadsForWork((double)p * p / 2 * (double)n * (4 + nr), 1 << 20, nth0);

  // each column's mean over all rows (refined by a second pass) and
  // largest magnitude, then its sums per fold and with each response
  const R_xlen_t pp = p > 0 ? p : 1;
  double *off = (double *)R_alloc(pp, sizeof(double)), *top = (double *)R_alloc(pp, sizeof(double));
  double *fs = (double *)R_alloc(pp * nf, sizeof(double)), *fq = (double *)R_alloc(pp * nf, sizeof(double));
  double *ts = (double *)R_alloc(pp, sizeof(double)), *tq = (double *)R_alloc(pp, sizeof(double));
  double *ry = (double *)R_alloc(pp * nr, sizeof(double));
  char *bad = (char *)R_alloc(pp, 1);
  const double *xv = REAL(x);
  tessary::parallelRounds(p, p, nth, 1, [&](R_xlen_t c, int) {
    const double *xc = xv + n * c;
    double s = 0, t = 0;
    bool fin = true;
    for (R_xlen_t r = 0; r < n; ++r) {
      fin = fin && std::isfinite(xc[r]);
      s += xc[r];
      if (std::fabs(xc[r]) > t) t = std::fabs(xc[r]);
    }
    bad[c] = !fin;
    if (!fin) return;
    double m = s / (double)n, drift = 0;
    for (R_xlen_t r = 0; r < n; ++r) drift += xc[r] - m;
    m += drift / (double)n;
    off[c] = m;
    top[c] = t;
    ts[c] = tq[c] = 0;
    for (int f = 0; f < nf; ++f) {
      double a = 0, b = 0;
      for (R_xlen_t r = start[f]; r < start[f + 1]; ++r) {
        const double u = xc[r] - m;
        a += u;
        b += u * u;
      }
      fs[(R_xlen_t)f * p + c] = a;
      fq[(R_xlen_t)f * p + c] = b;
      ts[c] += a;
      tq[c] += b;
    }
    for (int q = 0; q < nr; ++q) {
      const double *yq = yc + n * (R_xlen_t)q;
      double a = 0;
      for (R_xlen_t r = 0; r < n; ++r) a += (xc[r] - m) * yq[r];
      ry[(R_xlen_t)q * p + c] = a;
    }
  });
  for (int c = 0; c < p; ++c)
    if (bad[c]) Rf_error("column %d of 'x' holds NA, NaN or infinite values; screening needs finite values", c + 1);
  P.off = off;
  P.top = top;
  P.ry = ry;
  // each response's sums over its rows: the totals less its held-out fold's
  double *cs = (double *)R_alloc(pp * nr, sizeof(double)), *cq = (double *)R_alloc(pp * nr, sizeof(double));
  for (int q = 0; q < nr; ++q)
    for (int c = 0; c < p; ++c) {
      const R_xlen_t at = (R_xlen_t)q * p + c, hf = (R_xlen_t)hv[q] * p + c;
      cs[at] = hv[q] < 0 ? ts[c] : ts[c] - fs[hf];
      cq[at] = hv[q] < 0 ? tq[c] : tq[c] - fq[hf];
    }
  P.cs = cs;
  P.cq = cq;
  char *used = (char *)R_alloc(nr, 1);
  for (int q = 0; q < nr; ++q) used[q] = 0;
  for (int s = 0; s < nt; ++s)
    if (T[s].cap > 0) used[T[s].resp] = 1;
  P.used = used;

  Heap *H = (Heap *)R_alloc((R_xlen_t)(nt > 0 ? nt : 1) * nth, sizeof(Heap));
  for (int s = 0; s < nt; ++s) {
    Heap *h = newHeaps(nth, T[s].cap, most);
    for (int t = 0; t < nth; ++t) H[(R_xlen_t)s * nth + t] = h[t];
  }
  const int side = sideFor(p, nth);
  Scratch *S = (Scratch *)R_alloc(nth, sizeof(Scratch));
  SEXP scratch = PROTECT(tessary::newScratch());
  carveScratch(S, nth, nf, nr, side, scratch);
  double *score = (double *)R_alloc((R_xlen_t)nr * nth * side * side, sizeof(double));

  // tiles: unit block b against column blocks b on
  const int blocks = (p + side - 1) / side;
  const R_xlen_t ntiles = (R_xlen_t)blocks * (blocks + 1) / 2;
  R_xlen_t *tb = (R_xlen_t *)R_alloc(ntiles > 0 ? ntiles : 1, sizeof(R_xlen_t));
  {
    R_xlen_t at = 0;
    for (int b = 0; b < blocks; ++b)
      for (int cb = b; cb < blocks; ++cb) tb[at++] = (R_xlen_t)b * blocks + cb;
  }
  const double perTile = (double)side * side * (double)n * (4 + nr);
  R_xlen_t round = (R_xlen_t)(4e9 / perTile) + 1;
  if (round < 4 * (R_xlen_t)nth) round = 4 * (R_xlen_t)nth;
  if (nt > 0 && p > 0)
    tessary::parallelRounds(ntiles, round, nth, 1, [&](R_xlen_t t, int me) {
      const int b = (int)(tb[t] / blocks), cb = (int)(tb[t] % blocks);
      const int u0 = b * side, nu = p - u0 < side ? p - u0 : side;
      const int k0 = cb * side, k1 = k0 + side < p ? k0 + side : p;
      tileSums(P, u0, nu, k0, k1, side, S[me]);
      tileScores(P, u0, nu, k0, k1, side, S[me].sums, H, nth, me,
                 score + (R_xlen_t)me * nr * side * side);
    });
  SEXP out = PROTECT(Rf_allocVector(VECSXP, nt));
  for (int s = 0; s < nt; ++s)
    SET_VECTOR_ELT(out, s, keptTerms(H + (R_xlen_t)s * nth, nth, T[s].cap));
  tessary::scratchRelease(scratch);
  UNPROTECT(2);
  return out;
}
