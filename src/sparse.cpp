// Sparse (dgCMatrix) column classes and full expansions (the slots are read
// in sparse_slots.cpp). A column's implicit
// zeros count as a value. A product column holds the rows where both
// factors are stored, plus the rows where a stored Inf, -Inf or NaN meets
// an implicit zero, which give what the dense product gives there (x * 0 is
// NaN for such an x). The walk goes over the rows that store anything, in a
// row-major index of the stored entries, so its time and memory follow the
// non-zeros, never the row count. Non-zeros are counted first, the result
// allocated once, then filled.
#include <climits>
#include <cmath>

#include "host.h"
#include "runtime_parallel.h"
#include "sparse.h"
#include "rule.h"


namespace {

using tessary::CLASS_BINARY;
using tessary::Rows;
using tessary::Sparse;
using tessary::leftFirst;

// The result under construction, for one chunk of rows. The count pass adds
// up the chunk's entries of each column into count[c]; the fill pass writes
// them at the chunk's column cursors. Rows are visited in order and give
// each column at most one entry, and chunks follow each other in row order
// within every column, so the row indices of every column come out sorted.
template <bool Fill>
struct Sink {
  int *count;         // count pass
  int *cursor;        // fill pass
  int *rows;
  double *vals;
  inline void emit(R_xlen_t c, int r, double v) {
    if (Fill) {
      const int at = cursor[c]++;
      rows[at] = r;
      vals[at] = v;
    } else {
      ++count[c];
      (void)r;
      (void)v;
    }
  }
};

// The first of the stored rows `rows` at or after row index r.
inline int firstAtOrAfter(const Rows *rows, int r) {
  int lo = 0, hi = rows->m;
  while (lo < hi) {
    const int mid = lo + (hi - lo) / 2;
    if (rows->row[mid] < r) lo = mid + 1; else hi = mid;
  }
  return lo;
}

// Second order: in each stored row, every pair of stored values a <= b, plus
// the pairs of a stored non-finite value with each column the row does not
// store (its product with an implicit zero is NaN, as the dense one).
struct Order2 {
  const Rows *x;
  const int *cls;
  const int *start;  // result column of the first pair of each column
  int p;

  inline R_xlen_t pairIndex(int i, int j) const {
    return (R_xlen_t)start[i] + (j - tessary::fullRule(p, cls).after(i));
  }

  // the rows whose work the chunks are balanced on, and about how many
  // entries the walk makes
  const Rows *weights() const { return x; }
  double work() const {
    double w = 0;
    for (int m = 0; m < x->m; ++m) {
      const double k = x->start[m + 1] - x->start[m];
      w += k * (k + 1) / 2;
    }
    return w;
  }

  // The pairs of one row, the stored entries [b0, b1) of x: emit(q, v) for
  // pair column q and its value. Pairs come in ascending q where every
  // stored value is finite.
  template <class Emit>
  void rowPairs(int b0, int b1, Emit emit) const {
    for (int a = b0; a < b1; ++a) {
      const int ci = x->col[a];
      const double vi = x->val[a];
      // partners from ci itself on (its square), from the next one for a
      // binary ci
      for (int b = cls[ci] == CLASS_BINARY ? a + 1 : a; b < b1; ++b)
        emit(pairIndex(ci, x->col[b]), leftFirst(vi, x->val[b]));
      if (std::isfinite(vi)) continue;
      for (int j = ci + 1, b = a + 1; j < p; ++j) {
        if (b < b1 && x->col[b] == j) { ++b; continue; }
        emit(pairIndex(ci, j), leftFirst(vi, 0.0));
      }
      for (int j = 0, b = b0; j < ci; ++j) {
        if (b < a && x->col[b] == j) { ++b; continue; }
        emit(pairIndex(j, ci), leftFirst(0.0, vi));
      }
    }
  }

