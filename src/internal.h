// What the sources share: a checked design and term table, the argument
// readers, term counts and names, and the dense fill. Included by host.h.
#ifndef TESSARY_INTERNAL_H
#define TESSARY_INTERNAL_H

namespace tessary {

// Column class codes.
enum { CLASS_CONSTANT = 1, CLASS_BINARY = 2, CLASS_MULTI = 3 };
// rule_classes.cpp: the class of a column from its `stored` values and, when it
// has fewer than n (a sparse column), one implicit zero: distinct values
// under ==, +0 and -0 one value, every NaN a value of its own.
int classifyValues(const double *v, R_xlen_t stored, R_xlen_t n);

// What an expander knows of its design matrix once the arguments are checked.
struct Design {
  int n, p;           // rows, columns
  const double *x;    // elements, column by column
  SEXP colNames;      // character vector of at least p names (R_NilValue if p == 0)
  const int *colClass;
};

// A checked term table: T terms of 1-based factor indices, NA_INTEGER for a
// missing factor (j and k for order 1, k for order 2).
struct Terms {
  int T;
  const int *i, *j, *k;
};
void readTerms(SEXP ti, SEXP tj, SEXP tk, int p, Terms *t);
// The checks of a name table (input names and a term table); returns p.
int readNameTable(SEXP colNames, SEXP ti, SEXP tj, SEXP tk, Terms *t);
// The name of the term of 1-based factors i, j, k (NA_INTEGER where absent).
SEXP termName(SEXP colNames, const int *nameLen, int i, int j, int k);

// runtime_scratch.cpp: a call's temporary buffers outside R's heap. newScratch()
// makes their owner (the caller protects it); scratchAlloc() gives `count`
// elements of `size` bytes, or raises an R error; scratchRelease() frees
// them all. After an error the owner's finalizer frees them.
SEXP newScratch();
void *scratchAlloc(SEXP owner, size_t count, size_t size);
void scratchRelease(SEXP owner);

// runtime_args.cpp: argument checks shared by the expanders. Each raises an R error
// with a clear message and allocates nothing of the caller's.
void readDesign(SEXP x, Design *d);
// TRUE or FALSE, and a mask of p columns (null for NULL: every column).
bool readFlag(SEXP v, const char *what);
const int *readMask(SEXP v, int p, const char *what);
// Column groups, 0 for none (null for R's NULL): columns of one group are
// never multiplied together.
const int *readGroups(SEXP v, int p);
int readCount(SEXP v, const char *what);
// The response families of the lasso paths and refits, as their R callers
// code them; and the checks of their rows' y, weights w and offset (or
// NULL), one value per row of n.
enum { FAMILY_GAUSSIAN = 0, FAMILY_BINOMIAL = 1, FAMILY_POISSON = 2 };
int readFamily(SEXP family);
void readRows(SEXP y, SEXP w, SEXP offset, int n);
// Element 1 of a dimnames list, checked to hold at least p names.
SEXP columnNames(SEXP dimnames, int p);
// Refuses an x2 whose extents are not n rows and T2 columns.
void checkSecondOrderShape(R_xlen_t rows, R_xlen_t cols, int n, R_xlen_t T2);
// The counts and classes of an expansion for d->p columns, in that order.
void readSplit(SEXP colClass, SEXP p2, SEXP p3, Design *d, int *p2out,
               int *p3out);
// All of the above for a dense expander's (x, colClass, p2, p3).
void readExpansion(SEXP x, SEXP colClass, SEXP p2, SEXP p3, Design *d,
                   int *p2out, int *p3out);
int readThreads(SEXP threads);

// rule_counts.cpp: exact term counts in 64 bits; a count that cannot be an R
// matrix's column count comes back as some value above INT_MAX, which
// resultColumns() refuses with an error.
int resultColumns(R_xlen_t count, const char *what);
R_xlen_t termCount2(R_xlen_t p2, R_xlen_t p3);
R_xlen_t termCount3(R_xlen_t p2, R_xlen_t p3);

// rule_names.cpp: the name length table, in R-managed memory for this call.
const int *nameLengths(SEXP colNames, int p);
// Attaches dimnames (NULL, names) to an expanded matrix.
void setTermNames(SEXP result, SEXP names);
// Whether a caller gave a result's names (NULL: it did not), refusing any
// but a character vector of one name for each of T terms.
bool givenNames(SEXP names, R_xlen_t T);

// The terms of a plain expansion, collected a million at a time and handed
// to fillTerms (order-3 ones reading their pair from column pairOf of x2).
// Its scratch is R-managed, so an error or interrupt leaks nothing.
struct TermBuffer {
  const Design *d;
  const double *x2;
  double *out;
  int *ti, *tj, *tk, *pairOf;
  int chunk, filled, threads;
  R_xlen_t done;

  void start(const Design &design, const double *pairs, double *result, int T,
             int nthreads);
  // 1-based factors, k NA_INTEGER for a pair; q: the pair's column of x2
  void add(int i, int j, int k, int q) {
    ti[filled] = i;
    tj[filled] = j;
    tk[filled] = k;
    pairOf[filled] = q;
    if (++filled == chunk) flush();
  }
  void flush();
};


// fill.cpp: product columns, filled in parallel.
int threadLimit(int requested);
// The threads worth waking for `work` units when a thread should have at
// least `perThread` of them, at most `threads`.
int threadsForWork(double work, double perThread, int threads);
// The columns of a term table into out (d.n rows, t.T columns), each term
// decoded where it is filled, in one parallel region per round of about
// 2^26 elements, with an interrupt check between rounds. An order-3 term
// whose pair (i, j) is an earlier column q of the result (pairAt[(i - 1) *
// d.p + j - 1] = q < s; pairAt may be null) is read back from it, after the
// round's other columns; with x2 (n rows), an order-3 term that reads back
// no column of the result reads its pair from column pairOf[s] of x2.
void fillTerms(const Design &d, const Terms &t, const int *pairAt, const double *x2,
               const int *pairOf, double *out, int threads);
// fill_views.cpp: storage for T columns of n doubles (*data), an R
// matrix or, when large, a block mapped outside R's heap, and the columns
// of such a block as a list of double vectors that share it.
SEXP columnBlock(int n, int T, double **data);
SEXP blockColumns(SEXP block, int n, int T);

}  // namespace tessary

#endif
