// The lines of a text file, plain or gzip-compressed, counted in one read
// through it a megabyte at a time, and whether the file holds all of its
// data: a gzip file cut short (a copy or download that stopped) reads as
// far as it goes through R's connections, without a word, and a CSV reader
// would then return its first rows as if they were all. zlib reads every
// member of the file, checks each one's length and checksum, and says
// where the data end too soon.
#include <zlib.h>

#include "host.h"

namespace {

void closeFile(SEXP owner) {
  gzFile f = (gzFile)R_ExternalPtrAddr(owner);
  if (!f) return;
  R_ClearExternalPtr(owner);
  gzclose(f);
}

const int kBuffer = 1 << 20;

}  // namespace

// list(lines, error): the number of lines (a last line without its newline
// counted) and NULL, or the lines read so far and what stopped the read.
TESSARY_EXPORT SEXP csvLines(SEXP path) {
  if (TYPEOF(path) != STRSXP || XLENGTH(path) != 1 || STRING_ELT(path, 0) == NA_STRING)
    Rf_error("'path' must be one file name");
  const char *name = R_ExpandFileName(Rf_translateChar(STRING_ELT(path, 0)));
  SEXP scratch = PROTECT(tessary::newScratch());
  unsigned char *buf = (unsigned char *)tessary::scratchAlloc(scratch, kBuffer, 1);
  // the handle is closed by its finalizer if an interrupt ends the read
  SEXP owner = PROTECT(R_MakeExternalPtr(nullptr, R_NilValue, R_NilValue));
  R_RegisterCFinalizerEx(owner, closeFile, TRUE);
  gzFile f = gzopen(name, "rb");
  if (!f) Rf_error("cannot open '%s'", name);
  R_SetExternalPtrAddr(owner, f);
  double lines = 0.0;
  unsigned char last = '\n';
  const char *error = nullptr;
  long rounds = 0;
  for (;;) {
    const int got = gzread(f, buf, kBuffer);
    if (got < 0) {
      int code = Z_OK;
      error = gzerror(f, &code);
      break;
    }
    if (got == 0) {
      // gzread() ends quietly on data cut short, where gzerror() tells
      int code = Z_OK;
      const char *why = gzerror(f, &code);
      if (code != Z_OK) error = why;
      break;
    }
    for (int i = 0; i < got; ++i) lines += buf[i] == '\n';
    last = buf[got - 1];
    if ((++rounds & 63) == 0) R_CheckUserInterrupt();
  }
  if (last != '\n') lines += 1.0;
  SEXP out = PROTECT(Rf_allocVector(VECSXP, 2));
  SEXP nm = PROTECT(Rf_allocVector(STRSXP, 2));
  SET_STRING_ELT(nm, 0, Rf_mkChar("lines"));
  SET_STRING_ELT(nm, 1, Rf_mkChar("error"));
  Rf_setAttrib(out, R_NamesSymbol, nm);
  SET_VECTOR_ELT(out, 0, Rf_ScalarReal(lines));
  if (error) SET_VECTOR_ELT(out, 1, Rf_mkString(error));
  closeFile(owner);
  tessary::scratchRelease(scratch);
  UNPROTECT(4);
  return out;
}