  // rows with indices in [r0, r1)
  template <bool Fill>
  void run(Sink<Fill> &out, int r0, R_xlen_t r1) const {
    for (int m = firstAtOrAfter(x, r0); m < x->m && x->row[m] < r1; ++m) {
      const int r = x->row[m];
      rowPairs(x->start[m], x->start[m + 1],
               [&](R_xlen_t q, double v) { out.emit(q, r, v); });
    }
  }
};

// Third order: in each row, every stored x2 value (pair q = (i, j)) times
// every stored x value in a column k >= j, plus a stored non-finite value
// of either factor against the other's implicit zeros. Rows are those that
// store anything in x or in x2.
struct Order3 {
  const Rows *x, *x2;
  const int *cls;
  const int *jOf;    // second column of each pair q
  const int *start;  // result column of the first triple of each pair
  int p, T2;

  inline int firstK(int q) const {
    return tessary::fullRule(p, cls).after(jOf[q]);
  }
  inline R_xlen_t tripleIndex(int q, int k) const {
    return (R_xlen_t)start[q] + (k - firstK(q));
  }

  template <bool Fill>
  void row(Sink<Fill> &out, int r, int b0, int b1, int c0, int c1) const {
    rowWith(out, r, b0, b1, x2->col, x2->val, c0, c1);
  }

  // One row: x's stored entries [b0, b1), the row's pairs (qcol[a],
  // qval[a]) for a in [c0, c1), in ascending pair column.
  template <class Out>
  void rowWith(Out &out, int r, int b0, int b1, const int *qcol, const double *qval,
               int c0, int c1) const {
    for (int a = c0; a < c1; ++a) {
      const int q = qcol[a];
      const double v = qval[a];
      const int k0 = firstK(q);
      int b = b0;
      while (b < b1 && x->col[b] < k0) ++b;
      for (int bb = b; bb < b1; ++bb)
        out.emit(tripleIndex(q, x->col[bb]), r, leftFirst(v, x->val[bb]));
      if (std::isfinite(v)) continue;
      for (int k = k0; k < p; ++k) {
        if (b < b1 && x->col[b] == k) { ++b; continue; }
        out.emit(tripleIndex(q, k), r, leftFirst(v, 0.0));
      }
    }
    for (int b = b0; b < b1; ++b) {
      const double v = x->val[b];
      if (std::isfinite(v)) continue;
      const int k = x->col[b];
      for (int q = 0, a = c0; q < T2; ++q) {
        while (a < c1 && qcol[a] < q) ++a;
        if (a < c1 && qcol[a] == q) continue;
        if (firstK(q) <= k) out.emit(tripleIndex(q, k), r, leftFirst(0.0, v));
      }
    }
  }

  const Rows *weights() const { return x2->m > 0 ? x2 : x; }
  double work() const {
    const double perRow = x->m > 0 ? (double)x->start[x->m] / x->m : 0;
    return (x2->m > 0 ? (double)x2->start[x2->m] : 0) * perRow;
  }

  // rows with indices in [r0, r1)
  template <bool Fill>
  void run(Sink<Fill> &out, int r0, R_xlen_t r1) const {
    int m = firstAtOrAfter(x, r0), m2 = firstAtOrAfter(x2, r0);
    for (;;) {
      const R_xlen_t ra = m < x->m ? x->row[m] : r1;
      const R_xlen_t rb = m2 < x2->m ? x2->row[m2] : r1;
      const R_xlen_t rr = ra < rb ? ra : rb;
      if (rr >= r1) break;
      const int r = (int)rr;
      int b0 = 0, b1 = 0, c0 = 0, c1 = 0;
      if (ra == rr) { b0 = x->start[m]; b1 = x->start[m + 1]; ++m; }
      if (rb == rr) { c0 = x2->start[m2]; c1 = x2->start[m2 + 1]; ++m2; }
      row(out, r, b0, b1, c0, c1);
    }
  }
};

// A whole expansion in one result: the main effects (x's own entries, when
// `main`), the pairs, then (order 3) the triples, each part as its own
// expander makes it. A row's pairs are made once, into the calling thread's
// buffer, and feed both the pair columns and the triples.
struct Full {
  const Rows *x;
  Order2 two;
  const Order3 *three;  // null for order 2
  bool main;
  R_xlen_t off2, off3;  // first column of the pairs, of the triples
  int **qcol;           // per thread: a row's pairs, ascending
  double **qval;

