// Shared by the sparse expanders: a checked dgCMatrix as raw arrays, its
// row-major index and the product rule of every sparse path.
#ifndef TESSARY_SPARSE_H
#define TESSARY_SPARSE_H

#include "host.h"

namespace tessary {

struct Sparse {
  int n, p;
  const int *i, *colp;
  const double *x;
  SEXP colNames;
};

// The stored entries by row: only rows that store anything are listed.
struct Rows {
  int m;             // rows with stored entries
  const int *row;    // their indices, ascending
  const int *start;  // m + 1 offsets into col and val
  const int *col;    // each row's stored columns, ascending
  const double *val;
};

void readSparse(SEXP m, const char *arg, Sparse *s);
void readSparseNames(SEXP m, Sparse *s);
// in memory of a scratch owner (see internal.h)
Rows byRow(const Sparse &s, SEXP scratch);
SEXP newDgCMatrix(int n, int ncol, SEXP colp, SEXP rows, SEXP vals,
                  SEXP names);
R_xlen_t countsToOffsets(int *cp, R_xlen_t T);

// a * b as the dense kernels and R give it, NaN payload included: a NaN left
// factor is the result (so NaN * NA is NaN and NA * NaN is NA). A compiler
// may swap the operands of a plain product, which would pass on the right
// factor's payload instead.
inline double leftFirst(double a, double b) {
  return a != a ? a + 0.0 : a * b;
}

}  // namespace tessary

#endif
