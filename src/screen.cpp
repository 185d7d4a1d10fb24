// Screening: the absolute correlation with y of every product column a design
// would hold, without building the expansion, and the `keep` best.
//
// A product is a "unit" (one input column, or for order 3 the pair product
// x_i * x_j) times an input column x_k. Units are taken in blocks and input
// columns in blocks (a tile); a tile is walked a block of rows at a time,
// with the rows of its units in a small buffer, so that what it reads stays
// in cache. For every product z it sums z - s, (z - s)^2 and (z - s) * yc,
// where yc is y centred and s the product of the factors' means: the shift
// keeps the variance from cancelling when the means are large against the
// spread. A product whose variance still cancels (a constant or nearly
// constant column) or whose squares underflow is recomputed from its rows
// in two passes, and a constant one scores 0.
//
// Centred scores correlate the product of the factors centred on their
// means, (a - mean(a)) * (b - mean(b)), instead of the raw product: the
// columns are centred once, into a copy, and the same kernel scores their
// products. A product whose raw column is constant (two dummies that never
// meet) carries nothing and scores 0 there, although its centred product
// would not be constant; it is checked only when it would enter a heap.
//
// Every product's sums follow a fixed row order, and each thread keeps its
// best `keep` in a bounded heap ordered by score and then by design order,
// so the result is the same for any thread count.
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "screen.h"

#ifdef _OPENMP
#include <omp.h>
#endif