  template <class Out>
  struct Shifted {
    Out &out;
    R_xlen_t off;
    inline void emit(R_xlen_t c, int r, double v) { out.emit(c + off, r, v); }
  };

  const Rows *weights() const { return x; }
  double work() const {
    double w = main && x->m > 0 ? (double)x->start[x->m] : 0;
    for (int m = 0; m < x->m; ++m) {
      const double k = x->start[m + 1] - x->start[m];
      w += k * (k + 1) / 2 + (three ? k * (k + 1) * (k + 2) / 6 : 0);
    }
    return w;
  }

  template <bool Fill>
  void run(Sink<Fill> &out, int r0, R_xlen_t r1) const {
    const int me = omp_get_thread_num();
    int *qc = qcol[me];
    double *qv = qval[me];
    for (int m = firstAtOrAfter(x, r0); m < x->m && x->row[m] < r1; ++m) {
      const int r = x->row[m];
      const int b0 = x->start[m], b1 = x->start[m + 1];
      if (main)
        for (int a = b0; a < b1; ++a) out.emit(x->col[a], r, x->val[a]);
      int len = 0;
      bool sorted = true;
      two.rowPairs(b0, b1, [&](R_xlen_t q, double v) {
        out.emit(off2 + q, r, v);
        if (!three) return;
        if (len > 0 && qc[len - 1] > (int)q) sorted = false;
        qc[len] = (int)q;
        qv[len] = v;
        ++len;
      });
      if (!three) continue;
      if (!sorted) sortPairs(qc, qv, len);
      Shifted<Sink<Fill>> at{out, off3};
      three->rowWith(at, r, b0, b1, qc, qv, 0, len);
    }
  }

