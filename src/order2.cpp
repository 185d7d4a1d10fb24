// Second-order expansion: every product of two columns i <= j of x, in
// lexicographic order of (i, j), less the square of each binary column.
#include "host.h"
#include "term_rule.h"

namespace tessary {

void writeOrder2(const Design &d, const int *nameLen, SEXP names, R_xlen_t s,
                 double *out, int T, int threads) {
  // the terms a chunk at a time, so that their table stays small
  const int chunk = T < kTermChunk ? (T > 0 ? T : 1) : kTermChunk;
  int *ti = (int *)R_alloc(chunk, sizeof(int));
  int *tj = (int *)R_alloc(chunk, sizeof(int));
  int *tk = (int *)R_alloc(chunk, sizeof(int));
  const TermRule rule = fullRule(d.p, d.colClass);
  const int nth = threadLimit(threads);
  R_xlen_t done = 0;
  int t = 0;
  auto flush = [&]() {
    const Terms terms{t, ti, tj, tk};
    fillTerms(d, terms, nullptr, nullptr, nullptr, out + (R_xlen_t)d.n * done, nth);
    done += t;
    t = 0;
  };
  for (int i = 0; i < d.p; ++i)
    for (int j = rule.after(i); j < d.p; ++j) {
      SET_STRING_ELT(names, s++, makeNameOrder2(d.colNames, nameLen, i, j));
      ti[t] = i + 1;
      tj[t] = j + 1;
      tk[t] = NA_INTEGER;
      if (++t == chunk) flush();
    }
  if (t > 0) flush();
}

}  // namespace tessary

namespace {

SEXP expand2(SEXP x, SEXP colClass, SEXP p2s, SEXP p3s, int threads) {
  tessary::Design d;
  int p2, p3;
  tessary::readExpansion(x, colClass, p2s, p3s, &d, &p2, &p3);
  const int T = tessary::resultColumns(tessary::termCount2(p2, p3), "second-order");
  const int *nameLen = tessary::nameLengths(d.colNames, d.p);

  SEXP result = PROTECT(Rf_allocMatrix(REALSXP, d.n, T));
  SEXP names = PROTECT(Rf_allocVector(STRSXP, T));
  tessary::writeOrder2(d, nameLen, names, 0, REAL(result), T, threads);

  tessary::setTermNames(result, names);
  UNPROTECT(2);
  return result;
}

}  // namespace

TESSARY_EXPORT SEXP expandToOrder2(SEXP x, SEXP colClass, SEXP p2, SEXP p3) {
  return expand2(x, colClass, p2, p3, 1);
}

TESSARY_EXPORT SEXP expandToOrder2Threads(SEXP x, SEXP colClass, SEXP p2,
                                          SEXP p3, SEXP threads) {
  return expand2(x, colClass, p2, p3, tessary::readThreads(threads));
}
