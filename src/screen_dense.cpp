// Dense screening's entry point: checks the matrix and the arguments,
// reads the columns' means and the factors' columns, makes the units and
// the threads' scratch, and hands them to the kernel (screen_tiles.cpp).
#include <cmath>
#include <cstdint>
#include <cstring>

#include "runtime_parallel.h"
#include "screen_dense.h"

namespace {

using tessary::CLASS_CONSTANT;
using namespace tessary::screen;
using namespace tessary::screen::dense;

// Every column's mean, refined by a second pass, and its largest
// magnitude, column by column in parallel; an R error for the first column
// that holds a value that is not finite, named where x has names.
void columnMeans(SEXP x, R_xlen_t n, int p, int nth, double *mean, double *top) {
  const double *xv = REAL(x);
  SEXP names = Rf_isNull(Rf_getAttrib(x, R_DimNamesSymbol))
                   ? R_NilValue
                   : VECTOR_ELT(Rf_getAttrib(x, R_DimNamesSymbol), 1);
  // every column's first value that is not finite (n where none is)
  R_xlen_t *bad = (R_xlen_t *)R_alloc(p > 0 ? p : 1, sizeof(R_xlen_t));
  tessary::parallelRounds(p, p, nth, 1, [&](R_xlen_t c, int) {
    const double *xc = xv + n * c;
    double s = 0, t = 0;
    R_xlen_t r = 0;
    for (; r < n && std::isfinite(xc[r]); ++r) {
      s += xc[r];
      if (std::fabs(xc[r]) > t) t = std::fabs(xc[r]);
    }
    bad[c] = r;
    top[c] = t;
    double m = s / (double)n, drift = 0;
    for (R_xlen_t q = 0; q < r; ++q) drift += xc[q] - m;
    mean[c] = m + drift / (double)n;
  });
  for (int c = 0; c < p; ++c)
    if (bad[c] < n) {
      const R_xlen_t r = bad[c];
      if (names != R_NilValue && XLENGTH(names) > c)
        Rf_error("column '%s' of 'x' holds NA, NaN or infinite values (row %.0f); screening needs finite values",
                 Rf_translateCharUTF8(STRING_ELT(names, c)), (double)r + 1);
      Rf_error("column %d of 'x' holds NA, NaN or infinite values (row %.0f); screening needs finite values",
               c + 1, (double)r + 1);
    }
}

// The factors' columns and offsets of P, from the columns' means: each
// column with its mean as the offset, a constant one centred a column of
// zeros.
void readFactors(Problem &P, const double *mean) {
  const R_xlen_t n = P.n;
  const int p = P.p;
  const double **cols = (const double **)R_alloc(p > 0 ? p : 1, sizeof(double *));
  double *off = (double *)R_alloc(p > 0 ? p : 1, sizeof(double));
  double *zeros = nullptr;
  for (int c = 0; c < p; ++c) {
    cols[c] = P.raw + n * (R_xlen_t)c;
    off[c] = mean[c];
    if (P.centred && P.rules.cls[c] == CLASS_CONSTANT) {
      // a constant column centred is exactly 0
      if (!zeros) {
        zeros = (double *)R_alloc(n > 0 ? n : 1, sizeof(double));
        std::memset(zeros, 0, sizeof(double) * (n > 0 ? n : 1));
      }
      cols[c] = zeros;
      off[c] = 0;
    }
  }
  P.cols = cols;
  P.off = off;
}

// The units of the triples: the pairs that start one, in ascending order
// of their last factor, as the tiles need them (a counting sort by the
// second factor, stable in the first); *np of them.
Unit *pairUnits(const Rules &R, int p, R_xlen_t *np) {
  R_xlen_t m = 0;
  for (int i = 0; i < p; ++i)
    for (int j = i; j < p; ++j) m += R.pair(i, j);
  Unit *pairs = (Unit *)R_alloc(m > 0 ? m : 1, sizeof(Unit));
  R_xlen_t at = 0;
  for (int i = 0; i < p; ++i)
    for (int j = i; j < p; ++j)
      if (R.pair(i, j)) pairs[at++] = Unit{i, j};
  *np = m;
  if (m <= 1) return pairs;
  R_xlen_t *count = (R_xlen_t *)R_alloc((R_xlen_t)p + 1, sizeof(R_xlen_t));
  for (int c = 0; c <= p; ++c) count[c] = 0;
  for (R_xlen_t s = 0; s < m; ++s) ++count[pairs[s].b + 1];
  for (int c = 0; c < p; ++c) count[c + 1] += count[c];
  Unit *sorted = (Unit *)R_alloc(m, sizeof(Unit));
  for (R_xlen_t s = 0; s < m; ++s) sorted[count[pairs[s].b]++] = pairs[s];
  return sorted;
}

// The threads' panels and sums in one block outside R's heap (owned by
// `scratch`): a screening of few rows is a fit's step, and R would count
// them towards its next collection (a fit screens some twenty times), each
// aligned to 64 bytes.
void carveScratch(Scratch *S, int nth, SEXP scratch) {
  const R_xlen_t panel = (R_xlen_t)kRows * kMaxSide;
  Carver pool(scratch, (5 * panel + kSumsSize) * nth, 6 * (R_xlen_t)nth);
  auto carve = [&](R_xlen_t count) { return pool.take(count); };
  for (int t = 0; t < nth; ++t) {
    tessary::screen::Panel &d = S[t].panel;
    for (int q = 0; q < 2; ++q) d.u[q] = carve(panel);
    for (int q = 0; q < 3; ++q) d.c[q] = carve(panel);
    placeSums(carve(kSumsSize), S[t].own);
    const int kA[5] = {0, 1, 0, 0, 1}, kB[5] = {0, 1, 2, 1, 0};  // U.C, U2.C2, U.Cy, U.C2, U2.C
    for (int g = 0; g < 5; ++g) {
      d.kA[g] = kA[g];
      d.kB[g] = kB[g];
    }
    d.stride = kRows;
  }
}

}  // namespace

