# Interaction models on real data sets shipped in R packages that the
# defaults were not tuned on, ten random 70/30 splits each, every method
# with its defaults (bench/methods.R), beside a random forest (ranger) for
# context. Columns as shipped (factors, ordered factors); a column that
# leaks the response or names the row is left out, and rows with a
# missing value are dropped, as each set's entry says.
#
#   Rscript bench/real.R [splits] [workers]
#
# Each split's rows are kept in bench/real-cache/ (TESSARY_BENCH_RERUN=
# "tessary" fits those methods again, keeping the others'); the results are
# bench/real.csv and bench/real.md.

here <- if (dir.exists("bench")) "bench" else "."
limit <- as.numeric(Sys.getenv("TESSARY_BENCH_LIMIT", "600"))
rerun <- strsplit(Sys.getenv("TESSARY_BENCH_RERUN"), ",")[[1]]
extra_args <- list(threads = 1L)
source(file.path(here, "methods.R"))
script_args(splits = 10, workers = bench_workers())

pkg_data <- function(name, package) {
  e <- new.env()
  utils::data(list = name, package = package, envir = e)
  e[[name]]
}
# a data set: its columns, the response's name, the family
as_set <- function(d, y, family, drop = character(), yfun = identity) {
  d <- d[setdiff(names(d), drop)]
  d <- d[stats::complete.cases(d), ]
  chr <- vapply(d, is.character, NA)
  d[chr] <- lapply(d[chr], factor)
  list(x = d[setdiff(names(d), y)], y = yfun(d[[y]]), family = family)
}
yes <- function(level) function(v) as.numeric(v == level)
real_sets <- list(
  Carseats = function() as_set(pkg_data("Carseats", "ISLR"), "Sales", "gaussian"),
  Hitters = function() as_set(pkg_data("Hitters", "ISLR"), "Salary", "gaussian", yfun = log),
  Auto = function() as_set(pkg_data("Auto", "ISLR"), "mpg", "gaussian", drop = "name"),
  College = function() as_set(pkg_data("College", "ISLR"), "Grad.Rate", "gaussian"),
  Wage = function() as_set(pkg_data("Wage", "ISLR"), "logwage", "gaussian", drop = c("wage", "region")),
  prostate = function() as_set(pkg_data("prostate", "faraway"), "lpsa", "gaussian"),
  fat = function() as_set(pkg_data("fat", "faraway"), "brozek", "gaussian", drop = c("siri", "density", "free")),
  concrete = function() as_set(pkg_data("concrete", "modeldata"), "compressive_strength", "gaussian"),
  ames = function() as_set(pkg_data("ames", "modeldata"), "Sale_Price", "gaussian", yfun = log10),
  OJ = function() as_set(pkg_data("OJ", "ISLR"), "Purchase", "binomial", drop = "STORE", yfun = yes("MM")),
  Smarket = function() as_set(pkg_data("Smarket", "ISLR"), "Direction", "binomial", drop = c("Today", "Year"),
                              yfun = yes("Up")),
  attrition = function() as_set(pkg_data("attrition", "modeldata"), "Attrition", "binomial", yfun = yes("Yes")),
  BreastCancer = function() as_set(pkg_data("BreastCancer", "mlbench"), "Class", "binomial", drop = "Id",
                                   yfun = yes("malignant")),
  Sonar = function() as_set(pkg_data("Sonar", "mlbench"), "Class", "binomial", yfun = yes("M")),
  Ionosphere = function() as_set(pkg_data("Ionosphere", "mlbench"), "Class", "binomial", drop = "V2",
                                 yfun = yes("good")),
  solder = function() as_set(pkg_data("solder", "faraway"), "skips", "poisson"),
  quine = function() as_set(MASS::quine, "Days", "poisson")
)

real_split <- function(name, split) {
  r <- real_sets[[name]]()
  set.seed(200 + split)
  n <- NROW(r$x)
  tr <- sort(sample(n, round(0.7 * n)))
  x <- r$x
  # factor levels as the training rows have them; test rows of a level the
  # training rows lack are dropped (no method can code them)
  fac <- vapply(x, is.factor, NA)
  te <- setdiff(seq_len(n), tr)
  for (j in which(fac)) {
    seen <- unique(as.character(x[tr, j]))
    te <- te[as.character(x[te, j]) %in% seen]
    x[[j]] <- factor(as.character(x[[j]]), levels = levels(x[[j]])[levels(x[[j]]) %in% seen],
                     ordered = is.ordered(x[[j]]))
  }
  list(x = x[tr, , drop = FALSE], y = r$y[tr], xt = x[te, , drop = FALSE], yt = r$y[te],
       family = r$family, truth = character())
}

m_ranger <- function(d) {
  df <- data.frame(d$x, .y = if (d$family == "binomial") factor(d$y) else d$y, check.names = TRUE)
  g <- ranger::ranger(.y ~ ., df, probability = d$family == "binomial", num.threads = 1, seed = 1)
  nd <- data.frame(d$xt, check.names = TRUE)
  p <- predict(g, nd)$predictions
  list(pred = if (d$family == "binomial") p[, "1"] else p, inter = character())
}
all_methods <- c(methods[c("tessary", "main", "allpairs", "RAMP", "glinternet", "hierNet")],
                 list(ranger = m_ranger))
runs_real <- function(d, m) {
  p <- ncol(numeric_rows(d)$x)
  switch(m,
         hierNet = d$family == "gaussian" && p <= 30,
         glinternet = , RAMP = d$family != "poisson" && p <= 300,
         allpairs = p <= 150,
         ranger = requireNamespace("ranger", quietly = TRUE),
         TRUE)
}

