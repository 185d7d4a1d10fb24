// Argument checks shared by the expanders. They run before anything is
// allocated, so a bad call ends with an R error and no partial result.
#include <climits>

#include "host.h"

namespace tessary {

// Fills `d` from a double matrix after checking its type and 'dim'. `d->x` points into `x` without
// a copy, so `x` must stay protected while `d` is in use. The names and classes are reset to empty
// here, for readColNames() and readClasses() to fill afterwards.
void readDesign(SEXP x, Design *d) {
  if (TYPEOF(x) != REALSXP)
    Rf_error("'x' must be a double matrix, not of type '%s'",
             Rf_type2char(TYPEOF(x)));
  SEXP dim = Rf_getAttrib(x, R_DimSymbol);
  if (TYPEOF(dim) != INTSXP || XLENGTH(dim) != 2)
    Rf_error("'x' must be a matrix: its 'dim' attribute must have two elements");
  const int *pd = INTEGER(dim);
  if (pd[0] == NA_INTEGER || pd[0] < 0 || pd[1] == NA_INTEGER || pd[1] < 0)
    Rf_error("'x' has an invalid 'dim' attribute");
  // Widened before multiplying: 50000 x 50000 is 2.5e9, more than an int holds.
  if ((R_xlen_t)pd[0] * pd[1] != XLENGTH(x))
    Rf_error("'x' holds %.0f elements but its 'dim' implies %.0f",
             (double)XLENGTH(x), (double)pd[0] * pd[1]);
  d->n = pd[0];
  d->p = pd[1];
  d->x = REAL(x);
  d->colNames = R_NilValue;
  d->colClass = nullptr;
}

// readCount() has already refused NA and negative values, so only the upper bound is left to test.
int readFamily(SEXP family) {
  const int fam = readCount(family, "family");
  if (fam > FAMILY_POISSON) Rf_error("'family' must be 0, 1 or 2");
  return fam;
}

// Checks type and length only; the values themselves, NA included, are not looked at. Integer
// vectors are refused, not coerced.
void readRows(SEXP y, SEXP w, SEXP offset, int n) {
  if (TYPEOF(y) != REALSXP || XLENGTH(y) != n)
    Rf_error("'y' must be a double vector of one value per row of 'x'");
  if (TYPEOF(w) != REALSXP || XLENGTH(w) != n)
    Rf_error("'w' must be a double vector of one weight per row of 'x'");
  if (offset != R_NilValue && (TYPEOF(offset) != REALSXP || XLENGTH(offset) != n))
    Rf_error("'offset' must be NULL or a double vector of one value per row of 'x'");
}

// Reads the first element and ignores further ones; zero is accepted.
int readCount(SEXP v, const char *what) {
  if (TYPEOF(v) != INTSXP || XLENGTH(v) < 1)
    Rf_error("'%s' must be an integer vector of at least one element", what);
  int c = INTEGER(v)[0];
  // NA_INTEGER is the smallest int, so tested after the sign check it would be reported as
  // negative.
  if (c == NA_INTEGER)
    Rf_error("'%s' must not be NA", what);
  if (c < 0)
    Rf_error("'%s' must not be negative", what);
  return c;
}

// Unlike readCount(), refuses zero as well.
int readThreads(SEXP threads) {
  if (TYPEOF(threads) != INTSXP || XLENGTH(threads) < 1 ||
      INTEGER(threads)[0] == NA_INTEGER || INTEGER(threads)[0] < 1)
    Rf_error("'threads' must be a positive whole number");
  return INTEGER(threads)[0];
}

static void checkSplit(int p2, int p3, int p) {
  // The sum is taken in R_xlen_t because two large int counts could overflow.
  if ((R_xlen_t)p2 + p3 != p)
    Rf_error("problem with checking whether columns are binary -- p2 + p3 != p");
}

// Needs `d->p` from readDesign(). Entries past the last column are ignored, and `d->colClass`
// borrows the vector's storage.
static void readClasses(SEXP colClass, int p2, Design *d) {
  if (TYPEOF(colClass) != INTSXP)
    Rf_error("'colClass' must be an integer vector, not of type '%s'",
             Rf_type2char(TYPEOF(colClass)));
  if (XLENGTH(colClass) < d->p)
    Rf_error("'colClass' has %.0f entries, fewer than the %d columns of 'x'",
             (double)XLENGTH(colClass), d->p);
  const int *cls = INTEGER(colClass);
  int binary = 0;
  // Any class other than CLASS_BINARY counts as not binary: with three columns of which two are
  // marked binary, only p2 = 2 passes.
  for (int c = 0; c < d->p; ++c) binary += cls[c] == CLASS_BINARY;
  if (binary != p2)
    Rf_error("'colClass' marks %d columns as binary but 'p2' is %d", binary, p2);
  d->colClass = cls;
}

// Missing dimnames, or dimnames with row names only, leave `names` NULL and end in the error
// below.
SEXP columnNames(SEXP dimnames, int p) {
  if (p == 0) return R_NilValue;  // an n x 0 matrix carries no names to read
  SEXP names = TYPEOF(dimnames) == VECSXP && XLENGTH(dimnames) >= 2
                   ? VECTOR_ELT(dimnames, 1)
                   : R_NilValue;
  if (TYPEOF(names) != STRSXP)
    Rf_error("'x' must have column names");
  if (XLENGTH(names) < p)
    Rf_error("'x' has %.0f column names for its %d columns",
             (double)XLENGTH(names), p);
  return names;
}

static void readColNames(SEXP x, Design *d) {
  d->colNames = columnNames(Rf_getAttrib(x, R_DimNamesSymbol), d->p);
}

// `T2` is the column count the caller expects; the contents of 'x2' are not compared.
void checkSecondOrderShape(R_xlen_t rows, R_xlen_t cols, int n, R_xlen_t T2) {
  if (rows != n || cols != T2)
    Rf_error("'x2' must be the second-order expansion of 'x': %d rows and "
             "%.0f columns",
             n, (double)T2);
}

void readSplit(SEXP colClass, SEXP p2s, SEXP p3s, Design *d, int *p2,
               int *p3) {
  *p2 = readCount(p2s, "p2");
  *p3 = readCount(p3s, "p3");
  // With the class count checked next, this also fixes p3 as the number of columns not marked
  // binary.
  checkSplit(*p2, *p3, d->p);
  readClasses(colClass, *p2, d);
}

void readExpansion(SEXP x, SEXP colClass, SEXP p2s, SEXP p3s, Design *d,
                   int *p2, int *p3) {
  // Must come first: it sets the `d->p` the later steps check against, and would wipe the classes
  // and names if run after them.
  readDesign(x, d);
  readSplit(colClass, p2s, p3s, d, p2, p3);
  readColNames(x, d);
}

bool readFlag(SEXP v, const char *what) {
  if (TYPEOF(v) != LGLSXP || XLENGTH(v) != 1 || LOGICAL(v)[0] == NA_LOGICAL)
    Rf_error("'%s' must be TRUE or FALSE", what);
  return LOGICAL(v)[0] != 0;
}

// A mask of p input columns, or null for "every column" when `v` is NULL.
const int *readMask(SEXP v, int p, const char *what) {
  if (v == R_NilValue) return nullptr;
  if (TYPEOF(v) != LGLSXP || XLENGTH(v) != p)
    Rf_error("'%s' must be a logical vector of one entry per column", what);
  // NA_LOGICAL is a nonzero int, so a plain truth test on the mask would take it for TRUE.
  for (int c = 0; c < p; ++c)
    if (LOGICAL(v)[c] == NA_LOGICAL) Rf_error("'%s' must not hold NA", what);
  return LOGICAL(v);
}

// Returns null when there are no groups, otherwise a pointer into `v`, valid only while `v` is.
const int *readGroups(SEXP v, int p) {
  if (v == R_NilValue) return nullptr;
  if (TYPEOF(v) != INTSXP || XLENGTH(v) != p)
    Rf_error("'groups' must be an integer vector of one group per column");
  for (int c = 0; c < p; ++c)
    if (INTEGER(v)[c] == NA_INTEGER || INTEGER(v)[c] < 0)
      Rf_error("'groups' must hold group numbers, 0 for none");
  return INTEGER(v);
}

}  // namespace tessary
