# The methods the model benchmarks compare (bench/models.R on fixed
# settings and real data, bench/sampled.R on settings drawn at random),
# each with its defaults: tessary, the lasso on main effects and on all
# pairwise products, RAMP, glinternet and hierNet, and the oracle. Each
# takes a data set d (x, y, xt, yt, family; truth, main and pairs for a
# simulation) and gives the test predictions (means or probabilities) and
# the interactions it selected, as "i:j" of column numbers. m_tessary()
# reads the arguments `extra_args` of the script that sources this file.

suppressPackageStartupMessages({
  library(tessary)
  library(glmnet)
})

# A script's positional arguments, each set in the script's environment
# by its name, numeric, its default where not given:
# script_args(splits = 10, workers = bench_workers()).
script_args <- function(...) {
  defaults <- list(...)
  given <- commandArgs(trailingOnly = TRUE)
  for (k in seq_along(defaults))
    assign(names(defaults)[k], if (k <= length(given)) as.numeric(given[k]) else defaults[[k]],
           envir = parent.frame())
}

# One method on one data set within `limit` seconds: its result (or the
# error that stopped it) and the seconds it took.
timed_run <- function(method, d, limit) {
  t0 <- proc.time()[["elapsed"]]
  setTimeLimit(elapsed = limit, transient = TRUE)
  r <- tryCatch(suppressWarnings(method(d)), error = function(e) e)
  setTimeLimit(elapsed = Inf)
  list(result = r, seconds = proc.time()[["elapsed"]] - t0)
}

# Workers of a benchmark on one machine: all its cores but one.
bench_workers <- function() max(1L, parallel::detectCores() - 1L)

# the peers take numbers: factors coded as model.matrix() codes them, on
# the training rows' levels
numeric_rows <- function(d) {
  if (!is.data.frame(d$x)) return(d)
  # model.matrix() names the dummy of V1's level 2 "V12", as a numeric
  # column may already be named: names made unique
  mm <- function(x) {
    m <- stats::model.matrix(~ ., x)[, -1, drop = FALSE]
    colnames(m) <- make.unique(colnames(m))
    m
  }
  d$x <- mm(d$x)
  d$xt <- mm(d$xt)
  d
}

loss <- function(pred, y, family) {
  if (family == "gaussian") return(mean((y - pred)^2))
  if (family == "poisson") {
    mu <- pmax(pred, 1e-10)
    return(mean(2 * (ifelse(y > 0, y * log(y / mu), 0) - (y - mu))))
  }
  p <- pmin(pmax(pred, 1e-5), 1 - 1e-5)
  mean(-2 * (y * log(p) + (1 - y) * log(1 - p)))
}

pair_key <- function(i, j) sprintf("%d:%d", pmin(i, j), pmax(i, j))

# The share of selected products ("i:j", squares "i:i") that are not in
# the truth. A square the data were made with is a true term: the truth's
# pairs (and the TPR over them) leave squares out, as not every method
# fits them, and a true square found had counted as a false interaction.
false_share <- function(found, d) {
  found <- unique(found)
  if (!length(found)) 0 else mean(!found %in% c(d$truth, d$squares))
}

# --- methods: each gives test predictions (mean or probability) and the
# selected interactions as "i:j" of column numbers

m_oracle <- function(d) {
  tt <- function(x) cbind(x[, d$main], x[, d$pairs[, 1]] * x[, d$pairs[, 2]])
  fam <- switch(d$family, gaussian = gaussian(), binomial = binomial(), poisson = poisson())
  g <- glm.fit(cbind(1, tt(d$x)), d$y, family = fam)
  list(pred = fam$linkinv(cbind(1, tt(d$xt)) %*% g$coefficients), inter = d$truth)
}