TESSARY_EXPORT SEXP screenTerms(SEXP x, SEXP y, SEXP colClass, SEXP order,
                                SEXP interactionOnly, SEXP use, SEXP with, SEXP groups,
                                SEXP dropConstant, SEXP keep, SEXP threads,
                                SEXP center, SEXP portable) {
  if (!Rf_isMatrix(x) || TYPEOF(x) != REALSXP)
    Rf_error("'x' must be a double matrix");
  const R_xlen_t n = Rf_nrows(x);
  const int p = Rf_ncols(x);
  Args a;
  tessary::screen::readArgs(y, colClass, order, interactionOnly, use, with, groups, dropConstant,
                            keep, threads, center, n, p, &a);
  const int ord = a.order, nth = a.threads;
  double *mean = (double *)R_alloc(p > 0 ? p : 1, sizeof(double));
  double *top = (double *)R_alloc(p > 0 ? p : 1, sizeof(double));
  columnMeans(x, n, p, nth, mean, top);

  Problem P;
  P.n = n;
  P.p = p;
  P.raw = REAL(x);
  P.centred = a.center;
  P.kernel = tessary::screen::dotKernel(Rf_asLogical(portable) == TRUE);
  P.rules = a.rules;
  readFactors(P, mean);
  P.top = top;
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
  Unit *pairs = ord == 3 ? pairUnits(R, p, &np) : nullptr;

  const double most = (double)ns * p + (double)np * p;
  Heap *H = tessary::screen::newHeaps(nth, a.cap, most);
  Scratch *S = (Scratch *)R_alloc(nth, sizeof(Scratch));
  SEXP scratch = PROTECT(tessary::newScratch());
  carveScratch(S, nth, scratch);
  if (H[0].cap > 0 && p > 0) {
    screenOrder(P, 2, singles, ns, S, H, nth);
    if (ord == 3 && np > 0) screenOrder(P, 3, pairs, np, S, H, nth);
  }
  SEXP out = tessary::screen::keptTerms(H, nth, a.cap);
  tessary::scratchRelease(scratch);
  UNPROTECT(1);
  return out;
}
