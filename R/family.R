# The response families on the R side, with the clamps of the solver's
# (src/solver_family.h): the inverse link, the variance that scales a
# residual, and the least probability and count the deviance reads.

# A binary row's probability is taken at least prob_min from 0 and 1
# (glmnet's least probability, and cv.glmnet's for its held-out deviance),
# a count's mean as at least count_min; exp() of a log link at most at
# eta_max: the solver's own numbers, read from it once.
family_clamps <- local({
  got <- NULL
  function() {
    if (is.null(got)) got <<- native("familyClamps")
    got
  }
})
prob_min <- function() family_clamps()[["prob_min"]]
count_min <- function() family_clamps()[["count_min"]]
eta_max <- function() family_clamps()[["eta_max"]]

link_inverse <- function(eta, family)
  switch(family, gaussian = eta, binomial = stats::plogis(eta), poisson = exp(eta))

# The variance at mean mu of a binary or count row, floored as the solver
# floors it.
family_variance <- function(mu, family)
  if (family == "binomial") pmax(mu * (1 - mu), prob_min() * (1 - prob_min())) else
    pmax(mu, count_min())

# Rows' residuals on the scale of their standard deviation (Pearson's) at
# linear predictor eta; a Gaussian row's, the residual itself.
pearson_residuals <- function(y, eta, family) {
  if (family == "gaussian") return(y - eta)
  mu <- if (family == "binomial") stats::plogis(eta) else exp(pmin(eta, eta_max()))
  (y - mu) / sqrt(family_variance(mu, family))
}