m_tessary <- function(d) {
  f <- do.call(cv_interactions, c(list(d$x, d$y, family = d$family), extra_args))
  t <- f$design$terms
  at <- function(s, g) {
    b <- coef(f, s = s, gamma = g)[-1, 1]
    on <- which(b != 0 & !is.na(t$j))
    list(pred = as.vector(predict(f, d$xt, s = s, gamma = g, type = "response")),
         inter = pair_key(t$i[on], t$j[on]))
  }
  rules <- strsplit(Sys.getenv("TESSARY_BENCH_RULES"), ",")[[1]]
  if (!length(rules)) {
    s <- Sys.getenv("TESSARY_BENCH_S")
    return(at(if (nzchar(s)) s, NULL))
  }
  # "default": the fit's own choice; a number k, the rule "k standard
  # errors": the largest lambda with a blend within k standard errors of
  # the best, and its best blend
  cvm <- f$relaxed$cvm
  best <- which(cvm == min(cvm), arr.ind = TRUE)[1, ]
  out <- lapply(rules, function(k) {
    if (k == "default") return(at(NULL, NULL))
    lg <- tessary:::se_rule(cvm, f$relaxed$cvsd, best, as.numeric(k))
    at(f$lambda[lg[1]], f$gamma[lg[2]])
  })
  names(out) <- ifelse(rules == "default", "tessary default", paste0("tessary ", rules, "se"))
  structure(out, several = TRUE)
}

m_main <- function(d) {
  d <- numeric_rows(d)
  g <- cv.glmnet(d$x, d$y, family = d$family)
  list(pred = as.vector(predict(g, d$xt, s = "lambda.min", type = "response")), inter = character())
}

m_allpairs <- function(d) {
  d <- numeric_rows(d)
  e <- interaction_design(d$x)
  g <- cv.glmnet(predict(e, d$x), d$y, family = d$family)
  b <- coef(g, s = "lambda.min")[-1, 1]
  t <- e$terms
  on <- which(b != 0 & !is.na(t$j))
  list(pred = as.vector(predict(g, predict(e, d$xt), s = "lambda.min", type = "response")),
       inter = pair_key(t$i[on], t$j[on]))
}

m_ramp <- function(d, hier = "Strong") {
  d <- numeric_rows(d)
  g <- RAMP::RAMP(d$x, d$y, family = d$family, hier = hier)
  eta <- predict(g, d$xt, type = "link")
  pr <- switch(d$family, gaussian = eta, binomial = plogis(eta), poisson = exp(eta))
  # no interaction selected: interInd is NULL
  ij <- if (length(g$interInd))
    do.call(rbind, lapply(strsplit(as.character(g$interInd), "X"), function(v) as.integer(v[2:3])))
  list(pred = as.vector(pr), inter = if (is.null(ij)) character() else pair_key(ij[, 1], ij[, 2]))
}

m_glinternet <- function(d) {
  d <- numeric_rows(d)
  g <- glinternet::glinternet.cv(d$x, d$y, numLevels = rep(1, ncol(d$x)), family = d$family)
  cf <- coef(g)
  ij <- cf$interactions$contcont
  list(pred = as.vector(predict(g, d$xt, type = "response")),
       inter = if (is.null(ij) || !nrow(ij)) character() else pair_key(ij[, 1], ij[, 2]))
}

m_hiernet <- function(d) {
  d <- numeric_rows(d)
  path <- hierNet::hierNet.path(d$x, d$y, strong = TRUE, diagonal = FALSE, trace = 0)
  cv <- hierNet::hierNet.cv(path, d$x, d$y, trace = 0)
  g <- hierNet::hierNet(d$x, d$y, lam = cv$lamhat, strong = TRUE, diagonal = FALSE, trace = 0)
  th <- g$th
  on <- which(abs(th) > 1e-8 & upper.tri(th), arr.ind = TRUE)
  list(pred = as.vector(predict(g, d$xt)), inter = pair_key(on[, 1], on[, 2]))
}

methods <- list(
  tessary = m_tessary, main = m_main, allpairs = m_allpairs, RAMP = m_ramp,
  `RAMP weak` = function(d) m_ramp(d, "Weak"), glinternet = m_glinternet, hierNet = m_hiernet
)
peer_names <- setdiff(names(methods), "tessary")

