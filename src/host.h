// Host interface of the tessary library: the R API it uses and the fixed
// interface of five entry points (here), the routines the R code reaches by
// .Call (entries.h) and what its sources share (internal.h). Every source
// includes this header.
//
// Every routine declared may leave through Rf_error (a longjmp), so callers
// keep no C++ object with a destructor alive across them.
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

// The fixed interface. Entry points reached by .Call, found by name (no
// registration table).
TESSARY_EXPORT SEXP checkColsBinary(SEXP x);
TESSARY_EXPORT SEXP expandToOrder2(SEXP x, SEXP colClass, SEXP p2, SEXP p3);
TESSARY_EXPORT SEXP expandToOrder3(SEXP x, SEXP x2, SEXP colClass, SEXP p2,
                                   SEXP p3);
// Term-name builders; called by the expanders only.
TESSARY_EXPORT SEXP makeNameOrder2(SEXP colNames, const int *nameLen, int i,
                                   int j);
TESSARY_EXPORT SEXP makeNameOrder3(SEXP colNames, const int *nameLen, int i,
                                   int j, int k);

#include "entries.h"
#include "internal.h"

#endif
