// Screening of a dgCMatrix without densifying it. A candidate is a "unit"
// (a column, or for order 3 the product of two) times a column k, each a
// sparse vector of values on its stored rows and one value, its default,
// on every other row: a column centred on its mean m has the values x - m
// where it stores entries and -m elsewhere (raw products: 0 elsewhere).
// The product z then equals z0, the product of the defaults, on every row
// that neither stores, so w = z - z0 is 0 there and the sums of w, w^2 and
// w * yc over the rows either stores give the correlation exactly, at a
// cost of the stored entries rather than the rows. Where these sums cancel,
// the same rows are walked twice, as the dense kernel does.
//
// In centred mode a candidate whose raw product is constant scores 0, as in
// the dense kernel; the raw product is followed along the same walk.
#include <climits>
#include <cmath>
#include <cstring>

#include "runtime_parallel.h"
#include "screen.h"
#include "sparse.h"


namespace {

using tessary::CLASS_CONSTANT;
using namespace tessary::screen;

// A sparse vector: `len` rows, ascending, their centred and raw values, the
// centred value of every other row, and whether every raw value is finite.
struct Vec {
  const int *row;
  const double *val, *raw;
  int len;
  double other;
  bool finite;
};

struct Problem {
  R_xlen_t n;
  const int *colp, *ri;
  const double *x;
  const double *mean;  // 0 for raw products
  const double *yc;
  double sy, syy;
  bool centred;
};

// Column c as a Vec, its centred values in cval.
Vec column(const Problem &P, const double *cval, int c) {
  const int at = P.colp[c];
  return Vec{P.ri + at, cval + at, P.x + at, P.colp[c + 1] - at, -P.mean[c], true};
}

// The product of two Vecs on the rows either stores, into out (rows, values
// and raw values; capacity a.len + b.len); returns its length.
int multiply(const Vec &a, const Vec &b, int *row, double *val, double *raw,
             bool *finite) {
  *finite = true;
  int s = 0, ia = 0, ib = 0;
  while (ia < a.len || ib < b.len) {
    const int ra = ia < a.len ? a.row[ia] : INT_MAX, rb = ib < b.len ? b.row[ib] : INT_MAX;
    const int r = ra < rb ? ra : rb;
    const double va = ra == r ? a.val[ia] : a.other, vb = rb == r ? b.val[ib] : b.other;
    const double wa = ra == r ? a.raw[ia] : 0.0, wb = rb == r ? b.raw[ib] : 0.0;
    row[s] = r;
    val[s] = va * vb;
    raw[s] = wa * wb;
    *finite = *finite && std::isfinite(raw[s]);
    ++s;
    ia += ra == r;
    ib += rb == r;
  }
  return s;
}

// Whether the raw product of unit u and column c is the same on every row,
// over every row: both factors' raw values where they store one, 0
// elsewhere (an infinite value times 0 gives NaN, which equals nothing).
bool rawConstantOverAll(const Problem &P, const Vec &u, const Vec &c) {
  double z0 = 0;
  bool first = true;
  R_xlen_t seen = 0;
  int iu = 0, ic = 0;
  while (iu < u.len || ic < c.len) {
    const int ru = iu < u.len ? u.row[iu] : INT_MAX, rc = ic < c.len ? c.row[ic] : INT_MAX;
    const int r = ru < rc ? ru : rc;
    const double z = (ru == r ? u.raw[iu] : 0.0) * (rc == r ? c.raw[ic] : 0.0);
    if (first) {
      z0 = z;
      first = false;
    } else if (!(z == z0)) {
      return false;
    }
    if (!(z == z)) return false;
    ++seen;
    iu += ru == r;
    ic += rc == r;
  }
  // rows neither stores hold 0 * 0
  return seen == P.n || first || z0 == 0;
}

// The score of unit u times column c (whose values are cv): |cor(z, y)|, 0
// for a constant or overflowing product. Sets *constant for a product whose
// raw column (centred mode) or column (raw mode) is constant. A raw product
// with an infinite element (or NaN: infinity times 0 on a row only the unit
// stores) has no usable column, centred or not.
double score(const Problem &P, const Vec &u, const Vec &c, bool *constant) {
  *constant = false;
  if (!u.finite) {
    // scores 0 either way; constant (every row the same, infinities
    // included) or not, as the dense kernel decides
    *constant = rawConstantOverAll(P, u, c);
    return 0;
  }
  const double z0 = u.other * c.other;
  const R_xlen_t n = P.n;
  double s1 = 0, s2 = 0, s3 = 0, sys = 0;
  R_xlen_t len = 0;
  double raw0 = 0;
  bool rawVaries = false, rawFinite = true, first = true;
  int iu = 0, ic = 0;
  // rows where only one of the two stores: with a default of 0 on the
  // other side they hold z0 = 0 and can be skipped (raw products)
  const bool meet = u.other == 0 && c.other == 0;
  auto walk = [&](auto &&at) {
    iu = ic = 0;
    while (iu < u.len || ic < c.len) {
      const int ru = iu < u.len ? u.row[iu] : INT_MAX, rc = ic < c.len ? c.row[ic] : INT_MAX;
      const int r = ru < rc ? ru : rc;
      if (meet && ru != rc) {
        iu += ru == r;
        ic += rc == r;
        continue;
      }
      const double vu = ru == r ? u.val[iu] : u.other, vc = rc == r ? c.val[ic] : c.other;
      const double wu = ru == r ? u.raw[iu] : 0.0, wc = rc == r ? c.raw[ic] : 0.0;
      at(r, vu * vc - z0, wu * wc);
      iu += ru == r;
      ic += rc == r;
    }
  };
  walk([&](int r, double w, double raw) {
    s1 += w;
    s2 += w * w;
    s3 += w * P.yc[r];
    sys += P.yc[r];
    ++len;
    rawFinite = rawFinite && std::isfinite(raw);
    if (first) {
      raw0 = raw;
      first = false;
    } else if (raw != raw0) {
      rawVaries = true;
    }
  });
  // the raw product is 0 on the rows not walked
  const bool rawConstant = !rawVaries && (len == 0 || len == n || raw0 == 0);
  if (!rawFinite) {
    *constant = rawConstant;
    return 0;
  }
  *constant = P.centred ? rawConstant : false;
  if (P.centred && rawConstant) return 0;
  const double dn = (double)n;
  const double varn = s2 - s1 * (s1 / dn);
  if (tessary::screen::sumsTrusted(varn, s2))
    return std::fabs(s3 - s1 / dn * P.sy) / std::sqrt(varn * P.syy);
  // two passes on w scaled by a power of two near its largest magnitude,
  // the rows not walked holding 0
  double top = 0;
  bool finite = true, varies = false;
  double w0 = 0;
  first = true;
  walk([&](int, double w, double) {
    finite = finite && std::isfinite(w);
    if (std::fabs(w) > top) top = std::fabs(w);
    if (first) {
      w0 = w;
      first = false;
    } else if (w != w0) {
      varies = true;
    }
  });
  if (!(varies || (len > 0 && len < n && w0 != 0))) {
    if (!P.centred) *constant = true;
    return 0;
  }
  if (!finite) return 0;
  const double scale = exactScale(top);
  double sum = 0;
  walk([&](int, double w, double) { sum += w * scale; });
  const double m = sum / dn;
  double ss = (dn - (double)len) * m * m, corr = -(dn - (double)len) * m, sc = -m * (P.sy - sys);
  walk([&](int r, double w, double) {
    const double d = w * scale - m;
    corr += d;
    ss += d * d;
    sc += d * P.yc[r];
  });
  ss -= corr * corr / dn;
  const double cov = sc - corr / dn * P.sy;
  return ss > 0 ? std::fabs(cov) / std::sqrt(ss * P.syy) : 0;
}

// An R error for the first stored value of a column that is not finite,
// the column named where x has names.
void checkFinite(const tessary::Sparse &sp) {
  for (int c = 0; c < sp.p; ++c)
    for (int k = sp.colp[c]; k < sp.colp[c + 1]; ++k)
      if (!std::isfinite(sp.x[k])) {
        if (sp.colNames != R_NilValue && XLENGTH(sp.colNames) > c)
          Rf_error("column '%s' of 'x' holds NA, NaN or infinite values (row %.0f); screening needs finite values",
                   Rf_translateCharUTF8(STRING_ELT(sp.colNames, c)), (double)sp.i[k] + 1);
        Rf_error("column %d of 'x' holds NA, NaN or infinite values (row %.0f); screening needs finite values",
                 c + 1, (double)sp.i[k] + 1);
      }
}

// The columns' means (refined by a second pass over all rows, the
// unstored ones 0; 0 where not centred or constant) and the centred values
// of the stored entries; returns the most entries of a column.
int centreEntries(const tessary::Sparse &sp, const Rules &R, bool center, double *mean,
                  double *cval) {
  const R_xlen_t n = sp.n;
  int widest = 0;
  for (int c = 0; c < sp.p; ++c) {
    const int from = sp.colp[c], to = sp.colp[c + 1];
    if (to - from > widest) widest = to - from;
    double m = 0;
    if (center && R.cls[c] != CLASS_CONSTANT) {
      double s = 0;
      for (int k = from; k < to; ++k) s += sp.x[k];
      m = s / (double)n;
      double drift = -(double)(n - (to - from)) * m;
      for (int k = from; k < to; ++k) drift += sp.x[k] - m;
      m += drift / (double)n;
    }
    mean[c] = m;
    for (int k = from; k < to; ++k)
      cval[k] = center && R.cls[c] == CLASS_CONSTANT ? 0.0 : sp.x[k] - m;
  }
  return widest;
}

// The pairs that start a triple, as (pairI, pairJ); *np of them.
void pairUnits(const Rules &R, int p, R_xlen_t *np, int **pairI, int **pairJ) {
  R_xlen_t m = 0;
  for (int i = 0; i < p; ++i)
    for (int j = i; j < p; ++j) m += R.pair(i, j);
  int *pi = (int *)R_alloc(m > 0 ? m : 1, sizeof(int));
  int *pj = (int *)R_alloc(m > 0 ? m : 1, sizeof(int));
  R_xlen_t at = 0;
  for (int i = 0; i < p; ++i)
    for (int j = i; j < p; ++j)
      if (R.pair(i, j)) {
        pi[at] = i;
        pj[at] = j;
        ++at;
      }
  *np = m;
  *pairI = pi;
  *pairJ = pj;
}

}  // namespace

