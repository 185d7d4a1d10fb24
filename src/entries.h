// The routines the R code reaches by .Call, found by name, beyond the fixed
// interface of host.h; each checks its arguments and raises an R error that
// names the one at fault. Included by host.h.
#ifndef TESSARY_ENTRIES_H
#define TESSARY_ENTRIES_H

// The expanders with a trailing thread count (an integer vector whose element
// 0 is read); the R wrappers call these. The plain entry points use 1 thread.
TESSARY_EXPORT SEXP expandToOrder2Threads(SEXP x, SEXP colClass, SEXP p2,
                                          SEXP p3, SEXP threads);
// expandToOrder3Threads takes the result's names too, or NULL to make them.
TESSARY_EXPORT SEXP expandToOrder3Threads(SEXP x, SEXP x2, SEXP colClass,
                                          SEXP p2, SEXP p3, SEXP threads, SEXP names);
// Sparse (dgCMatrix) classes and expansions, in sparse.cpp (slots in
// sparse_slots.cpp); the expansions take their names, or NULL to make them.
TESSARY_EXPORT SEXP checkColsBinarySparse(SEXP x);
TESSARY_EXPORT SEXP expandSparseOrder2(SEXP x, SEXP colClass, SEXP p2, SEXP p3,
                                       SEXP threads, SEXP names);
TESSARY_EXPORT SEXP expandSparseOrder3(SEXP x, SEXP x2, SEXP colClass, SEXP p2,
                                       SEXP p3, SEXP threads, SEXP names);
// A whole sparse expansion in one dgCMatrix: main effects, pairs, triples.
TESSARY_EXPORT SEXP expandSparseFull(SEXP x, SEXP colClass, SEXP p2, SEXP p3,
                                     SEXP order, SEXP main, SEXP threads);
// Designs as term tables (rule_tables.cpp) and their columns (fill_terms.cpp,
// sparse_terms.cpp).
TESSARY_EXPORT SEXP designTerms(SEXP colClass, SEXP order, SEXP main,
                                SEXP interactionOnly, SEXP use, SEXP with, SEXP groups);
TESSARY_EXPORT SEXP termNames(SEXP colNames, SEXP ti, SEXP tj, SEXP tk);
TESSARY_EXPORT SEXP expandTerms(SEXP x, SEXP ti, SEXP tj, SEXP tk, SEXP names,
                                SEXP rowNames, SEXP threads, SEXP withOrder);
TESSARY_EXPORT SEXP expandSparseTerms(SEXP x, SEXP ti, SEXP tj, SEXP tk,
                                      SEXP names, SEXP threads);
// The columns of a term table as a list of views of one block, and the
// columns of a matrix as views that share its storage (fill_views.cpp).
TESSARY_EXPORT SEXP expandTermsList(SEXP x, SEXP ti, SEXP tj, SEXP tk, SEXP threads);
TESSARY_EXPORT SEXP matrixColumns(SEXP m);
// Which columns of a term table are constant on the rows of a double
// matrix (fill_terms.cpp) or a dgCMatrix (sparse_terms.cpp).
TESSARY_EXPORT SEXP constantTerms(SEXP x, SEXP ti, SEXP tj, SEXP tk,
                                  SEXP threads);
TESSARY_EXPORT SEXP constantSparseTerms(SEXP x, SEXP ti, SEXP tj, SEXP tk, SEXP threads);
// Screening (screen_dense.cpp): the best `keep` product columns by their absolute
// correlation with y, as 1-based factors and scores, in design order.
// Centred (center = TRUE) or raw products, dense or sparse x; for dense x,
// `portable` = TRUE runs the portable arithmetic where the CPU has a faster
// one.
TESSARY_EXPORT SEXP screenTerms(SEXP x, SEXP y, SEXP colClass, SEXP order,
                                SEXP interactionOnly, SEXP use, SEXP with, SEXP groups,
                                SEXP dropConstant, SEXP keep, SEXP threads,
                                SEXP center, SEXP portable);