cache_dir <- file.path(here, "real-cache")
dir.create(cache_dir, showWarnings = FALSE)
one_split <- function(job) {
  cache <- file.path(cache_dir, sprintf("%s-%d.rds", job$name, job$split))
  old <- if (file.exists(cache)) readRDS(cache)
  todo <- if (is.null(old)) names(all_methods) else intersect(rerun, names(all_methods))
  if (!length(todo)) return(old)
  d <- real_split(job$name, job$split)
  out <- if (!is.null(old)) old[!old$method %in% todo, ]
  for (m in todo) {
    if (!runs_real(d, m)) next
    run <- timed_run(all_methods[[m]], d, limit)
    r <- run$result
    secs <- run$seconds
    if (inherits(r, "error")) {
      message(job$name, " ", job$split, " ", m, ": ", conditionMessage(r))
      next
    }
    out <- rbind(out, data.frame(set = job$name, split = job$split, family = d$family, n = nrow(d$x),
                                 method = m, loss = loss(r$pred, d$yt, d$family),
                                 n_inter = length(unique(r$inter)), seconds = secs))
  }
  saveRDS(out, cache)
  out
}
jobs <- unlist(lapply(names(real_sets), function(nm) lapply(seq_len(splits), function(s) list(name = nm, split = s))),
               recursive = FALSE)
# the large sets first, so that the workers finish together
jobs <- jobs[order(-match(vapply(jobs, `[[`, "", "name"), c("ames", "Wage", "attrition")), na.last = TRUE)]
invisible(parallel::mclapply(jobs, one_split, mc.cores = workers, mc.preschedule = FALSE))
res <- do.call(rbind, lapply(list.files(cache_dir, "[.]rds$", full.names = TRUE), readRDS))
res <- res[res$set %in% names(real_sets), ]
write.csv(res, file.path(here, "real.csv"), row.names = FALSE)

# per set: each method's mean test loss over the splits, as a ratio to
# the best interaction peer and to the main-effects lasso, split by split
ratio <- function(r, to) {
  a <- r$loss[r$method == "tessary"]
  b <- r$loss[r$method %in% to]
  if (!length(a) || !length(b)) NA else a / min(b)
}
per <- do.call(rbind, lapply(split(res, list(res$set, res$split), drop = TRUE), function(r)
  data.frame(set = r$set[1], split = r$split[1], family = r$family[1], n = r$n[1],
             peer = ratio(r, c("allpairs", "RAMP", "glinternet", "hierNet")),
             main = ratio(r, "main"), forest = ratio(r, "ranger"))))
tab <- aggregate(loss ~ set + method, res, mean)
wide <- reshape(tab, idvar = "set", timevar = "method", direction = "wide")
names(wide) <- sub("^loss[.]", "", names(wide))
agg <- aggregate(cbind(peer, main, forest) ~ set, per, function(v) mean(v, na.rm = TRUE), na.action = na.pass)
# per set, the ratios and the training rows, for the vignette (bench/extdata.R)
per_set <- merge(unique(res[c("set", "family")]),
                 stats::aggregate(n ~ set, per, function(v) round(mean(v))), by = "set")
per_set <- merge(per_set, agg, by = "set")
per_set$peer[is.nan(per_set$peer)] <- NA
utils::write.csv(per_set[order(per_set$family, tolower(per_set$set)), ],
                 file.path(here, "real-per-set.csv"), row.names = FALSE)
names(agg)[-1] <- paste0("r_", names(agg)[-1])
wide <- merge(merge(unique(res[c("set", "family")]), wide, by = "set"), agg, by = "set")
wide <- wide[order(wide$family, tolower(wide$set)), ]
cols <- c("set", "family", "tessary", "main", "allpairs", "RAMP", "glinternet", "hierNet", "ranger",
          "r_peer", "r_main", "r_forest")
for (c in setdiff(cols, names(wide))) wide[[c]] <- NA
cell <- function(v) ifelse(is.na(v), "", if (is.numeric(v)) formatC(v, digits = 4, format = "g") else v)
body <- vapply(seq_len(nrow(wide)), function(r)
  paste0("| ", paste(vapply(cols, function(c) cell(wide[[c]][r]), ""), collapse = " | "), " |"), "")
lines <- c(sprintf("%d data sets, %d splits each: mean test loss (MSE, or deviance per row), and tessary's mean ratio, split by split, to the best interaction peer (the lasso on all pairs, RAMP, glinternet, hierNet), to the main-effects lasso and to the random forest.",
                   length(unique(res$set)), splits), "",
           "| set | family | tessary | main lasso | all pairs | RAMP | glinternet | hierNet | forest | tessary / best peer | tessary / main lasso | tessary / forest |",
           paste0("|", strrep("---|", 12)), body, "",
           sprintf("Sets where tessary is at most 1.02 x the best peer: %d of %d; at most 1.01 x the main-effects lasso: %d of %d; better than the forest: %d of %d.",
                   sum(agg$r_peer <= 1.02, na.rm = TRUE), sum(!is.na(agg$r_peer)),
                   sum(agg$r_main <= 1.01, na.rm = TRUE), sum(!is.na(agg$r_main)),
                   sum(agg$r_forest < 1, na.rm = TRUE), sum(!is.na(agg$r_forest))))
writeLines(lines, file.path(here, "real.md"))
cat(lines, sep = "\n")
