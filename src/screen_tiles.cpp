// Screening: the absolute correlation with y of every product column a design
// would hold, without building the expansion, and the `keep` best.
//
// A product is a "unit" (one input column, or for order 3 the pair product
// x_i * x_j) times an input column x_k. Units are taken in blocks and input
// columns in blocks (a tile); a tile is walked a panel of rows at a time,
// its units and columns built into the panel less their offsets (U and C),
// and for every product the sums of U * C, U^2 * C^2 and U * C * yc are
// taken as sums of products of panel columns (screen_arith.cpp), where yc
// is y centred. Centred scores take the factors less their means, so that
// U * C is the centred product itself. Raw scores take them less their
// means too, and correct exactly for the offsets (two more sums, U * C^2
// and U^2 * C, and the units' and columns' own sums), so that no sum holds
// the large mean of a product. A product whose variance cancels (a constant
// or nearly constant column, or a raw product small against its parts) or
// whose squares underflow is recomputed from its rows in two passes, and a
// constant one scores 0.
//
// In centred mode a product whose raw column is constant (two dummies that
// never meet) carries nothing and scores 0, although its centred product
// would not be constant; it is checked only when it would enter a heap, as
// is a raw product that overflows (no usable column: it scores 0).
//
// Every product's sums follow a fixed order of panels and of segments of
// rows, whatever the tile side and the thread count, and each thread keeps
// its best `keep` in a bounded heap ordered by score and then by design
// order, so the result is the same for any thread count.
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "runtime_parallel.h"
#include "screen_dense.h"

