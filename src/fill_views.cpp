// The columns of a block of doubles as separate double vectors that share
// its storage (an ALTREP class): a tibble of thousands of product columns is
// then one allocation, its pages made and filled in parallel, rather
// than one allocation per column. A view reads and writes its own column
// only; it keeps the block alive, is duplicated as an ordinary vector, and
// is serialized as one (the class gives no serialized state).
//
// The block is an R matrix, or, when large, anonymous memory mapped outside
// R's heap and owned by an external pointer: R collects its heap in full
// before it grows it by a few hundred megabytes, which costs more than
// filling them when many packages are loaded. So that mapped results left
// to the collector stay bounded, a collection runs before a new block is
// mapped once the blocks still mapped exceed the new one's size.
#include "host.h"

#include <R_ext/Altrep.h>
#include <R_ext/Memory.h>
#include <R_ext/Rdynload.h>

#include <cstdint>

#if defined(__linux__) || defined(__APPLE__)
#include <sys/mman.h>
#define TESSARY_CAN_MAP 1
#endif

namespace {

R_altrep_class_t viewClass;
bool classMade = false;

// Blocks of this size or more are mapped.
const double kMapBytes = 64.0 * (1 << 20);
// Bytes of the blocks mapped and not yet finalised.
double mappedBytes = 0;

double *blockData(SEXP block) {
  return TYPEOF(block) == EXTPTRSXP ? (double *)R_ExternalPtrAddr(block) : REAL(block);
}

// data1: the block; data2: an integer vector (column, rows).
R_xlen_t length(SEXP x) { return INTEGER(R_altrep_data2(x))[1]; }

void *dataptr(SEXP x, Rboolean) {
  const int *at = INTEGER(R_altrep_data2(x));
  return blockData(R_altrep_data1(x)) + (R_xlen_t)at[0] * at[1];
}

const void *dataptrOrNull(SEXP x) { return dataptr(x, FALSE); }

Rboolean inspect(SEXP x, int, int, int, void (*)(SEXP, int, int, int)) {
  Rprintf(" tessary column %d of a block of %d-row columns%s\n",
          INTEGER(R_altrep_data2(x))[0] + 1, INTEGER(R_altrep_data2(x))[1],
          TYPEOF(R_altrep_data1(x)) == EXTPTRSXP ? ", mapped" : "");
  return TRUE;
}

void makeClass() {
  if (classMade) return;
  viewClass = R_make_altreal_class("tessary_column", "tessary", R_getDllInfo("tessary"));
  R_set_altrep_Length_method(viewClass, length);
  R_set_altrep_Inspect_method(viewClass, inspect);
  R_set_altvec_Dataptr_method(viewClass, dataptr);
  R_set_altvec_Dataptr_or_null_method(viewClass, dataptrOrNull);
  classMade = true;
}

#ifdef TESSARY_CAN_MAP
// The block's size in bytes is the pointer's protected value.
void unmapBlock(SEXP p) {
  void *mem = R_ExternalPtrAddr(p);
  if (!mem) return;
  const double bytes = REAL(R_ExternalPtrProtected(p))[0];
  munmap(mem, (size_t)bytes);
  mappedBytes -= bytes;
  R_ClearExternalPtr(p);
}
#endif

}  // namespace

namespace tessary {

SEXP columnBlock(int n, int T, double **data) {
  const double bytes = (double)n * T * sizeof(double);
#ifdef TESSARY_CAN_MAP
  if (bytes >= kMapBytes && bytes <= (double)SIZE_MAX) {
    if (mappedBytes > bytes) R_gc();  // finalises the blocks no longer reachable
    SEXP size = PROTECT(Rf_ScalarReal(bytes));
    SEXP p = PROTECT(R_MakeExternalPtr(nullptr, R_NilValue, size));
    R_RegisterCFinalizerEx(p, unmapBlock, TRUE);
    // nothing below allocates in R's heap, so the mapping cannot be lost
    void *mem = mmap(nullptr, (size_t)bytes, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mem != MAP_FAILED) {
      R_SetExternalPtrAddr(p, mem);
      mappedBytes += bytes;
      *data = (double *)mem;
      UNPROTECT(2);
      return p;
    }
    UNPROTECT(2);  // not mapped: an R matrix, or R's error if there is no room
  }
#endif
  SEXP m = Rf_allocMatrix(REALSXP, n, T);
  *data = REAL(m);
  return m;
}

SEXP blockColumns(SEXP block, int n, int T) {
  makeClass();
  PROTECT(block);
  SEXP out = PROTECT(Rf_allocVector(VECSXP, T));
  for (int c = 0; c < T; ++c) {
    SEXP at = PROTECT(Rf_allocVector(INTSXP, 2));
    INTEGER(at)[0] = c;
    INTEGER(at)[1] = n;
    SET_VECTOR_ELT(out, c, R_new_altrep(viewClass, block, at));
    UNPROTECT(1);
  }
  UNPROTECT(2);
  return out;
}

}  // namespace tessary

// The columns of a double matrix as a list of views of it.
TESSARY_EXPORT SEXP matrixColumns(SEXP m) {
  tessary::Design d;
  tessary::readDesign(m, &d);
  return tessary::blockColumns(m, d.n, d.p);
}