// The arithmetic dense screening runs here (screen_arith.cpp): 1 for AVX2
// with FMA, 0 for the portable one (also where `portable` is TRUE).
TESSARY_EXPORT SEXP screenKernel(SEXP portable);
// Multiply-add lanes per second on `threads` threads, for the benchmarks.
TESSARY_EXPORT SEXP fmaPeak(SEXP reps, SEXP threads, SEXP portable);
TESSARY_EXPORT SEXP screenSparseTerms(SEXP x, SEXP y, SEXP colClass, SEXP order,
                                      SEXP interactionOnly, SEXP use, SEXP with, SEXP groups,
                                      SEXP dropConstant, SEXP keep,
                                      SEXP threads, SEXP center);
// Screening over row blocks: one block's mergeable sums per candidate
// (screen_blocks.cpp).
TESSARY_EXPORT SEXP blockSums(SEXP x, SEXP y, SEXP ti, SEXP tj, SEXP tk, SEXP means,
                              SEXP threads, SEXP fold, SEXP skip, SEXP weights);
// Column summaries of a block of rows (block_summary.cpp).
TESSARY_EXPORT SEXP columnSummary(SEXP x);
TESSARY_EXPORT SEXP sparseColumnSummary(SEXP x);
TESSARY_EXPORT SEXP foldSummaries(SEXP x, SEXP fold, SEXP nfolds);
// A copy of rows with some columns centred (fill_center.cpp).
TESSARY_EXPORT SEXP centerColumns(SEXP x, SEXP cols, SEXP center);
// Moments of rows by fold, accumulated run by run (block_moments.cpp).
TESSARY_EXPORT SEXP foldMomentsNew(SEXP q, SEXP nfolds);
TESSARY_EXPORT SEXP foldMomentsAdd(SEXP acc, SEXP z, SEXP fold, SEXP threads, SEXP weights);
TESSARY_EXPORT SEXP foldMomentsGet(SEXP acc);
TESSARY_EXPORT SEXP mergeMoments(SEXP a, SEXP b);
// The elastic-net path at given lambdas, from a given model or none, or
// at lambdas of its own; a GLM's loops over the rows on `threads` threads
// (solver_lasso.cpp).
TESSARY_EXPORT SEXP lassoPath(SEXP x, SEXP y, SEXP w, SEXP offset, SEXP pf, SEXP family,
                              SEXP alpha, SEXP standardize, SEXP lambda, SEXP dfmax,
                              SEXP thresh, SEXP maxit, SEXP startBeta, SEXP startA0,
                              SEXP nlambda, SEXP ratio, SEXP threads);
// The families' clamps the solver reads, for the R side's arithmetic:
// c(prob_min, count_min, eta_max) (solver_lasso.cpp).
TESSARY_EXPORT SEXP familyClamps();
// The relaxed lasso's unpenalised refits along a path (solver_relax.cpp).
TESSARY_EXPORT SEXP relaxPath(SEXP x, SEXP y, SEXP w, SEXP offset, SEXP family, SEXP beta,
                              SEXP a0, SEXP cap, SEXP threads);
// Whether columns of new rows hold values other than the two a design saw.
TESSARY_EXPORT SEXP otherValues(SEXP x, SEXP cols, SEXP seen);
// Expansion of a block of rows into its rows of a file of doubles
// (block_file_sink.cpp).
TESSARY_EXPORT SEXP expandTermsToFile(SEXP x, SEXP ti, SEXP tj, SEXP tk,
                                      SEXP path, SEXP identity, SEXP totalRows,
                                      SEXP rowOffset, SEXP threads);
TESSARY_EXPORT SEXP createFile(SEXP path, SEXP bytes);
TESSARY_EXPORT SEXP syncFile(SEXP path);
// The lines of a plain or gzip-compressed text file, and whether its
// compressed data are whole (block_csv.cpp).
TESSARY_EXPORT SEXP csvLines(SEXP path);
// Term names made on access (rule_lazy_names.cpp).
TESSARY_EXPORT SEXP lazyTermNames(SEXP colNames, SEXP ti, SEXP tj, SEXP tk);
TESSARY_EXPORT SEXP lazyNamesMade(SEXP x);
// Usable cores and whether this is a forked child, for default_threads().
TESSARY_EXPORT SEXP threadInfo(void);
// term_count(): the column count of an expansion from the classes alone.
TESSARY_EXPORT SEXP termCount(SEXP colClass, SEXP order);

#endif
