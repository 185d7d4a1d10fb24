# What must not change a fit: where the offset's zero lies, and the units
# of the inputs and of a Gaussian response. Tables of cases, one per family.
skip_if_not_installed("glmnet")

# A response with two main effects and one product of x1, for each family;
# counts over exposures of 0.001 to 0.01, as rates per unit are.
invariance_data <- function(family, n = 300, p = 6, seed = 11) {
  set.seed(seed)
  x <- matrix(rnorm(n * p), n, dimnames = list(NULL, paste0("v", 1:p)))
  f <- 0.8 * x[, 1] - 0.6 * x[, 2] + 0.6 * x[, 1] * x[, 3]
  offset <- switch(family, gaussian = rnorm(n, sd = 0.5), binomial = rnorm(n, 1, 0.5),
                   poisson = log(runif(n, 0.001, 0.01)))
  y <- switch(family,
              gaussian = f + offset + rnorm(n),
              binomial = rbinom(n, 1, plogis(2 * f + offset)),
              poisson = rpois(n, 1000 * exp(1 + f + offset)))
  list(x = x, y = y, offset = offset, foldid = rep_len(1:5, n))
}

kept_terms <- function(fit) {
  b <- coef(fit)[-1, 1]
  names(b)[b != 0]
}

test_that("shifting the offset by a constant moves only the intercept", {
  skip_if(in_process(), "many lasso fits: too slow under valgrind")
  cases <- expand.grid(family = c("gaussian", "binomial", "poisson"), shift = c(-log(1000), 3),
                       stringsAsFactors = FALSE)
  for (k in seq_len(nrow(cases))) {
    family <- cases$family[k]
    d <- invariance_data(family)
    info <- paste(family, cases$shift[k])
    fit <- function(o) cv_interactions(d$x, d$y, family = family, offset = o, foldid = d$foldid)
    a <- fit(d$offset)
    b <- fit(d$offset + cases$shift[k])
    expect_true("v1:v3" %in% kept_terms(a), info = info)
    expect_identical(kept_terms(b), kept_terms(a), info = info)
    mu_a <- predict(a, d$x, newoffset = d$offset, type = "response")
    mu_b <- predict(b, d$x, newoffset = d$offset + cases$shift[k], type = "response")
    expect_equal(mu_b, mu_a, tolerance = 1e-6, info = info)
    expect_equal(coef(b)[1, 1], coef(a)[1, 1] - cases$shift[k], tolerance = 1e-6, info = info)
    # the refit at the chosen lambda is glm() on its terms with the offset
    terms <- kept_terms(b)
    m <- predict(b$design, d$x)[, terms, drop = FALSE]
    ref <- glm.fit(cbind(1, m), d$y, offset = d$offset + cases$shift[k],
                   family = switch(family, gaussian = gaussian(), binomial = binomial(),
                                   poisson = poisson()))
    got <- coef(b, gamma = 0)[c("(Intercept)", terms), 1]
    expect_equal(unname(got), unname(ref$coefficients), tolerance = 1e-6, info = info)
  }
})

test_that("the units of an input or of a Gaussian response change nothing but the scale", {
  skip_if(in_process(), "many lasso fits: too slow under valgrind")
  for (family in c("gaussian", "binomial", "poisson")) {
    d <- invariance_data(family)
    a <- cv_interactions(d$x, d$y, family = family, offset = d$offset, foldid = d$foldid)
    eta <- predict(a, d$x, newoffset = d$offset)
    for (k in c(-8, -4, 4, 8)) {
      # each power on another input: a main effect, a product's factor, noise
      col <- c(1, 3, 2, 5)[match(k, c(-8, -4, 4, 8))]
      xs <- d$x
      xs[, col] <- xs[, col] * 10^k
      b <- cv_interactions(xs, d$y, family = family, offset = d$offset, foldid = d$foldid)
      info <- paste(family, "input", col, "times 10 ^", k)
      expect_identical(kept_terms(b), kept_terms(a), info = info)
      expect_equal(predict(b, xs, newoffset = d$offset), eta, tolerance = 1e-6, info = info)
    }
  }
  d <- invariance_data("gaussian")
  a <- cv_interactions(d$x, d$y, foldid = d$foldid)
  for (k in c(-40, -20, -8, 8, 20, 40)) {
    b <- cv_interactions(d$x, d$y * 10^k, foldid = d$foldid)
    info <- paste("y times 10 ^", k)
    expect_identical(kept_terms(b), kept_terms(a), info = info)
    expect_equal(b$lambda / 10^k, a$lambda, tolerance = 1e-9, info = info)
    expect_equal(predict(b, d$x) / 10^k, predict(a, d$x), tolerance = 1e-6, info = info)
  }
})
