// Which terms a design holds, in which order: the one rule every expansion,
// design and screen follows. Terms are the main effects, then the pairs
// (i, j), i <= j, then the triples (i, j, k), i <= j <= k, each in
// lexicographic order; a binary column is never repeated within a term (no
// square, and no cube or square times another), `interactionOnly` repeats no
// column at all, only columns in `use` take part in products, and with
// `with` only products holding at least one of its columns are kept;
// `dropConstant` leaves out constant columns as well (screening). Columns of
// one `group` (the dummies of one factor: their levels exclude each other,
// so any product of two is 0 on every row) are never multiplied together;
// group 0 is no group.
#ifndef TESSARY_TERM_RULE_H
#define TESSARY_TERM_RULE_H

#include "host.h"

namespace tessary {

struct TermRule {
  int p;
  const int *cls, *use, *with;  // use and with: null for every column
  bool interactionOnly, dropConstant;
  const int *group = nullptr;   // null: no groups

  bool in(int c) const { return !use || use[c] == 1; }
  // a column with itself, or two columns of no group or of two groups
  bool apart(int a, int b) const {
    return a == b || !group || group[a] == 0 || group[a] != group[b];
  }
  bool w(int c) const { return with && with[c] == 1; }
  bool repeatable(int c) const { return !interactionOnly && cls[c] != CLASS_BINARY; }
  bool usable(int c) const {
    return in(c) && !(dropConstant && cls[c] == CLASS_CONSTANT);
  }
  // The first column that may follow c in a term: c itself where it may
  // repeat. The one statement of the repeat rule: pair() and triple() test
  // it, and the loops and position arithmetic start from it.
  int after(int c) const { return repeatable(c) ? c : c + 1; }
  // The pair (i, j), i <= j, as a term or as the first two factors of one.
  bool pair(int i, int j) const {
    return usable(i) && usable(j) && j >= after(i) && apart(i, j);
  }
  bool pairTerm(int i, int j) const {
    return pair(i, j) && (!with || w(i) || w(j));
  }
  // The triple (i, j, k) of a pair(i, j), j <= k.
  bool triple(int i, int j, int k) const {
    return usable(k) && k >= after(j) && apart(j, k) && apart(i, k) &&
           (!with || w(i) || w(j) || w(k));
  }
};

// The plain rule of a full expansion: every column, binary ones not repeated.
inline TermRule fullRule(int p, const int *cls) {
  return TermRule{p, cls, nullptr, nullptr, false, false};
}

// Walks the terms of `order` in design order, calling f(i, j, k) with
// 0-based factors (-1 where absent): main effects first when `main`.
template <class F>
void enumerate(const TermRule &R, int order, bool main, F f) {
  if (main)
    for (int i = 0; i < R.p; ++i) f(i, -1, -1);
  for (int i = 0; i < R.p; ++i)
    for (int j = R.after(i); j < R.p; ++j)
      if (R.pairTerm(i, j)) f(i, j, -1);
  if (order < 3) return;
  for (int i = 0; i < R.p; ++i)
    for (int j = R.after(i); j < R.p; ++j) {
      if (!R.pair(i, j)) continue;
      for (int k = R.after(j); k < R.p; ++k)
        if (R.triple(i, j, k)) f(i, j, k);
    }
}

}  // namespace tessary

#endif