namespace {

using tessary::CLASS_CONSTANT;
using tessary::screen::Args;
using tessary::screen::Candidate;
using tessary::screen::exactScale;
using tessary::screen::Heap;
using tessary::screen::Rules;

typedef double v2 __attribute__((vector_size(16)));

const int kUnitBlock = 16;    // units per tile
const int kColumnBlock = 32;  // input columns per tile (a multiple of 4)
const int kRowBlock = 256;    // rows per pass over a tile

// A unit: input column a, or the pair product x_a * x_b (b >= 0).
struct Unit {
  int a, b;
};

struct Problem {
  R_xlen_t n;
  int p, order;
  const double *x, *yc, *mean;
  const double *raw;  // the columns themselves, where x holds them centred
  bool centred;
  double syy, sy;
  Rules rules;
};

inline const double *col(const Problem &P, int c) { return P.x + P.n * (R_xlen_t)c; }

// Whether the raw product of a unit and column k is the same on every row.
bool rawConstant(const Problem &P, const Unit &u, int k) {
  const R_xlen_t n = P.n;
  const double *xa = P.raw + n * (R_xlen_t)u.a, *xk = P.raw + n * (R_xlen_t)k;
  const double *xb = u.b >= 0 ? P.raw + n * (R_xlen_t)u.b : nullptr;
  auto z = [&](R_xlen_t r) { return xb ? (xa[r] * xb[r]) * xk[r] : xa[r] * xk[r]; };
  const double z0 = z(0);
  for (R_xlen_t r = 1; r < n; ++r)
    if (z(r) != z0) return false;
  return true;
}

// Two passes over the rows of one product, on its values scaled by a power
// of two near the largest magnitude, so that no sum overflows or
// underflows and no difference of values changes: exact for a
// constant column and as good as the sample correlation's own arithmetic
// otherwise. A product that overflows (an infinite element from finite
// factors) has no usable column and scores 0, as a constant one does.
// Returns false for a constant column.
bool exactScore(const Problem &P, const Unit &u, int k, double *score) {
  const double *xa = col(P, u.a), *xb = u.b >= 0 ? col(P, u.b) : nullptr;
  const double *xk = col(P, k);
  const R_xlen_t n = P.n;
  auto z = [&](R_xlen_t r) { return xb ? (xa[r] * xb[r]) * xk[r] : xa[r] * xk[r]; };
  const double z0 = z(0);
  bool constant = true, finite = true;
  double top = 0;
  for (R_xlen_t r = 0; r < n; ++r) {
    const double v = z(r);
    constant = constant && v == z0;
    finite = finite && std::isfinite(v);
    if (std::fabs(v) > top) top = std::fabs(v);
  }
  *score = 0;
  if (constant) return false;
  if (!finite) return true;
  const double scale = exactScale(top);
  double sum = 0;
  for (R_xlen_t r = 0; r < n; ++r) sum += z(r) * scale;
  const double m = sum / (double)n;
  double ss = 0, sc = 0, corr = 0;
  for (R_xlen_t r = 0; r < n; ++r) {
    const double d = z(r) * scale - m;
    corr += d;
    ss += d * d;
    sc += d * P.yc[r];
  }
  ss -= corr * corr / (double)n;
  const double cov = sc - corr / (double)n * P.sy;
  if (ss > 0) *score = std::fabs(cov) / std::sqrt(ss * P.syy);
  return true;
}

// Sums of four products (unit values `a` times columns b[0..3]) over `len`
// rows, added to acc[q * 3 + 0..2] (lanes hold alternate rows).
inline void kernel4(const double *a, const double *yc, const double *const *b,
                    const double *shift, R_xlen_t len, v2 *acc) {
  v2 s1[4], s2[4], s3[4], sh[4];
  for (int q = 0; q < 4; ++q) {
    s1[q] = acc[3 * q];
    s2[q] = acc[3 * q + 1];
    s3[q] = acc[3 * q + 2];
    sh[q] = v2{shift[q], shift[q]};
  }
  R_xlen_t r = 0;
  for (; r + 2 <= len; r += 2) {
    v2 av, yv;
    std::memcpy(&av, a + r, sizeof av);
    std::memcpy(&yv, yc + r, sizeof yv);
    for (int q = 0; q < 4; ++q) {
      v2 bv;
      std::memcpy(&bv, b[q] + r, sizeof bv);
      const v2 z = av * bv - sh[q];
      s1[q] += z;
      s2[q] += z * z;
      s3[q] += z * yv;
    }
  }
  if (r < len) {
    for (int q = 0; q < 4; ++q) {
      const double z = a[r] * b[q][r] - shift[q];
      s1[q][0] += z;
      s2[q][0] += z * z;
      s3[q][0] += z * yc[r];
    }
  }
  for (int q = 0; q < 4; ++q) {
    acc[3 * q] = s1[q];
    acc[3 * q + 1] = s2[q];
    acc[3 * q + 2] = s3[q];
  }
}

// Per-thread scratch: the units' rows of one row block and the sums of one
// tile.
struct Scratch {
  double *rows;  // kUnitBlock * kRowBlock
  v2 *acc;       // kUnitBlock * kColumnBlock * 3
};

inline int lastFactor(const Unit &u) { return u.b >= 0 ? u.b : u.a; }

bool valid(const Rules &R, int order, const Unit &u, int k) {
  return order == 2 ? R.pairTerm(u.a, k) : R.triple(u.a, u.b, k);
}

// One tile: units[0..nu) against input columns [k0, k1).
void tile(const Problem &P, int order, const Unit *units, int nu, int k0,
          int k1, Scratch &S, Heap &H) {
  const R_xlen_t n = P.n;
  const int nk = k1 - k0;
  const int quads = (nk + 3) / 4;
  std::memset((void *)S.acc, 0, sizeof(v2) * 3 * kUnitBlock * kColumnBlock);
  double umean[kUnitBlock];
  int first[kUnitBlock];  // first column of the tile a unit may meet
  for (int u = 0; u < nu; ++u) {
    umean[u] = P.mean[units[u].a] * (units[u].b >= 0 ? P.mean[units[u].b] : 1.0);
    first[u] = lastFactor(units[u]);
  }
  const double *b[4];
  double shift[4];
  for (R_xlen_t r0 = 0; r0 < n; r0 += kRowBlock) {
    const R_xlen_t len = n - r0 < kRowBlock ? n - r0 : kRowBlock;
    for (int u = 0; u < nu; ++u) {
      double *dst = S.rows + (R_xlen_t)u * kRowBlock;
      const double *xa = col(P, units[u].a) + r0;
      if (units[u].b < 0) {
        std::memcpy(dst, xa, sizeof(double) * len);
      } else {
        const double *xb = col(P, units[u].b) + r0;
        for (R_xlen_t r = 0; r < len; ++r) dst[r] = xa[r] * xb[r];
      }
    }
    for (int u = 0; u < nu; ++u) {
      for (int q = 0; q < quads; ++q) {
        const int c = k0 + 4 * q;
        if (c + 3 < first[u]) continue;
        for (int t = 0; t < 4; ++t) {
          // past the tile's last column: repeat it, its sums unused
          const int kc = c + t < k1 ? c + t : k1 - 1;
          b[t] = col(P, kc) + r0;
          shift[t] = umean[u] * P.mean[kc];
        }
        kernel4(S.rows + (R_xlen_t)u * kRowBlock, P.yc + r0, b, shift, len,
                S.acc + 3 * ((R_xlen_t)u * kColumnBlock + 4 * q));
      }
    }
  }
  const double dn = (double)n;
  for (int u = 0; u < nu; ++u) {
    for (int c = 0; c < nk; ++c) {
      const int k = k0 + c;
      if (k < first[u] || !valid(P.rules, order, units[u], k)) continue;
      const v2 *a = S.acc + 3 * ((R_xlen_t)u * kColumnBlock + c);
      const double s1 = a[0][0] + a[0][1], s2 = a[1][0] + a[1][1],
                   s3 = a[2][0] + a[2][1];
      const double d = s1 / dn;
      const double varn = s2 - s1 * d;
      double score;
      bool constant = false;
      if (!tessary::screen::sumsTrusted(varn, s2)) {
        constant = !exactScore(P, units[u], k, &score);
      } else {
        score = std::fabs(s3 - d * P.sy) / std::sqrt(varn * P.syy);
      }
      Candidate cand;
      cand.score = score;
      cand.order = order;
      cand.i = units[u].a;
      cand.j = order == 2 ? k : units[u].b;
      cand.k = order == 2 ? -1 : k;
      if (P.centred) {
        if (!H.admits(cand)) continue;
        constant = rawConstant(P, units[u], k);
        if (constant) cand.score = 0;
      }
      if (constant && P.rules.dropConstant) continue;
      H.offer(cand);
    }
  }
}

// Screens the products units x columns of one order, tile by tile on
// `threads` threads, with an interrupt check between rounds of tiles.
void screenOrder(const Problem &P, int order, const Unit *units, R_xlen_t nunits,
                 Scratch *S, Heap *H, int threads) {
  const R_xlen_t blocks = (nunits + kUnitBlock - 1) / kUnitBlock;
  const int cblocks = (P.p + kColumnBlock - 1) / kColumnBlock;
  // tiles of block b: column blocks from the one holding its smallest
  // last factor on
  R_xlen_t *start = (R_xlen_t *)R_alloc(blocks + 1, sizeof(R_xlen_t));
  start[0] = 0;
  for (R_xlen_t b = 0; b < blocks; ++b) {
    const Unit &u0 = units[b * kUnitBlock];  // units ascend by last factor
    start[b + 1] = start[b] + (cblocks - lastFactor(u0) / kColumnBlock);
  }
  const R_xlen_t ntiles = start[blocks];
  const double perTile = (double)kUnitBlock * kColumnBlock * (double)P.n;
  R_xlen_t round = (R_xlen_t)(4e8 / perTile) + 1;
  for (R_xlen_t t0 = 0; t0 < ntiles; t0 += round) {
    const R_xlen_t t1 = ntiles - t0 < round ? ntiles : t0 + round;
#ifdef _OPENMP
#pragma omp parallel for num_threads(threads) schedule(dynamic, 1)
#endif
    for (R_xlen_t t = t0; t < t1; ++t) {
#ifdef _OPENMP
      const int me = omp_get_thread_num();
#else
      const int me = 0;
#endif
      // the unit block holding tile t
      R_xlen_t lo = 0, hi = blocks;
      while (hi - lo > 1) {
        const R_xlen_t mid = (lo + hi) / 2;
        if (start[mid] <= t) lo = mid; else hi = mid;
      }
      const R_xlen_t b = lo;
      const int first = lastFactor(units[b * kUnitBlock]) / kColumnBlock;
      const int cb = first + (int)(t - start[b]);
      const int k0 = cb * kColumnBlock;
      const int k1 = k0 + kColumnBlock < P.p ? k0 + kColumnBlock : P.p;
      const R_xlen_t u0 = b * kUnitBlock;
      const int nu = nunits - u0 < kUnitBlock ? (int)(nunits - u0) : kUnitBlock;
      tile(P, order, units + u0, nu, k0, k1, S[me], H[me]);
    }
    R_CheckUserInterrupt();
  }
}

}  // namespace

