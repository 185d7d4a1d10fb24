// The response families of the lasso paths and their refits: the inverse
// link, the variance that weights a reweighting, and the deviance, with the
// one set of clamps both read. A clamp or floor only keeps the arithmetic
// finite and a reweighting's step modest: the solution of a reweighted fit
// is where the score is zero, which no floor of the weights moves.
#ifndef TESSARY_FAMILY_H
#define TESSARY_FAMILY_H

#include "host.h"
#include <math.h>

namespace tessary {
namespace family {

// exp() of a log link is taken at most at this linear predictor, so that a
// count's mean stays finite (e^700 is about 1e304).
constexpr double kEtaMax = 700.0;
// A binary row's variance is taken as at least that of this probability
// (glmnet's least probability), a count's as at least kCountMin.
constexpr double kProbMin = 1e-5;
constexpr double kCountMin = 1e-10;

// The mean of a row of linear predictor eta (not Gaussian).
inline double mean(int fam, double eta) {
  if (fam == FAMILY_BINOMIAL) return 1.0 / (1.0 + exp(-eta));
  return exp(eta < kEtaMax ? eta : kEtaMax);
}

// The variance at mean mu, floored.
inline double variance(int fam, double mu) {
  if (fam == FAMILY_BINOMIAL) {
    const double v = mu * (1.0 - mu);
    const double lo = kProbMin * (1.0 - kProbMin);
    return v < lo ? lo : v;
  }
  return mu < kCountMin ? kCountMin : mu;
}

// The deviance of one row of response y at linear predictor eta: for a
// binary row, -2 log of the probability of its class, from the margin on
// its side (no cancellation for any eta); for a count, the Poisson unit
// deviance at the clamped mean.
inline double deviance(int fam, double y, double eta) {
  if (fam == FAMILY_BINOMIAL) {
    const double m = (y > 0.5) ? eta : -eta;
    return 2.0 * (m > 0 ? log1p(exp(-m)) : -m + log1p(exp(m)));
  }
  const double mu = mean(fam, eta);
  return 2.0 * ((y > 0 ? y * log(y / mu) : 0.0) - (y - mu));
}

}  // namespace family
}  // namespace tessary

#endif