TESSARY_EXPORT SEXP screenSparseTerms(SEXP x, SEXP y, SEXP colClass, SEXP order,
                                      SEXP interactionOnly, SEXP use, SEXP with, SEXP groups,
                                      SEXP dropConstant, SEXP keep,
                                      SEXP threads, SEXP center) {
  tessary::Sparse sp;
  tessary::readSparse(x, "x", &sp);
  tessary::readSparseNames(x, &sp);
  const R_xlen_t n = sp.n;
  const int p = sp.p;
  Args a;
  tessary::screen::readArgs(y, colClass, order, interactionOnly, use, with, groups, dropConstant,
                            keep, threads, center, n, p, &a);
  const R_xlen_t nnz = sp.colp[p];
  checkFinite(sp);
  const int nth = a.threads;
  const tessary::screen::Rules &R = a.rules;
  double *mean = (double *)R_alloc(p > 0 ? p : 1, sizeof(double));
  double *cval = (double *)R_alloc(nnz > 0 ? nnz : 1, sizeof(double));
  const int widest = centreEntries(sp, R, a.center, mean, cval);
  Problem P{n, sp.colp, sp.i, sp.x, mean, a.y.yc, a.y.sy, a.y.syy, a.center};

  // units: the usable columns, and for order 3 the pairs that start a triple
  int *single = (int *)R_alloc(p > 0 ? p : 1, sizeof(int));
  int ns = 0;
  for (int i = 0; i < p; ++i)
    if (R.usable(i)) single[ns++] = i;
  R_xlen_t np = 0;
  int *pairI = nullptr, *pairJ = nullptr;
  if (a.order == 3) pairUnits(R, p, &np, &pairI, &pairJ);
  Heap *H = tessary::screen::newHeaps(nth, a.cap, (double)ns * p + (double)np * p);
  // per thread: the rows and values of one pair unit
  int **urow = (int **)R_alloc(nth, sizeof(int *));
  double **uval = (double **)R_alloc(nth, sizeof(double *));
  double **uraw = (double **)R_alloc(nth, sizeof(double *));
  for (int t = 0; t < nth; ++t) {
    const R_xlen_t cap = a.order == 3 ? 2 * (R_xlen_t)widest + 1 : 1;
    urow[t] = (int *)R_alloc(cap, sizeof(int));
    uval[t] = (double *)R_alloc(cap, sizeof(double));
    uraw[t] = (double *)R_alloc(cap, sizeof(double));
  }
  if (H[0].cap == 0 || p == 0) return tessary::screen::keptTerms(H, nth, a.cap);

  // every unit against the columns from its last factor on, units handed
  // out dynamically in rounds with an interrupt check between them
  const R_xlen_t units = ns + np;
  const double perUnit = (double)(nnz / (p > 0 ? p : 1) + 1) * 2 * p + 1;
  const R_xlen_t round = (R_xlen_t)(2e8 / perUnit) + 1;
  tessary::parallelRounds(units, round, nth, 1, [&](R_xlen_t u, int me) {
    Vec unit;
    int i, j;
    if (u < ns) {
      i = single[u];
      j = -1;
      unit = column(P, cval, i);
    } else {
      i = pairI[u - ns];
      j = pairJ[u - ns];
      const Vec a1 = column(P, cval, i), a2 = column(P, cval, j);
      bool finite;
      const int len = multiply(a1, a2, urow[me], uval[me], uraw[me], &finite);
      unit = Vec{urow[me], uval[me], uraw[me], len, a1.other * a2.other, finite};
    }
    const int last = j >= 0 ? j : i;
    for (int k = last; k < p; ++k) {
      if (j < 0 ? !R.pairTerm(i, k) : !R.triple(i, j, k)) continue;
      bool constant = false;
      Candidate cand;
      cand.score = score(P, unit, column(P, cval, k), &constant);
      if (constant && R.dropConstant) continue;
      cand.order = j < 0 ? 2 : 3;
      cand.i = i;
      cand.j = j < 0 ? k : j;
      cand.k = j < 0 ? -1 : k;
      H[me].offer(cand);
    }
  });
  return tessary::screen::keptTerms(H, nth, a.cap);
}
