# The family of settings bench/sampled.R and bench/rules.R draw from: one
# setting from its seed (draw_setting()), and its training and test rows
# (simulate_setting()).

# One setting, drawn from seed 50000 + k.
draw_setting <- function(k) {
  set.seed(50000 + k)
  r <- function(lo, hi) exp(runif(1, log(lo), log(hi)))
  family <- sample(c("gaussian", "binomial", "poisson"), 1, prob = c(0.5, 0.3, 0.2))
  p <- round(r(10, 1000))
  n <- round(r(100, 5000))
  hier <- sample(c("strong", "weak", "pure", "mixed"), 1)
  list(k = k, family = family, n = n, p = p, hier = hier,
       corr = sample(c("ar1", "block"), 1), rho = runif(1, 0, 0.9),
       snr = r(0.3, 10), mains = sample(0:10, 1), inters = sample(0:6, 1),
       squares = sample(0:1, 1, prob = c(0.7, 0.3)),
       kinds = sample(c("gaussian", "mixed"), 1),   # mixed: binary, skewed, heavy-tailed columns
       noise = sample(c("gaussian", "t3"), 1, prob = c(0.7, 0.3)),
       rare = family == "binomial" && runif(1) < 0.3)
}

simulate_setting <- function(s, n_test = 1000) {
  set.seed(60000 + s$k)
  N <- s$n + n_test
  p <- s$p
  z <- matrix(rnorm(N * p), N)
  if (s$corr == "ar1") {
    for (j in 2:p) z[, j] <- s$rho * z[, j - 1] + sqrt(1 - s$rho^2) * z[, j]
  } else {
    # blocks of 10 columns sharing one factor
    f <- matrix(rnorm(N * ceiling(p / 10)), N)
    z <- sqrt(s$rho) * f[, (seq_len(p) - 1) %/% 10 + 1] + sqrt(1 - s$rho) * z
  }
  if (s$kinds == "mixed") {
    kind <- sample(c("gaussian", "binary", "skewed", "heavy"), p, TRUE, prob = c(0.4, 0.2, 0.2, 0.2))
    z[, kind == "binary"] <- (z[, kind == "binary"] > 0) * 1
    z[, kind == "skewed"] <- exp(z[, kind == "skewed"] / 1.5)
    z[, kind == "heavy"] <- qt(pnorm(z[, kind == "heavy"]), 3)
  }
  colnames(z) <- paste0("x", seq_len(p))
  main <- sort(sample(p, min(s$mains, p)))
  size <- function(m) sample(c(-1, 1), m, TRUE) * runif(m, 0.5, 3)
  # interactions: of the main effects (strong), of one main effect and
  # another column (weak), of other columns (pure), or each drawn
  pick_pair <- function(kind) {
    inside <- length(main) >= 2 && kind == "strong"
    one <- length(main) >= 1 && kind == "weak"
    if (inside) return(sort(sample(main, 2)))
    if (one) return(sort(c(sample(main, 1), sample(setdiff(seq_len(p), main), 1))))
    sort(sample(setdiff(seq_len(p), main), 2))
  }
  kinds <- if (s$hier == "mixed") sample(c("strong", "weak", "pure"), s$inters, TRUE)
           else rep(s$hier, s$inters)
  pairs <- if (s$inters) unique(do.call(rbind, lapply(kinds, pick_pair))) else matrix(0L, 0, 2)
  if (s$squares && length(main)) pairs <- unique(rbind(pairs, rep(main[1], 2)))
  f <- if (length(main)) drop(scale(z[, main, drop = FALSE]) %*% size(length(main))) else numeric(N)
  for (q in seq_len(nrow(pairs))) {
    v <- z[, pairs[q, 1]] * z[, pairs[q, 2]]
    f <- f + size(1) * (v - mean(v)) / sd(v)
  }
  sig <- if (sd(f) > 0) f / sd(f) else f
  y <- switch(s$family,
    gaussian = {
      e <- if (s$noise == "t3") rt(N, 3) / sqrt(3) else rnorm(N)
      sig * sqrt(s$snr) + e
    },
    binomial = rbinom(N, 1, plogis(sqrt(s$snr) * sig + if (s$rare) -2.5 else 0)),
    poisson = rpois(N, exp(0.5 + 0.5 * sqrt(s$snr) * sig / max(1, sqrt(s$snr)))))
  tr <- seq_len(s$n)
  list(x = z[tr, ], y = y[tr], xt = z[-tr, ], yt = y[-tr], family = s$family,
       truth = pair_key(pairs[, 1], pairs[, 2])[pairs[, 1] != pairs[, 2]],
       squares = pair_key(pairs[, 1], pairs[, 2])[pairs[, 1] == pairs[, 2]], main = main,
       pairs = pairs)
}

# Draw `r` of bench/pure_noise.R: 1,000 rows of 100 columns correlated at
# 0.3 (one factor shared by all) and a response of pure noise of `family`.
pure_noise_data <- function(r, family) {
  set.seed(90000 + r)
  n <- 1000
  p <- 100
  z <- matrix(rnorm(n * p), n)
  x <- sqrt(0.3) * rnorm(n) + sqrt(0.7) * z
  colnames(x) <- paste0("x", seq_len(p))
  y <- switch(family, gaussian = rnorm(n), binomial = rbinom(n, 1, 0.5), poisson = rpois(n, 2))
  list(x = x, y = y)
}
