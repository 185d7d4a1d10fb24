// Host interface of the tessary library: the R API it uses, its exported
// routines and the small helpers its sources share.
//
// Every routine here may leave through Rf_error (a longjmp), so callers keep
// no C++ object with a destructor alive across them.
#ifndef TESSARY_HOST_H
#define TESSARY_HOST_H

#define R_NO_REMAP
#include <R.h>
#include <Rinternals.h>
#include <R_ext/Visibility.h>

// The library is built with hidden visibility; only the routines declared
// with this are exported: the five entry points of the fixed interface
// (checkColsBinary, expandToOrder2, expandToOrder3, makeNameOrder2,
// makeNameOrder3) and the routines the R code reaches by .Call.
#define TESSARY_EXPORT extern "C" attribute_visible

// Entry points reached by .Call, found by name (no registration table).
TESSARY_EXPORT SEXP checkColsBinary(SEXP x);
TESSARY_EXPORT SEXP expandToOrder2(SEXP x, SEXP colClass, SEXP p2, SEXP p3);
TESSARY_EXPORT SEXP expandToOrder3(SEXP x, SEXP x2, SEXP colClass, SEXP p2,
                                   SEXP p3);
// Term-name builders; called by the expanders only.
TESSARY_EXPORT SEXP makeNameOrder2(SEXP colNames, const int *nameLen, int i,
                                   int j);
TESSARY_EXPORT SEXP makeNameOrder3(SEXP colNames, const int *nameLen, int i,
                                   int j, int k);
// The expanders with a trailing thread count (an integer vector whose element
// 0 is read); the R wrappers call these. The plain entry points use 1 thread.
TESSARY_EXPORT SEXP expandToOrder2Threads(SEXP x, SEXP colClass, SEXP p2,
                                          SEXP p3, SEXP threads);
TESSARY_EXPORT SEXP expandToOrder3Threads(SEXP x, SEXP x2, SEXP colClass,
                                          SEXP p2, SEXP p3, SEXP threads);
// Sparse (dgCMatrix) classes and expansions, in sparse.cpp (slots in
// sparse_slots.cpp).
TESSARY_EXPORT SEXP checkColsBinarySparse(SEXP x);
TESSARY_EXPORT SEXP expandSparseOrder2(SEXP x, SEXP colClass, SEXP p2, SEXP p3,
                                       SEXP threads);
TESSARY_EXPORT SEXP expandSparseOrder3(SEXP x, SEXP x2, SEXP colClass, SEXP p2,
                                       SEXP p3, SEXP threads);
// A whole sparse expansion in one dgCMatrix: main effects, pairs, triples.
TESSARY_EXPORT SEXP expandSparseFull(SEXP x, SEXP colClass, SEXP p2, SEXP p3,
                                     SEXP order, SEXP main, SEXP threads);
// Designs as term tables (term_tables.cpp) and their columns (terms.cpp,
// sparse_terms.cpp).
TESSARY_EXPORT SEXP designTerms(SEXP colClass, SEXP order, SEXP main,
                                SEXP pairsOnly, SEXP use, SEXP with);
TESSARY_EXPORT SEXP termNames(SEXP colNames, SEXP ti, SEXP tj, SEXP tk);
TESSARY_EXPORT SEXP expandTerms(SEXP x, SEXP ti, SEXP tj, SEXP tk, SEXP names,
                                SEXP rowNames, SEXP threads, SEXP withOrder);
TESSARY_EXPORT SEXP expandSparseTerms(SEXP x, SEXP ti, SEXP tj, SEXP tk,
                                      SEXP names, SEXP threads);
// The columns of a term table as a list of views of one block, and the
// columns of a matrix as views that share its storage (column_views.cpp).
TESSARY_EXPORT SEXP expandTermsList(SEXP x, SEXP ti, SEXP tj, SEXP tk, SEXP threads);
TESSARY_EXPORT SEXP matrixColumns(SEXP m);
TESSARY_EXPORT SEXP constantTerms(SEXP x, SEXP ti, SEXP tj, SEXP tk,
                                  SEXP threads);
// Screening (screen.cpp): the best `keep` product columns by their absolute
// correlation with y, as 1-based factors and scores, in design order.
// Centred (center = TRUE) or raw products, dense or sparse x; for dense x,
// `portable` = TRUE runs the portable arithmetic where the CPU has a faster
// one.
TESSARY_EXPORT SEXP screenTerms(SEXP x, SEXP y, SEXP colClass, SEXP order,
                                SEXP pairsOnly, SEXP use, SEXP with,
                                SEXP dropConstant, SEXP keep, SEXP threads,
                                SEXP center, SEXP portable);
