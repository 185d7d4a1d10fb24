// Term names in model-formula notation:
//   order 2: "I(a^2)" (i == j), "a:b"
//   order 3: "I(a^3)", "I(a^2):c", "a:I(b^2)", "a:b:c"
// Column names are copied byte for byte, never read as a format, so a '%'
// or any other byte in a name stays as it is.
#include <climits>
#include <cstring>

#include "host.h"

namespace {

// Terms of ordinary length are formatted in this call-frame buffer; longer
// ones in R-managed scratch that is given back as soon as the name is made.
const size_t kFrameBytes = 256;

struct Piece {
  const char *bytes;
  size_t len;
};

bool isAscii(SEXP s) {
  const unsigned char *b = (const unsigned char *)R_CHAR(s);
  for (int c = 0, len = LENGTH(s); c < len; ++c)
    if (b[c] > 127) return false;
  return true;
}

// Encoding mark of a term: the mark its names carry when they agree on one
// (unmarked ASCII names agree with any), otherwise native. The common case,
// no marked name, costs one flag test per name.
cetype_t termEncoding(const SEXP *names, int count) {
  cetype_t mark = CE_NATIVE;
  for (int c = 0; c < count; ++c) {
    cetype_t e = Rf_getCharCE(names[c]);
    if (e == CE_NATIVE) continue;
    if (mark != CE_NATIVE && e != mark) return CE_NATIVE;
    mark = e;
  }
  if (mark == CE_NATIVE) return CE_NATIVE;
  for (int c = 0; c < count; ++c)
    if (Rf_getCharCE(names[c]) == CE_NATIVE && !isAscii(names[c]))
      return CE_NATIVE;
  return mark;
}

SEXP termFromPieces(const Piece *pieces, int count, const SEXP *names,
                    int nnames) {
  size_t len = 0;
  for (int c = 0; c < count; ++c) len += pieces[c].len;
  if (len > INT_MAX)
    Rf_error("a term name would be longer than the %d bytes R allows", INT_MAX);
  char frame[kFrameBytes];
  const void *vmax = vmaxget();
  char *text = len < kFrameBytes ? frame : R_alloc(len + 1, 1);
  char *at = text;
  for (int c = 0; c < count; ++c) {
    memcpy(at, pieces[c].bytes, pieces[c].len);
    at += pieces[c].len;
  }
  *at = '\0';
  SEXP term = Rf_mkCharLenCE(text, (int)len, termEncoding(names, nnames));
  vmaxset(vmax);
  return term;
}

inline Piece lit(const char *s) { return Piece{s, strlen(s)}; }

}  // namespace

namespace tessary {

void setTermNames(SEXP result, SEXP names) {
  SEXP dimnames = PROTECT(Rf_allocVector(VECSXP, 2));
  SET_VECTOR_ELT(dimnames, 1, names);  // element 0 stays NULL: no row names
  Rf_setAttrib(result, R_DimNamesSymbol, dimnames);
  UNPROTECT(1);
}

const int *nameLengths(SEXP colNames, int p) {
  int *len = (int *)R_alloc(p > 0 ? p : 1, sizeof(int));
  for (int c = 0; c < p; ++c) len[c] = LENGTH(STRING_ELT(colNames, c));
  return len;
}

}  // namespace tessary

extern "C" SEXP makeNameOrder2(SEXP colNames, const int *nameLen, int i,
                               int j) {
  SEXP a = STRING_ELT(colNames, i);
  if (i == j) {
    const Piece t[] = {lit("I("), {R_CHAR(a), (size_t)nameLen[i]}, lit("^2)")};
    return termFromPieces(t, 3, &a, 1);
  }
  SEXP names[] = {a, STRING_ELT(colNames, j)};
  const Piece t[] = {{R_CHAR(names[0]), (size_t)nameLen[i]},
                     lit(":"),
                     {R_CHAR(names[1]), (size_t)nameLen[j]}};
  return termFromPieces(t, 3, names, 2);
}

extern "C" SEXP makeNameOrder3(SEXP colNames, const int *nameLen, int i, int j,
                               int k) {
  SEXP a = STRING_ELT(colNames, i);
  if (i == j) {
    if (i == k) {
      const Piece t[] = {lit("I("), {R_CHAR(a), (size_t)nameLen[i]},
                         lit("^3)")};
      return termFromPieces(t, 3, &a, 1);
    }
    SEXP names[] = {a, STRING_ELT(colNames, k)};
    const Piece t[] = {lit("I("), {R_CHAR(names[0]), (size_t)nameLen[i]},
                       lit("^2):"), {R_CHAR(names[1]), (size_t)nameLen[k]}};
    return termFromPieces(t, 4, names, 2);
  }
  SEXP b = STRING_ELT(colNames, j);
  if (j == k) {
    SEXP names[] = {a, b};
    const Piece t[] = {{R_CHAR(a), (size_t)nameLen[i]}, lit(":I("),
                       {R_CHAR(b), (size_t)nameLen[j]}, lit("^2)")};
    return termFromPieces(t, 4, names, 2);
  }
  SEXP names[] = {a, b, STRING_ELT(colNames, k)};
  const Piece t[] = {{R_CHAR(a), (size_t)nameLen[i]}, lit(":"),
                     {R_CHAR(b), (size_t)nameLen[j]}, lit(":"),
                     {R_CHAR(names[2]), (size_t)nameLen[k]}};
  return termFromPieces(t, 5, names, 3);
}