  // by pair column (a row's pairs are distinct); insertion sort, as they
  // come out of order only where a stored value is not finite
  static void sortPairs(int *qc, double *qv, int len) {
    for (int a = 1; a < len; ++a) {
      const int q = qc[a];
      const double v = qv[a];
      int b = a;
      for (; b > 0 && qc[b - 1] > q; --b) {
        qc[b] = qc[b - 1];
        qv[b] = qv[b - 1];
      }
      qc[b] = q;
      qv[b] = v;
    }
  }
};

// Chunks of rows with about equal stored entries: bounds[0..C] are row
// indices, bounds[C] = n.
int rowChunks(const Rows *w, int n, int want, R_xlen_t **boundsOut) {
  R_xlen_t *bounds = (R_xlen_t *)R_alloc((size_t)want + 1, sizeof(R_xlen_t));
  const R_xlen_t nnz = w->m > 0 ? w->start[w->m] : 0;
  int C = 0;
  bounds[0] = 0;
  for (int m = 0, k = 1; m < w->m && k < want; ++m) {
    if ((R_xlen_t)w->start[m] * want >= nnz * k && w->row[m] > bounds[C]) {
      bounds[++C] = w->row[m];
      ++k;
    }
  }
  bounds[++C] = n;
  *boundsOut = bounds;
  return C;
}

// f(c) for chunks c = 0 .. C - 1, `nth` at a time in parallel, with an
// interrupt check between rounds. f must not call the R API.
template <class F>
void inRounds(int C, int nth, F f) {
  tessary::parallelRounds(C, nth, nth, 1, [&](R_xlen_t c, int) { f((int)c); });
}

// Counts, allocates once, fills, and wraps the slots as a dgCMatrix;
// `names` is the protected name vector, the counts are `scratch` memory.
// Both passes run over chunks of rows on `threads` threads, a round of
// chunks at a time with an interrupt check between rounds; each chunk
// counts and then fills its own entries, so the result is the same for any
// thread count.
template <class Walk>
SEXP buildSparse(const Walk &walk, int n, int T, SEXP names, int threads, SEXP scratch) {
  SEXP colp = PROTECT(Rf_allocVector(INTSXP, (R_xlen_t)T + 1));
  int *cp = INTEGER(colp);
  const R_xlen_t cols = T > 0 ? T : 1;
  // chunks: a few per thread, their count arrays within 256 MB and, since
  // they are set up and summed on one thread, not much larger than the
  // entries the walk makes (a wide result of few entries is one chunk)
  R_xlen_t want = 4 * (R_xlen_t)threads < 16 ? 16 : 4 * (R_xlen_t)threads;
  R_xlen_t most = ((R_xlen_t)1 << 26) / cols;
  const double byWork = walk.work() / (double)cols;
  if (byWork < (double)most) most = (R_xlen_t)byWork;
  if (want > most) want = most > 0 ? most : 1;
  R_xlen_t *bounds;
  const int C = rowChunks(walk.weights(), n, (int)want, &bounds);
  int *counts = (int *)tessary::scratchAlloc(scratch, (size_t)C * cols, sizeof(int));
  for (R_xlen_t e = 0; e < (R_xlen_t)C * cols; ++e) counts[e] = 0;
  const int nth = C < threads ? C : threads;
  inRounds(C, nth, [&](int c) {
    Sink<false> counter{counts + (R_xlen_t)c * cols, nullptr, nullptr, nullptr};
    walk.run(counter, (int)bounds[c], bounds[c + 1]);
  });
  cp[0] = 0;
  for (R_xlen_t col = 0; col < T; ++col) {
    R_xlen_t sum = 0;
    for (int c = 0; c < C; ++c) sum += counts[(R_xlen_t)c * cols + col];
    cp[col + 1] = (int)sum;  // at most one entry per row and column
  }
  const R_xlen_t total = tessary::countsToOffsets(cp, T);
  SEXP rows = PROTECT(Rf_allocVector(INTSXP, total));
  SEXP vals = PROTECT(Rf_allocVector(REALSXP, total));
  // each chunk's cursors: its column's start plus the earlier chunks' entries
  for (R_xlen_t col = 0; col < T; ++col) {
    int at = cp[col];
    for (int c = 0; c < C; ++c) {
      int &k = counts[(R_xlen_t)c * cols + col];
      const int here = k;
      k = at;
      at += here;
    }
  }
  int *pr = INTEGER(rows);
  double *pv = REAL(vals);
  inRounds(C, nth, [&](int c) {
    Sink<true> filler{nullptr, counts + (R_xlen_t)c * cols, pr, pv};
    walk.run(filler, (int)bounds[c], bounds[c + 1]);
  });
  SEXP ans = tessary::newDgCMatrix(n, T, colp, rows, vals, names);
  UNPROTECT(3);
  return ans;
}

// The checks of a sparse expander, in the dense expanders' order; returns
// the thread count.
int readSparseExpansion(SEXP x, SEXP colClass, SEXP p2s, SEXP p3s,
                        SEXP threads, Sparse *s, int *p2, int *p3,
                        const int **cls) {
  tessary::readSparse(x, "x", s);
  tessary::Design d;
  d.p = s->p;
  tessary::readSplit(colClass, p2s, p3s, &d, p2, p3);
  *cls = d.colClass;
  tessary::readSparseNames(x, s);
  return tessary::threadLimit(tessary::readThreads(threads));
}

}  // namespace

