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
  SEXP name;  // the column name these bytes come from, or NULL for literal text
};

bool isAscii(SEXP s) {
  const unsigned char *b = (const unsigned char *)R_CHAR(s);
  for (int c = 0, len = LENGTH(s); c < len; ++c)
    if (b[c] > 127) return false;
  return true;
}

// Encoding mark of a term: the mark its names carry when they agree on one
// (ASCII names agree with any). When they disagree (UTF-8 beside latin1, or
// a marked name beside a non-ASCII native one) the bytes alone would be a
// mix of encodings, so the names are translated to UTF-8 instead. The common
// case, no marked name, costs one flag test per name.
bool termEncoding(const Piece *pieces, int count, cetype_t *mark) {
  *mark = CE_NATIVE;
  bool mixed = false;
  for (int c = 0; c < count; ++c) {
    if (pieces[c].name == R_NilValue) continue;
    cetype_t e = Rf_getCharCE(pieces[c].name);
    if (e == CE_NATIVE) continue;
    if (*mark != CE_NATIVE && e != *mark) mixed = true;
    *mark = e;
  }
  if (*mark == CE_NATIVE) return false;
  for (int c = 0; c < count && !mixed; ++c)
    if (pieces[c].name != R_NilValue && Rf_getCharCE(pieces[c].name) == CE_NATIVE &&
        !isAscii(pieces[c].name))
      mixed = true;
  if (mixed) *mark = CE_UTF8;
  return mixed;
}

SEXP termFromPieces(Piece *pieces, int count) {
  const void *vmax = vmaxget();
  cetype_t mark;
  if (termEncoding(pieces, count, &mark))
    for (int c = 0; c < count; ++c)
      if (pieces[c].name != R_NilValue) {
        pieces[c].bytes = Rf_translateCharUTF8(pieces[c].name);
        pieces[c].len = strlen(pieces[c].bytes);
      }
  size_t len = 0;
  for (int c = 0; c < count; ++c) len += pieces[c].len;
  if (len > INT_MAX)
    Rf_error("a term name would be longer than the %d bytes R allows", INT_MAX);
  char frame[kFrameBytes];
  char *text = len < kFrameBytes ? frame : R_alloc(len + 1, 1);
  char *at = text;
  for (int c = 0; c < count; ++c) {
    memcpy(at, pieces[c].bytes, pieces[c].len);
    at += pieces[c].len;
  }
  *at = '\0';
  SEXP term = Rf_mkCharLenCE(text, (int)len, mark);
  vmaxset(vmax);
  return term;
}

inline Piece lit(const char *s) { return Piece{s, strlen(s), R_NilValue}; }

inline Piece name(SEXP s, int len) { return Piece{R_CHAR(s), (size_t)len, s}; }

}  // namespace

namespace tessary {

void setTermNames(SEXP result, SEXP names) {
  SEXP dimnames = PROTECT(Rf_allocVector(VECSXP, 2));
  SET_VECTOR_ELT(dimnames, 1, names);  // element 0 stays NULL: no row names
  Rf_setAttrib(result, R_DimNamesSymbol, dimnames);
  UNPROTECT(1);
}

bool givenNames(SEXP names, R_xlen_t T) {
  if (names == R_NilValue) return false;
  if (TYPEOF(names) != STRSXP || XLENGTH(names) != T)
    Rf_error("'names' must be a character vector of one name per term");
  return true;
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
    Piece t[] = {lit("I("), name(a, nameLen[i]), lit("^2)")};
    return termFromPieces(t, 3);
  }
  Piece t[] = {name(a, nameLen[i]), lit(":"),
               name(STRING_ELT(colNames, j), nameLen[j])};
  return termFromPieces(t, 3);
}

extern "C" SEXP makeNameOrder3(SEXP colNames, const int *nameLen, int i, int j,
                               int k) {
  SEXP a = STRING_ELT(colNames, i);
  if (i == j) {
    if (i == k) {
      Piece t[] = {lit("I("), name(a, nameLen[i]), lit("^3)")};
      return termFromPieces(t, 3);
    }
    Piece t[] = {lit("I("), name(a, nameLen[i]), lit("^2):"),
                 name(STRING_ELT(colNames, k), nameLen[k])};
    return termFromPieces(t, 4);
  }
  SEXP b = STRING_ELT(colNames, j);
  if (j == k) {
    Piece t[] = {name(a, nameLen[i]), lit(":I("), name(b, nameLen[j]),
                 lit("^2)")};
    return termFromPieces(t, 4);
  }
  Piece t[] = {name(a, nameLen[i]), lit(":"), name(b, nameLen[j]), lit(":"),
               name(STRING_ELT(colNames, k), nameLen[k])};
  return termFromPieces(t, 5);
}
