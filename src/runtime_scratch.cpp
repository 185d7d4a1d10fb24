// Scratch memory outside R's heap, for a call's large temporary buffers:
// R counts what it allocates towards its next collection, and a collection
// of a session with many packages loaded costs more than the work of a fast
// call. The blocks are malloc'ed and owned by an external pointer that the
// caller keeps protected; scratchRelease() frees them when the call is done,
// and if the call leaves early (an error or an interrupt), the pointer's
// finalizer frees them when R collects it.
#include <cstdlib>

#include "host.h"

namespace {

const int kScratchBlocks = 32;

struct Blocks {
  void *block[kScratchBlocks];
  int count;
};

void freeBlocks(SEXP owner) {
  Blocks *b = (Blocks *)R_ExternalPtrAddr(owner);
  if (!b) return;
  R_ClearExternalPtr(owner);
  for (int k = 0; k < b->count; ++k) free(b->block[k]);
  free(b);
}

}  // namespace

namespace tessary {

SEXP newScratch() {
  SEXP owner = PROTECT(R_MakeExternalPtr(nullptr, R_NilValue, R_NilValue));
  R_RegisterCFinalizerEx(owner, freeBlocks, TRUE);
  Blocks *b = (Blocks *)calloc(1, sizeof(Blocks));
  if (!b) Rf_error("cannot allocate scratch memory");
  R_SetExternalPtrAddr(owner, b);
  UNPROTECT(1);
  return owner;
}

void *scratchAlloc(SEXP owner, size_t count, size_t size) {
  Blocks *b = (Blocks *)R_ExternalPtrAddr(owner);
  if (!b || b->count == kScratchBlocks) Rf_error("internal error: no scratch block left");
  if (count == 0) count = 1;
  if (size != 0 && count > (size_t)-1 / size)
    Rf_error("cannot allocate scratch memory of %.0f elements", (double)count);
  void *p = malloc(count * size);
  if (!p) Rf_error("cannot allocate %.1f MB of scratch memory", (double)count * size / 1048576.0);
  b->block[b->count++] = p;
  return p;
}

void scratchRelease(SEXP owner) { freeBlocks(owner); }

}  // namespace tessary