namespace {

using namespace tessary::screen;
using namespace tessary::screen::dense;

// Factor c's value on row r.
inline double factor(const Problem &P, int c, R_xlen_t r) {
  return P.centred ? P.cols[c][r] - P.off[c] : P.raw[P.n * (R_xlen_t)c + r];
}

// Whether the raw product of a unit and column k is the same on every row
// (1), or else has an element that is not finite (2: no usable column), or
// neither (0).
// Where the columns' largest magnitudes bound the product below the
// largest double, it stops at the first row that differs.
int rawKind(const Problem &P, const Unit &u, int k) {
  const R_xlen_t n = P.n;
  const double *xa = P.raw + n * (R_xlen_t)u.a, *xk = P.raw + n * (R_xlen_t)k;
  const double *xb = u.b >= 0 ? P.raw + n * (R_xlen_t)u.b : nullptr;
  auto z = [&](R_xlen_t r) { return xb ? (xa[r] * xb[r]) * xk[r] : xa[r] * xk[r]; };
  const double bound = P.top[u.a] * (xb ? P.top[u.b] : 1.0) * P.top[k];
  const double z0 = z(0);
  if (bound <= DBL_MAX / 2) {
    for (R_xlen_t r = 1; r < n; ++r)
      if (z(r) != z0) return 0;
    return 1;
  }
  // constant first (every row the same, infinities included), as exactScore
  bool constant = true, finite = true;
  for (R_xlen_t r = 0; r < n; ++r) {
    const double v = z(r);
    finite = finite && std::isfinite(v);
    constant = constant && v == z0;
  }
  return constant ? 1 : finite ? 0 : 2;
}

// Two passes over the rows of one product, on its values scaled by a power
// of two near the largest magnitude, so that no sum overflows or
// underflows and no difference of values changes: exact for a
// constant column and as good as the sample correlation's own arithmetic
// otherwise. A product that overflows (an infinite element from finite
// factors) has no usable column and scores 0, as a constant one does.
// Returns false for a constant column.
bool exactScore(const Problem &P, const Unit &u, int k, double *score) {
  const R_xlen_t n = P.n;
  auto z = [&](R_xlen_t r) {
    return u.b >= 0 ? (factor(P, u.a, r) * factor(P, u.b, r)) * factor(P, k, r)
                    : factor(P, u.a, r) * factor(P, k, r);
  };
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

// Rows of a segment: the rows of a tall problem are summed in segments of
// fixed length, each on a thread of its own, and the segments' sums then
// added in order. Every product's sums run over the same panels and
// segments whatever the tile's side and the thread count.
const R_xlen_t kSegment = 16 * (R_xlen_t)kRows;

inline int lastFactor(const Unit &u) { return u.b >= 0 ? u.b : u.a; }

bool valid(const Rules &R, int order, const Unit &u, int k) {
  return order == 2 ? R.pairTerm(u.a, k) : R.triple(u.a, u.b, k);
}

inline int roundUp(int v, int m) { return (v + m - 1) / m * m; }

// The offsets of a unit as the panel subtracts them: on centred columns the
// units are the products of the centred factors; on raw ones a column less
// its mean, or the product of two less the product of their means.
void unitOffsets(const Problem &P, const Unit &un, tessary::screen::Panel &d, int u) {
  const bool raw = !P.centred, pair = un.b >= 0;
  d.uoa[u] = raw && pair ? 0.0 : P.off[un.a];
  d.uob[u] = raw || !pair ? 0.0 : P.off[un.b];
  d.uo[u] = raw && pair ? P.off[un.a] * P.off[un.b] : 0.0;
}

// The offset of a unit that raw scores correct for (0 on centred columns).
double unitOffset(const Problem &P, const Unit &un) {
  if (P.centred) return 0.0;
  return un.b >= 0 ? P.off[un.a] * P.off[un.b] : P.off[un.a];
}

// Zeroes the first `kinds` sums of products of t and its units' and
// columns' own sums.
void clearSums(const Sums &t, int side, int kinds) {
  for (int g = 0; g < kinds; ++g) std::memset(t.sum[g], 0, sizeof(double) * side * side);
  for (int q = 0; q < 3; ++q) {
    std::memset(t.us[q], 0, sizeof(double) * side);
    std::memset(t.cs[q], 0, sizeof(double) * side);
  }
}

// The sums of one tile, units[0..nu) against input columns [k0, k1) (nu,
// k1 - k0 <= side), over rows [r0, r1), into t (which starts at zero).
void tileSums(const Problem &P, const Unit *units, int nu, int k0, int k1,
              int side, R_xlen_t r0, R_xlen_t r1, Scratch &S, const Sums &t) {
  const int nk = k1 - k0;
  const bool raw = !P.centred;
  tessary::screen::Panel &d = S.panel;
  d.nu = nu;
  d.nk = nk;
  d.nuA = roundUp(nu, tessary::screen::kDotA);
  d.nkB = roundUp(nk, tessary::screen::kDotB);
  d.count = raw ? 5 : 3;
  d.ldc = side;
  d.sums = raw;
  clearSums(t, side, d.count);
  for (int g = 0; g < d.count; ++g) d.sum[g] = t.sum[g];
  for (int q = 0; q < 3; ++q) {
    d.us[q] = t.us[q];
    d.cs[q] = t.cs[q];
  }
  for (int u = 0; u < nu; ++u) unitOffsets(P, units[u], d, u);
  for (int c = 0; c < nk; ++c) d.coff[c] = P.off[k0 + c];
  for (int g = 0; g * tessary::screen::kDotA < d.nuA; ++g) {
    // units ascend by last factor: the group's first unit meets the fewest
    const int f = lastFactor(units[g * tessary::screen::kDotA]) - k0;
    S.from[g] = f <= 0 ? 0 : f / tessary::screen::kDotB * tessary::screen::kDotB;
  }
  d.from = S.from;
  for (R_xlen_t at = r0; at < r1; at += kRows) {
    d.len = r1 - at < kRows ? (int)(r1 - at) : kRows;
    d.lenp = roundUp(d.len, 4);
    d.yc = P.yc + at;
    for (int u = 0; u < nu; ++u) {
      d.ua[u] = P.cols[units[u].a] + at;
      d.ub[u] = units[u].b >= 0 ? P.cols[units[u].b] + at : nullptr;
    }
    for (int c = 0; c < nk; ++c) d.ck[c] = P.cols[k0 + c] + at;
    tessary::screen::panelDots(P.kernel, d);
  }
}

// Scores the products of one tile from its sums t, into the heap. Every
// product z is scored with both factors less an offset (0 on centred
// columns, their means on raw ones: with z - ou * oc = U * C + ou * C + oc *
// U, U and C the factors less their offsets ou and oc, no sum holds the
// large mean of a product).
void tileScores(const Problem &P, int order, const Unit *units, int nu, int k0,
                int k1, int side, const Sums &t, Heap &H) {
  const bool raw = !P.centred;
  const double dn = (double)P.n;
  for (int u = 0; u < nu; ++u) {
    const double o1 = unitOffset(P, units[u]);
    const int first = lastFactor(units[u]);
    for (int k = k0 < first ? first : k0; k < k1; ++k) {
      if (!valid(P.rules, order, units[u], k)) continue;
      const int c = k - k0;
      const R_xlen_t at = (R_xlen_t)u * side + c;
      const double g1 = t.sum[0][at], g2 = t.sum[1][at], g3 = t.sum[2][at];
      double s1 = g1, s2 = g2, s3 = g3, m = g2;
      bool fine = g2 >= 1e-280;  // squares near the smallest double lose bits
      if (raw) {
        const double oc = P.off[k];
        s1 = g1 + o1 * t.cs[0][c] + oc * t.us[0][u];
        s3 = g3 + o1 * t.cs[2][c] + oc * t.us[2][u];
        // every other term of s2 is at most m in magnitude
        m = g2 + o1 * o1 * t.cs[1][c] + oc * oc * t.us[1][u];
        s2 = m + 2 * o1 * t.sum[3][at] + 2 * oc * t.sum[4][at] + 2 * o1 * oc * g1;
        fine = fine && (o1 == 0 || t.cs[1][c] >= 1e-280) && (oc == 0 || t.us[1][u] >= 1e-280);
      }
      const double dm = s1 / dn;
      const double varn = s2 - s1 * dm;
      // the terms of s2 cancel where the product is small against its
      // parts (a factor that is often 0, say): rounding then grows by m /
      // varn, kept below 100
      if (raw) fine = fine && varn > 1e-2 * m;
      double score;
      bool constant = false;
      if (!fine || !tessary::screen::sumsTrusted(varn, m)) {
        constant = !exactScore(P, units[u], k, &score);
      } else {
        score = std::fabs(s3 - dm * P.sy) / std::sqrt(varn * P.syy);
      }
      Candidate cand;
      cand.score = score;
      cand.order = order;
      cand.i = units[u].a;
      cand.j = order == 2 ? k : units[u].b;
      cand.k = order == 2 ? -1 : k;
      if (P.centred) {
        if (!H.admits(cand)) continue;
        const int kind = rawKind(P, units[u], k);
        constant = kind == 1;
        if (kind != 0) cand.score = 0;
      }
      if (constant && P.rules.dropConstant) continue;
      H.offer(cand);
    }
  }
}

// The tile side: the largest whose tiles keep every thread busy (about
// half of the unit-column blocks are tiles: those before a unit's last
// factor are skipped), rows split in segments counting as tiles.
int sideFor(R_xlen_t units, int p, R_xlen_t segments, int threads) {
  int side = kMaxSide;
  while (side > 12 &&
         ((double)units / side) * ((double)p / side) / 2 * segments < 16.0 * threads)
    side /= 2;
  return side;
}

}  // namespace

namespace tessary {
namespace screen {
namespace dense {

void placeSums(double *at, Sums &s) {
  for (int g = 0; g < 5; ++g) s.sum[g] = at + (R_xlen_t)g * kMaxSide * kMaxSide;
  double *rest = at + 5 * kMaxSide * kMaxSide;
  for (int q = 0; q < 3; ++q) {
    s.us[q] = rest + q * kMaxSide;
    s.cs[q] = rest + (3 + q) * kMaxSide;
  }
}

// Screens the products units x columns of one order, tile by tile (and
// segment by segment of a tall problem's rows) on `threads` threads, with
// an interrupt check between rounds of tiles.
void screenOrder(const Problem &P, int order, const Unit *units, R_xlen_t nunits,
                 Scratch *S, Heap *H, int threads) {
  const R_xlen_t segs = P.n > kSegment ? (P.n + kSegment - 1) / kSegment : 1;
  const int side = sideFor(nunits, P.p, segs, threads);
  const R_xlen_t blocks = (nunits + side - 1) / side;
  const int cblocks = (P.p + side - 1) / side;
  // tiles of block b: column blocks from the one holding its smallest
  // last factor on
  R_xlen_t *start = (R_xlen_t *)R_alloc(blocks + 1, sizeof(R_xlen_t));
  start[0] = 0;
  for (R_xlen_t b = 0; b < blocks; ++b) {
    const Unit &u0 = units[b * side];  // units ascend by last factor
    start[b + 1] = start[b] + (cblocks - lastFactor(u0) / side);
  }
  const R_xlen_t ntiles = start[blocks];
  // tile t: its units and columns
  auto place = [&](R_xlen_t t, R_xlen_t *u0, int *nu, int *k0, int *k1) {
    R_xlen_t lo = 0, hi = blocks;
    while (hi - lo > 1) {
      const R_xlen_t mid = (lo + hi) / 2;
      if (start[mid] <= t) lo = mid; else hi = mid;
    }
    const int cb = lastFactor(units[lo * side]) / side + (int)(t - start[lo]);
    *k0 = cb * side;
    *k1 = *k0 + side < P.p ? *k0 + side : P.p;
    *u0 = lo * side;
    *nu = nunits - *u0 < side ? (int)(nunits - *u0) : side;
  };
  // rounds of about 2e9 candidate-rows (a fraction of a second on one
  // thread, so that an interrupt is seen soon), at least a few tiles per
  // thread;
  // where rows are split, the segments' sums of a round held at once
  // (at most about 64 MB of them)
  const double perTile = (double)side * side * (double)P.n;
  R_xlen_t round = (R_xlen_t)(2e9 / perTile) + 1;
  if (round < 8 * (R_xlen_t)threads) round = 8 * (R_xlen_t)threads;
  double *slots = nullptr;
  if (segs > 1) {
    const R_xlen_t most = (R_xlen_t)(8e6 / ((double)segs * kSumsSize)) + 1;
    if (round > most) round = most;
    if (round > ntiles) round = ntiles > 0 ? ntiles : 1;
    slots = (double *)R_alloc(round * segs * kSumsSize, sizeof(double));
  }
  if (segs == 1) {
    tessary::parallelRounds(ntiles, round, threads, 1, [&](R_xlen_t t, int me) {
      R_xlen_t u0;
      int nu, k0, k1;
      place(t, &u0, &nu, &k0, &k1);
      tileSums(P, units + u0, nu, k0, k1, side, 0, P.n, S[me], S[me].own);
      tileScores(P, order, units + u0, nu, k0, k1, side, S[me].own, H[me]);
    });
    return;
  }
  for (R_xlen_t t0 = 0; t0 < ntiles; t0 += round) {
    const R_xlen_t t1 = ntiles - t0 < round ? ntiles : t0 + round;
    const R_xlen_t items = (t1 - t0) * segs;
#ifdef _OPENMP
#pragma omp parallel num_threads(threads)
#endif
    {
      const int me = omp_get_thread_num();
#ifdef _OPENMP
#pragma omp for schedule(dynamic, 1)
#endif
      for (R_xlen_t w = 0; w < items; ++w) {
        const R_xlen_t t = t0 + w / segs, g = w % segs;
        R_xlen_t u0;
        int nu, k0, k1;
        place(t, &u0, &nu, &k0, &k1);
        Sums part;
        placeSums(slots + w * kSumsSize, part);
        const R_xlen_t r0 = g * kSegment, r1 = r0 + kSegment < P.n ? r0 + kSegment : P.n;
        tileSums(P, units + u0, nu, k0, k1, side, r0, r1, S[me], part);
      }
      // then each tile's segments added in order, and scored
#ifdef _OPENMP
#pragma omp for schedule(dynamic, 1)
#endif
      for (R_xlen_t t = t0; t < t1; ++t) {
        R_xlen_t u0;
        int nu, k0, k1;
        place(t, &u0, &nu, &k0, &k1);
        const Sums &own = S[me].own;
        const int kinds = P.centred ? 3 : 5;
        clearSums(own, side, kinds);
        for (R_xlen_t g = 0; g < segs; ++g) {
          Sums part;
          placeSums(slots + ((t - t0) * segs + g) * kSumsSize, part);
          for (int q = 0; q < kinds; ++q)
            for (R_xlen_t e = 0; e < (R_xlen_t)side * side; ++e) own.sum[q][e] += part.sum[q][e];
          for (int q = 0; q < 3; ++q)
            for (int e = 0; e < side; ++e) {
              own.us[q][e] += part.us[q][e];
              own.cs[q][e] += part.cs[q][e];
            }
        }
        tileScores(P, order, units + u0, nu, k0, k1, side, own, H[me]);
      }
    }
    R_CheckUserInterrupt();
  }
}

}  // namespace dense
}  // namespace screen
}  // namespace tessary
