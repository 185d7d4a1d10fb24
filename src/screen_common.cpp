// Screening's shared parts: argument checks, the response as the kernels
// read it, the bounded heaps and the kept terms.
#include <climits>
#include <cmath>
#include <cstring>
#include <cstdint>
#include <initializer_list>

#include "screen.h"

namespace tessary {
namespace screen {

namespace {

// Restores the heap below `at` in v[0..size): every element's children come
// ahead of it under ahead(), so the root is the one all others come ahead of.
template <class Ahead>
void siftDown(Candidate *v, R_xlen_t at, R_xlen_t size, Ahead ahead) {
  for (;;) {
    R_xlen_t w = at, l = 2 * at + 1, r = l + 1;
    if (l < size && ahead(v[w], v[l])) w = l;
    if (r < size && ahead(v[w], v[r])) w = r;
    if (w == at) return;
    Candidate t = v[at];
    v[at] = v[w];
    v[w] = t;
    at = w;
  }
}

// Sorts best first (byScore) or in design order, in place: a heap sort, so
// nothing is allocated.
void sortCandidates(Candidate *v, R_xlen_t n, bool byScore) {
  // ahead(a, b): a comes first in the sorted array
  auto ahead = [byScore](const Candidate &a, const Candidate &b) {
    return byScore ? better(a, b) : earlier(a, b);
  };
  // the root of this heap is the element every other comes ahead of
  for (R_xlen_t s = n / 2; s-- > 0;) siftDown(v, s, n, ahead);
  for (R_xlen_t end = n - 1; end > 0; --end) {
    Candidate t = v[0];
    v[0] = v[end];
    v[end] = t;
    siftDown(v, 0, end, ahead);
  }
}

}  // namespace

// y centred, then scaled by a power of two (which leaves every correlation
// as it is) so that its sums neither overflow nor underflow. It is scaled
// exactly before it is centred too, so that a large offset costs nothing of
// its spread; the mean is refined by a second pass.
void centerResponse(const double *yv, R_xlen_t n, Response *out) {
  double ytop = 0;
  for (R_xlen_t r = 0; r < n; ++r)
    if (std::fabs(yv[r]) > ytop) ytop = std::fabs(yv[r]);
  const double yscale = exactScale(ytop);
  double *yc = (double *)R_alloc(n, sizeof(double));
  double ys = 0;
  for (R_xlen_t r = 0; r < n; ++r) ys += yv[r] * yscale;
  double ym = ys / (double)n;
  double drift = 0;
  for (R_xlen_t r = 0; r < n; ++r) drift += yv[r] * yscale - ym;
  ym += drift / (double)n;
  double ctop = 0;
  for (R_xlen_t r = 0; r < n; ++r) {
    yc[r] = yv[r] * yscale - ym;
    if (std::fabs(yc[r]) > ctop) ctop = std::fabs(yc[r]);
  }
  const double cscale = exactScale(ctop);
  double syy = 0, sy = 0;
  for (R_xlen_t r = 0; r < n && ctop > 0; ++r) {
    yc[r] *= cscale;
    sy += yc[r];
    syy += yc[r] * yc[r];
  }
  // the mean is a double too: where y's spread is a few units of its last
  // place, what is left of it in yc is not small against the spread
  syy -= sy * sy / (double)n;
  if (!(syy > 0)) Rf_error("'y' is constant: it has no correlation to screen by");
  out->yc = yc;
  out->sy = sy;
  out->syy = syy;
}

Carver::Carver(SEXP scratch, R_xlen_t count, R_xlen_t runs) {
  double *pool = (double *)tessary::scratchAlloc(scratch, (size_t)(count + 8 * runs + 8),
                                                 sizeof(double));
  next = (double *)(((uintptr_t)pool + 63) & ~(uintptr_t)63);
}

double *Carver::take(R_xlen_t count) {
  double *at = next;
  next = (double *)(((uintptr_t)(next + count) + 63) & ~(uintptr_t)63);
  return at;
}

void Heap::offer(const Candidate &c) {
  if (size < cap) {
    R_xlen_t at = size++;
    v[at] = c;
    while (at > 0) {  // sift up: the worse goes to the root
      R_xlen_t up = (at - 1) / 2;
      if (!better(v[up], v[at])) break;
      Candidate t = v[at];
      v[at] = v[up];
      v[up] = t;
      at = up;
    }
  } else if (cap > 0 && better(c, v[0])) {
    v[0] = c;
    siftDown(v, 0, size, better);
  }
}

void readArgs(SEXP y, SEXP colClass, SEXP order, SEXP interactionOnly, SEXP use,
              SEXP with, SEXP groups, SEXP dropConstant, SEXP keep, SEXP threads,
              SEXP center, R_xlen_t n, int p, Args *a) {
  if (TYPEOF(y) != REALSXP || XLENGTH(y) != n)
    Rf_error("'y' must be a double vector of one value per row of 'x'");
  if (TYPEOF(colClass) != INTSXP || XLENGTH(colClass) != p)
    Rf_error("'colClass' must be an integer vector of one class per column");
  const int *cls = INTEGER(colClass);
  for (int c = 0; c < p; ++c)
    if (cls[c] < 1 || cls[c] > 3) Rf_error("column classes must be 1, 2 or 3");
  const int ord = Rf_asInteger(order);
  if (ord != 2 && ord != 3) Rf_error("'order' must be 2 or 3");
  for (SEXP f : {interactionOnly, dropConstant, center})
    if (TYPEOF(f) != LGLSXP || XLENGTH(f) != 1 || LOGICAL(f)[0] == NA_LOGICAL)
      Rf_error("flags must be TRUE or FALSE");
  const int *u = readMask(use, p, "columns"), *w = readMask(with, p, "with");
  const int *g = readGroups(groups, p);
  if (TYPEOF(keep) != REALSXP || XLENGTH(keep) != 1 || !(REAL(keep)[0] >= 0))
    Rf_error("'keep' must be a count");
  // the multiply-adds of the products of one order, about; a thread is
  // worth waking for a millisecond of them (its wake-up, and the wait for
  // it when its core is busy, cost more than less)
  const double units = ord == 2 ? (double)p * p / 2 : (double)p * p * p / 6;
  a->threads = threadsForWork(units * (double)n, 1 << 20, threadLimit(readThreads(threads)));
  if (n < 2) Rf_error("'x' must have at least two rows");
  const double *yv = REAL(y);
  for (R_xlen_t r = 0; r < n; ++r)
    if (!std::isfinite(yv[r]))
      Rf_error("'y' holds NA, NaN or infinite values (element %.0f)", (double)r + 1);
  a->n = n;
  a->p = p;
  a->order = ord;
  a->center = LOGICAL(center)[0] != 0;
  a->rules = Rules{p, cls, u, w, LOGICAL(interactionOnly)[0] != 0, LOGICAL(dropConstant)[0] != 0, g};
  const double kcap = REAL(keep)[0];
  a->cap = kcap > 4e18 ? (R_xlen_t)4e18 : (R_xlen_t)kcap;
  centerResponse(yv, n, &a->y);
}

Heap *newHeaps(int threads, R_xlen_t cap, double candidates) {
  // each thread keeps at most `cap`, never more than the candidates
  const R_xlen_t per = (double)cap < candidates ? cap : (R_xlen_t)candidates;
  if ((double)per * threads * sizeof(Candidate) > 8e9)
    Rf_error("'keep' is too large: keeping %.0f terms needs more memory than screening is allowed",
             (double)per);
  Heap *H = (Heap *)R_alloc(threads, sizeof(Heap));
  for (int t = 0; t < threads; ++t) {
    H[t].v = (Candidate *)R_alloc(per > 0 ? per : 1, sizeof(Candidate));
    H[t].size = 0;
    H[t].cap = per;
  }
  return H;
}

SEXP keptTerms(Heap *H, int threads, R_xlen_t cap) {
  R_xlen_t total = 0;
  for (int t = 0; t < threads; ++t) total += H[t].size;
  Candidate *all = (Candidate *)R_alloc(total > 0 ? total : 1, sizeof(Candidate));
  R_xlen_t at = 0;
  for (int t = 0; t < threads; ++t) {
    std::memcpy(all + at, H[t].v, sizeof(Candidate) * H[t].size);
    at += H[t].size;
  }
  sortCandidates(all, total, true);
  const R_xlen_t kept = total < cap ? total : cap;
  sortCandidates(all, kept, false);
  if (kept > INT_MAX) Rf_error("'keep' must be at most %d", INT_MAX);
  SEXP out = PROTECT(Rf_allocVector(VECSXP, 4));
  SEXP oi = Rf_allocVector(INTSXP, kept);
  SET_VECTOR_ELT(out, 0, oi);
  SEXP oj = Rf_allocVector(INTSXP, kept);
  SET_VECTOR_ELT(out, 1, oj);
  SEXP ok = Rf_allocVector(INTSXP, kept);
  SET_VECTOR_ELT(out, 2, ok);
  SEXP os = Rf_allocVector(REALSXP, kept);
  SET_VECTOR_ELT(out, 3, os);
  for (R_xlen_t s = 0; s < kept; ++s) {
    INTEGER(oi)[s] = all[s].i + 1;
    INTEGER(oj)[s] = all[s].j + 1;
    INTEGER(ok)[s] = all[s].k < 0 ? NA_INTEGER : all[s].k + 1;
    REAL(os)[s] = all[s].score;
  }
  UNPROTECT(1);
  return out;
}

}  // namespace screen
}  // namespace tessary