TESSARY_EXPORT SEXP screenTerms(SEXP x, SEXP y, SEXP colClass, SEXP order,
                                SEXP pairsOnly, SEXP use, SEXP with,
                                SEXP dropConstant, SEXP keep, SEXP threads,
                                SEXP center) {
  if (!Rf_isMatrix(x) || TYPEOF(x) != REALSXP)
    Rf_error("'x' must be a double matrix");
  const R_xlen_t n = Rf_nrows(x);
  const int p = Rf_ncols(x);
  Args a;
  tessary::screen::readArgs(y, colClass, order, pairsOnly, use, with, dropConstant,
                            keep, threads, center, n, p, &a);
  const double *xv = REAL(x);
  SEXP names = Rf_isNull(Rf_getAttrib(x, R_DimNamesSymbol))
                   ? R_NilValue
                   : VECTOR_ELT(Rf_getAttrib(x, R_DimNamesSymbol), 1);
  for (int c = 0; c < p; ++c) {
    const double *xc = xv + n * (R_xlen_t)c;
    for (R_xlen_t r = 0; r < n; ++r)
      if (!std::isfinite(xc[r])) {
        if (names != R_NilValue && XLENGTH(names) > c)
          Rf_error("column '%s' of 'x' holds NA, NaN or infinite values (row %.0f); screening needs finite values",
                   Rf_translateCharUTF8(STRING_ELT(names, c)), (double)r + 1);
        Rf_error("column %d of 'x' holds NA, NaN or infinite values (row %.0f); screening needs finite values",
                 c + 1, (double)r + 1);
      }
  }
  const int ord = a.order, nth = a.threads;

  Problem P;
  P.n = n;
  P.p = p;
  P.raw = xv;
  P.centred = a.centre;
  P.x = xv;
  P.rules = a.rules;
  const int *cls = a.rules.cls;
  if (a.centre && p > 0) {
    // each column less its mean (refined by a second pass); a constant
    // column becomes exactly 0
    double *xc = (double *)R_alloc((size_t)n * p, sizeof(double));
    for (int c = 0; c < p; ++c) {
      const double *src = xv + n * (R_xlen_t)c;
      double *dst = xc + n * (R_xlen_t)c;
      double s = 0;
      for (R_xlen_t r = 0; r < n; ++r) s += src[r];
      double m = s / (double)n, drift = 0;
      for (R_xlen_t r = 0; r < n; ++r) drift += src[r] - m;
      m += drift / (double)n;
      for (R_xlen_t r = 0; r < n; ++r)
        dst[r] = cls[c] == CLASS_CONSTANT ? 0.0 : src[r] - m;
    }
    P.x = xc;
  }
  double *mean = (double *)R_alloc(p > 0 ? p : 1, sizeof(double));
  for (int c = 0; c < p; ++c) {
    const double *xc = P.x + n * (R_xlen_t)c;
    double s = 0;
    for (R_xlen_t r = 0; r < n; ++r) s += xc[r];
    mean[c] = s / (double)n;
  }
  P.mean = mean;
  P.yc = a.y.yc;
  P.syy = a.y.syy;
  P.sy = a.y.sy;

  // units: the columns, and for order 3 the pairs that start a triple
  const Rules &R = P.rules;
  Unit *singles = (Unit *)R_alloc(p > 0 ? p : 1, sizeof(Unit));
  R_xlen_t ns = 0;
  for (int i = 0; i < p; ++i)
    if (R.usable(i)) singles[ns++] = Unit{i, -1};
  R_xlen_t np = 0;
  Unit *pairs = nullptr;
  if (ord == 3) {
    for (int i = 0; i < p; ++i)
      for (int j = i; j < p; ++j) np += R.pair(i, j);
    pairs = (Unit *)R_alloc(np > 0 ? np : 1, sizeof(Unit));
    R_xlen_t at = 0;
    for (int i = 0; i < p; ++i)
      for (int j = i; j < p; ++j)
        if (R.pair(i, j)) pairs[at++] = Unit{i, j};
  }
  // the tiles need units in ascending order of their last factor
  if (np > 1) {
    // counting sort of the pairs by j, stable in i
    R_xlen_t *count = (R_xlen_t *)R_alloc((R_xlen_t)p + 1, sizeof(R_xlen_t));
    for (int c = 0; c <= p; ++c) count[c] = 0;
    for (R_xlen_t s = 0; s < np; ++s) ++count[pairs[s].b + 1];
    for (int c = 0; c < p; ++c) count[c + 1] += count[c];
    Unit *sorted = (Unit *)R_alloc(np, sizeof(Unit));
    for (R_xlen_t s = 0; s < np; ++s) sorted[count[pairs[s].b]++] = pairs[s];
    pairs = sorted;
  }

  const double most = (double)ns * p + (double)np * p;
  Heap *H = tessary::screen::newHeaps(nth, a.cap, most);
  Scratch *S = (Scratch *)R_alloc(nth, sizeof(Scratch));
  for (int t = 0; t < nth; ++t) {
    S[t].rows = (double *)R_alloc((R_xlen_t)kUnitBlock * kRowBlock, sizeof(double));
    // 16-byte aligned for the vector sums
    char *raw = R_alloc(sizeof(v2) * 3 * kUnitBlock * kColumnBlock + 16, 1);
    S[t].acc = (v2 *)(((uintptr_t)raw + 15) & ~(uintptr_t)15);
  }
  if (H[0].cap > 0 && p > 0) {
    screenOrder(P, 2, singles, ns, S, H, nth);
    if (ord == 3 && np > 0) screenOrder(P, 3, pairs, np, S, H, nth);
  }
  return tessary::screen::keptTerms(H, nth, a.cap);
}