TESSARY_EXPORT SEXP checkColsBinarySparse(SEXP x) {
  Sparse s;
  tessary::readSparse(x, "x", &s);
  SEXP out = PROTECT(Rf_allocVector(INTSXP, s.p));
  int *o = INTEGER(out);
  for (int c = 0; c < s.p; ++c)
    o[c] = tessary::classifyValues(s.x + s.colp[c], s.colp[c + 1] - s.colp[c], s.n);
  UNPROTECT(1);
  return out;
}

TESSARY_EXPORT SEXP expandSparseOrder2(SEXP x, SEXP colClass, SEXP p2s,
                                       SEXP p3s, SEXP threads, SEXP given) {
  Sparse s;
  int p2, p3;
  const int *cls;
  const int nth = readSparseExpansion(x, colClass, p2s, p3s, threads, &s, &p2, &p3, &cls);
  const int T = tessary::resultColumns(tessary::termCount2(p2, p3), "second-order");
  const bool named = tessary::givenNames(given, T);
  const int *nameLen = named ? nullptr : tessary::nameLengths(s.colNames, s.p);

  int *start = (int *)R_alloc(s.p > 0 ? s.p : 1, sizeof(int));
  SEXP names = PROTECT(named ? given : Rf_allocVector(STRSXP, T));
  const tessary::TermRule rule = tessary::fullRule(s.p, cls);
  int t = 0;
  for (int i = 0; i < s.p; ++i) {
    start[i] = t;
    if (named) {
      t += s.p - rule.after(i);
      continue;
    }
    for (int j = rule.after(i); j < s.p; ++j)
      SET_STRING_ELT(names, t++, makeNameOrder2(s.colNames, nameLen, i, j));
  }
  SEXP scratch = PROTECT(tessary::newScratch());
  const Rows rows = tessary::byRow(s, scratch);
  const Order2 walk{&rows, cls, start, s.p};
  SEXP ans = buildSparse(walk, s.n, T, names, nth, scratch);
  tessary::scratchRelease(scratch);
  UNPROTECT(2);
  return ans;
}

TESSARY_EXPORT SEXP expandSparseOrder3(SEXP x, SEXP x2, SEXP colClass,
                                       SEXP p2s, SEXP p3s, SEXP threads, SEXP given) {
  Sparse s, s2;
  int p2, p3;
  const int *cls;
  const int nth = readSparseExpansion(x, colClass, p2s, p3s, threads, &s, &p2, &p3, &cls);
  const int T = tessary::resultColumns(tessary::termCount3(p2, p3), "third-order");
  tessary::readSparse(x2, "x2", &s2);
  const R_xlen_t T2 = tessary::termCount2(p2, p3);
  tessary::checkSecondOrderShape(s2.n, s2.p, s.n, T2);
  const bool named = tessary::givenNames(given, T);
  const int *nameLen = named ? nullptr : tessary::nameLengths(s.colNames, s.p);

  int *jOf = (int *)R_alloc(T2 > 0 ? T2 : 1, sizeof(int));
  int *start = (int *)R_alloc(T2 > 0 ? T2 : 1, sizeof(int));
  SEXP names = PROTECT(named ? given : Rf_allocVector(STRSXP, T));
  const tessary::TermRule rule = tessary::fullRule(s.p, cls);
  int t = 0, q = 0;
  for (int i = 0; i < s.p; ++i)
    for (int j = rule.after(i); j < s.p; ++j) {
      jOf[q] = j;
      start[q] = t;
      if (named) t += s.p - rule.after(j);
      else
        for (int k = rule.after(j); k < s.p; ++k)
          SET_STRING_ELT(names, t++, makeNameOrder3(s.colNames, nameLen, i, j, k));
      ++q;
    }
  SEXP scratch = PROTECT(tessary::newScratch());
  const Rows rows = tessary::byRow(s, scratch), rows2 = tessary::byRow(s2, scratch);
  const Order3 walk{&rows, &rows2, cls, jOf, start, s.p, (int)T2};
  SEXP ans = buildSparse(walk, s.n, T, names, nth, scratch);
  tessary::scratchRelease(scratch);
  UNPROTECT(2);
  return ans;
}

