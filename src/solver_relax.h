// The relaxed lasso's refits (solver_relax_kernel.cpp) and what their adapter,
// relaxPath() in solver_relax.cpp, hands them: the checked path and rows, and the
// buffers, in scratch memory outside R's heap. The refits make no R call.
#ifndef TESSARY_RELAX_H
#define TESSARY_RELAX_H

#include "host.h"

namespace tessary {
namespace relax {

// The checked arguments: a lasso path of L models over the q columns of x.
struct Problem {
  int n, q, L, family;
  int most;              // models of more terms are not refitted
  const double *x;       // n x q, column-major
  const double *y, *w;   // response and weights (a positive sum, sw)
  const double *off;     // offset, or null
  const double *B, *A0;  // the lasso's coefficients (q x L) and intercepts
  double sw;
};

// The columns that some refitted model holds (U, u of them): place[j] is
// column j's place in U, or -1. Returns u.
int refitColumns(const Problem &P, int *place);

// The buffers of the refits, sized by u and kmax = min(u, most).
struct Work {
  int u, kmax, kern;
  int nth;                   // GLMs: threads for the inner products of a refit's columns
  const int *place, *cols;   // place of each column in U; U's columns
  int *set, *last, *idx;     // a model's columns, the last refit's, their places in U
  double *X, *mx, *sx;       // U's centred columns, their weighted means and sds
  double *b, *lb, *pb;       // a refit, the last one, a GLM's last step
  double *Rf, *wx;           // k x k scratch; a column times the weights
  // Gaussian: y centred, the Gram matrix of U and its inner products with
  // y, and the Cholesky factor RG of the last refit's columns ford (fk of
  // them, marked in inF), leading dimension kmax; inS marks a model's
  // columns by their place in it, + 1
  double *yc, *G, *gr, *RG, *zf;
  int *ford, *inF, *inS;
  int fk;
  // GLMs: working weights, linear predictor and response, the model's
  // columns' weighted means, Gram matrix and inner products with z
  double *ww, *eta, *zz, *xm, *Gk, *rk;
};

// The refits of the path into ob (q x L, holding the lasso's coefficients)
// and oa (L, the lasso's intercepts), replacing each refitted model's.
void runRefits(const Problem &P, Work &W, double *ob, double *oa);

}  // namespace relax
}  // namespace tessary

#endif