// The arithmetic dense screening runs here (screen_kernel.cpp): 1 for AVX2
// with FMA, 0 for the portable one (also where `portable` is TRUE).
TESSARY_EXPORT SEXP screenKernel(SEXP portable);
// Multiply-add lanes per second on `threads` threads, for the benchmarks.
TESSARY_EXPORT SEXP fmaPeak(SEXP reps, SEXP threads, SEXP portable);
TESSARY_EXPORT SEXP screenSparseTerms(SEXP x, SEXP y, SEXP colClass, SEXP order,
                                      SEXP pairsOnly, SEXP use, SEXP with,
                                      SEXP dropConstant, SEXP keep,
                                      SEXP threads, SEXP center);
// Screening over row blocks: one block's mergeable sums per candidate
// (screen_blocks.cpp).
TESSARY_EXPORT SEXP blockSums(SEXP x, SEXP y, SEXP ti, SEXP tj, SEXP tk, SEXP means,
                              SEXP threads);
// Column summaries of a block of rows (summary.cpp).
TESSARY_EXPORT SEXP columnSummary(SEXP x);
TESSARY_EXPORT SEXP sparseColumnSummary(SEXP x);
// Whether columns of new rows hold values other than the two a design saw.
TESSARY_EXPORT SEXP otherValues(SEXP x, SEXP cols, SEXP seen);
// Expansion of a block of rows into its rows of a file of doubles
// (file_sink.cpp).
TESSARY_EXPORT SEXP expandTermsToFile(SEXP x, SEXP ti, SEXP tj, SEXP tk,
                                      SEXP path, SEXP identity, SEXP totalRows,
                                      SEXP rowOffset, SEXP threads);
TESSARY_EXPORT SEXP createFile(SEXP path, SEXP bytes);
TESSARY_EXPORT SEXP syncFile(SEXP path);
// Term names made on access (lazy_names.cpp).
TESSARY_EXPORT SEXP lazyTermNames(SEXP colNames, SEXP ti, SEXP tj, SEXP tk);
TESSARY_EXPORT SEXP lazyNamesMade(SEXP x);
// Usable cores and whether this is a forked child, for default_threads().
TESSARY_EXPORT SEXP threadInfo(void);
// term_count(): the column count of an expansion from the classes alone.
TESSARY_EXPORT SEXP termCount(SEXP colClass, SEXP order);

namespace tessary {

// Column class codes.
enum { CLASS_CONSTANT = 1, CLASS_BINARY = 2, CLASS_MULTI = 3 };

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

// args.cpp: argument checks shared by the expanders. Each raises an R error
// with a clear message and allocates nothing of the caller's.
void readDesign(SEXP x, Design *d);
// TRUE or FALSE, and a mask of p columns (null for NULL: every column).
bool readFlag(SEXP v, const char *what);
const int *readMask(SEXP v, int p, const char *what);
int readCount(SEXP v, const char *what);
void checkSplit(int p2, int p3, int p);
void readClasses(SEXP colClass, int p2, Design *d);
void readColNames(SEXP x, Design *d);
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

// counts.cpp: exact term counts in 64 bits; a count that cannot be an R
// matrix's column count comes back as some value above INT_MAX, which
// resultColumns() refuses with an error.
int resultColumns(R_xlen_t count, const char *what);
R_xlen_t termCount2(R_xlen_t p2, R_xlen_t p3);
R_xlen_t termCount3(R_xlen_t p2, R_xlen_t p3);

// names.cpp: the name length table, in R-managed memory for this call.
const int *nameLengths(SEXP colNames, int p);
// Attaches dimnames (NULL, names) to an expanded matrix.
void setTermNames(SEXP result, SEXP names);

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

// order2.cpp, order3.cpp: name and fill T result columns at `out`, their
// names from element s of `names` on. x2 is the second-order expansion.
void writeOrder2(const Design &d, const int *nameLen, SEXP names, R_xlen_t s,
                 double *out, int T, int threads);
void writeOrder3(const Design &d, const double *x2, const int *nameLen,
                 SEXP names, R_xlen_t s, double *out, int T, int threads);

// fill.cpp: product columns, filled in parallel.
int threadLimit(int requested);
void adviseHugePages(double *data, R_xlen_t len);
// The columns of a term table into out (d.n rows, t.T columns), each term
// decoded where it is filled, in one parallel region per round of about
// 2^26 elements, with an interrupt check between rounds. An order-3 term
// whose pair (i, j) is an earlier column q of the result (pairAt[(i - 1) *
// d.p + j - 1] = q < s; pairAt may be null) is read back from it, after the
// round's other columns; with x2 (n rows), an order-3 term that reads back
// no column of the result reads its pair from column pairOf[s] of x2.
void fillTerms(const Design &d, const Terms &t, const int *pairAt, const double *x2,
               const int *pairOf, double *out, int threads);
// column_views.cpp: storage for T columns of n doubles (*data), an R
// matrix or, when large, a block mapped outside R's heap, and the columns
// of such a block as a list of double vectors that share it.
SEXP columnBlock(int n, int T, double **data);
SEXP blockColumns(SEXP block, int n, int T);

}  // namespace tessary

#endif