// The whole expansion of a design on a dgCMatrix in one result: main effects
// (when `main`), the pairs and (order 3) the triples, columns in that order,
// as expandSparseOrder2 and expandSparseOrder3 make them, no names.
TESSARY_EXPORT SEXP expandSparseFull(SEXP x, SEXP colClass, SEXP p2s, SEXP p3s,
                                     SEXP order, SEXP main, SEXP threads) {
  Sparse s;
  int p2, p3;
  const int *cls;
  const int nth = readSparseExpansion(x, colClass, p2s, p3s, threads, &s, &p2, &p3, &cls);
  const int ord = tessary::readCount(order, "order");
  if (ord != 2 && ord != 3) Rf_error("'order' must be 2 or 3");
  const bool withMain = tessary::readFlag(main, "main");
  const R_xlen_t T2 = tessary::resultColumns(tessary::termCount2(p2, p3), "second-order");
  const R_xlen_t T3 =
      ord == 3 ? tessary::resultColumns(tessary::termCount3(p2, p3), "third-order") : 0;
  const R_xlen_t off2 = withMain ? s.p : 0, off3 = off2 + T2;
  const int T = tessary::resultColumns(off3 + T3, "design's");

  int *start2 = (int *)R_alloc(s.p > 0 ? s.p : 1, sizeof(int));
  int *jOf = (int *)R_alloc(T2 > 0 ? T2 : 1, sizeof(int));
  int *start3 = (int *)R_alloc(T2 > 0 ? T2 : 1, sizeof(int));
  {
    const tessary::TermRule rule = tessary::fullRule(s.p, cls);
    int t2 = 0, t3 = 0, q = 0;
    for (int i = 0; i < s.p; ++i) {
      start2[i] = t2;
      for (int j = rule.after(i); j < s.p; ++j) {
        ++t2;
        jOf[q] = j;
        start3[q] = t3;
        t3 += s.p - rule.after(j);
        ++q;
      }
    }
  }
  SEXP scratch = PROTECT(tessary::newScratch());
  const Rows rows = tessary::byRow(s, scratch);
  // a row's pairs, at most: its stored pairs, and each stored value that is
  // not finite against every other column
  R_xlen_t most = 1;
  for (int m = 0; m < rows.m && ord == 3; ++m) {
    const R_xlen_t k = rows.start[m + 1] - rows.start[m];
    R_xlen_t here = k * (k + 1) / 2;
    for (int a = rows.start[m]; a < rows.start[m + 1]; ++a)
      if (!std::isfinite(rows.val[a])) here += s.p;
    if (here > most) most = here;
  }
  if (most > INT_MAX)
    Rf_error("the sparse expansion would have more than %d non-zeros, more than a "
             "dgCMatrix can hold",
             INT_MAX);
  int **qcol = (int **)R_alloc(nth, sizeof(int *));
  double **qval = (double **)R_alloc(nth, sizeof(double *));
  const size_t per = ord == 3 ? (size_t)most : 1;
  int *qcols = (int *)tessary::scratchAlloc(scratch, per * nth, sizeof(int));
  double *qvals = (double *)tessary::scratchAlloc(scratch, per * nth, sizeof(double));
  for (int t = 0; t < nth; ++t) {
    qcol[t] = qcols + per * t;
    qval[t] = qvals + per * t;
  }
  const Order2 two{&rows, cls, start2, s.p};
  const Order3 three{&rows, &rows, cls, jOf, start3, s.p, (int)T2};
  const Full walk{&rows, two, ord == 3 ? &three : nullptr, withMain, off2, off3, qcol, qval};
  SEXP ans = buildSparse(walk, s.n, T, R_NilValue, nth, scratch);
  tessary::scratchRelease(scratch);
  UNPROTECT(1);
  return ans;
}
