// The dense screening kernel (screen_tiles.cpp) and what its adapter,
// screenTerms() in screen_dense.cpp, hands it: the problem, its units, the
// threads' scratch and a tile's sums. The kernel's threads make no R call.
#ifndef TESSARY_SCREEN_DENSE_H
#define TESSARY_SCREEN_DENSE_H

#include "screen.h"

namespace tessary {
namespace screen {
namespace dense {

// A unit: input column a, or the pair product x_a * x_b (b >= 0).
struct Unit {
  int a, b;
};

struct Problem {
  R_xlen_t n;
  int p, order;
  // Factor c's values are cols[c][r] - off[c]: on centred columns, the
  // column less its mean (a column of zeros for a constant one); on raw
  // ones, the column itself (off holds its mean for the kernel's offsets).
  const double *const *cols;
  const double *off;
  const double *raw, *yc;
  const double *top;  // each column's largest magnitude
  bool centred;
  int kernel;  // which arithmetic (see dotKernel)
  double syy, sy;
  Rules rules;
};

// A tile's sums: per kind of product (see Panel) `side` x `side`, and the
// units' and columns' own sums of v, v^2 and v * y.
struct Sums {
  double *sum[5];
  double *us[3], *cs[3];
};

const R_xlen_t kSumsSize = 5 * kMaxSide * kMaxSide + 6 * kMaxSide;

// Points s into kSumsSize doubles laid out as above.
void placeSums(double *at, Sums &s);

// Per-thread scratch: the built panel (see Panel) and a tile's sums.
struct Scratch {
  tessary::screen::Panel panel;
  int from[kMaxSide];
  Sums own;
};

// Rows of a panel.
const int kRows = 256;

// Screens the products of `units` (ascending in their last factor) with
// the input columns, for one order, into the threads' heaps H.
void screenOrder(const Problem &P, int order, const Unit *units, R_xlen_t nunits,
                 Scratch *S, Heap *H, int threads);

}  // namespace dense
}  // namespace screen
}  // namespace tessary

#endif
