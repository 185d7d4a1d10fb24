# The response families on the R side, with the clamps of the solver's
# (src/solver_family.h): the inverse link, the variance that scales a
# residual, and the least probability and count the deviance reads.

# A binary row's probability is taken at least prob_min from 0 and 1
# (glmnet's least probability, and cv.glmnet's for its held-out deviance),
# a count's mean as at least count_min; exp() of a log link at most at
# eta_max.
prob_min <- 1e-5
count_min <- 1e-10
eta_max <- 700

link_inverse <- function(eta, family)
  switch(family, gaussian = eta, binomial = stats::plogis(eta), poisson = exp(eta))

# The variance at mean mu, floored as the solver floors it.
family_variance <- function(mu, family)
  switch(family, gaussian = rep(1, length(mu)),
         binomial = pmax(mu * (1 - mu), prob_min * (1 - prob_min)),
         poisson = pmax(mu, count_min))

# Rows' residuals on the scale of their standard deviation (Pearson's) at
# linear predictor eta; a Gaussian row's, the residual itself.
pearson_residuals <- function(y, eta, family) {
  if (family == "gaussian") return(y - eta)
  mu <- if (family == "binomial") stats::plogis(eta) else exp(pmin(eta, eta_max))
  (y - mu) / sqrt(family_variance(mu, family))
}
