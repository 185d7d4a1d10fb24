# How much the model moves with the draw of the folds alone: each setting
# of bench/sampled.R fitted with its defaults under `draws` fold draws (the
# same rows, only the seed of the folds changed), and per setting the
# share of draw pairs whose models differ in their terms, the mean Jaccard
# similarity of the models' terms and of their interactions, and the
# spread of the test error (the largest over the smallest), and where one
# draw keeps no interaction, the most false interactions another kept.
#
#   Rscript bench/stability.R [draws] [workers]
#
# Results: bench/stability.csv (a row per setting) and bench/stability.md.

here <- if (dir.exists("bench")) "bench" else "."
extra_args <- list(threads = 1L)
source(file.path(here, "methods.R"))
script_args(draws = 5, workers = bench_workers())
source(file.path(here, "settings.R"))

jaccard <- function(a, b) if (!length(union(a, b))) 1 else length(intersect(a, b)) / length(union(a, b))

one <- function(k) {
  s <- draw_setting(k)
  d <- simulate_setting(s)
  if (s$family == "binomial" && (sum(d$y) < 15 || sum(1 - d$y) < 15)) return(NULL)
  fits <- lapply(seq_len(draws), function(r) {
    set.seed(70000 + 100 * k + r)
    f <- suppressWarnings(cv_interactions(d$x, d$y, family = d$family, threads = 1))
    b <- coef(f)[-1, 1]
    on <- names(b)[b != 0]
    tt <- f$design$terms
    pairs <- which(b[names(f$design)] != 0 & !is.na(tt$j))
    found <- unique(pair_key(tt$i[pairs], tt$j[pairs]))
    list(terms = on, inter = on[grepl(":", on, fixed = TRUE)],
         false = sum(!found %in% c(d$truth, d$squares)),
         loss = loss(as.vector(predict(f, d$xt, type = "response")), d$yt, d$family))
  })
  pairs <- utils::combn(draws, 2)
  same <- apply(pairs, 2, function(p) setequal(fits[[p[1]]]$terms, fits[[p[2]]]$terms))
  jt <- apply(pairs, 2, function(p) jaccard(fits[[p[1]]]$terms, fits[[p[2]]]$terms))
  ji <- apply(pairs, 2, function(p) jaccard(fits[[p[1]]]$inter, fits[[p[2]]]$inter))
  ninter <- vapply(fits, function(f) length(f$inter), 1)
  nfalse <- vapply(fits, `[[`, 1, "false")
  losses <- vapply(fits, `[[`, 1, "loss")
  data.frame(k = k, family = s$family, n = s$n, p = s$p, rho = s$rho, inters = s$inters,
             differ = mean(!same), jaccard_terms = mean(jt), jaccard_inter = mean(ji),
             inter_min = min(ninter), inter_max = max(ninter),
             false_where_none = if (any(ninter == 0)) max(nfalse) else NA_real_,
             loss_spread = max(losses) / min(losses))
}
res <- do.call(rbind, parallel::mclapply(1:200, function(k) tryCatch(one(k), error = function(e) NULL),
                                         mc.cores = workers, mc.preschedule = FALSE))
utils::write.csv(res, file.path(here, "stability.csv"), row.names = FALSE)
q <- function(v) paste(formatC(stats::quantile(v, c(0.1, 0.5, 0.9)), format = "f", digits = 3), collapse = " / ")
lines <- c(sprintf("%d settings, %d fold draws each (defaults).", nrow(res), draws), "",
           "| measure | all | Gaussian | binomial | Poisson |", "|---|---|---|---|---|")
row <- function(label, f) {
  by <- c(list(res), split(res, res$family)[c("gaussian", "binomial", "poisson")])
  paste0("| ", label, " | ", paste(vapply(by, f, ""), collapse = " | "), " |")
}
lines <- c(lines,
  row("share of settings where some draws differ in their terms", function(r) sprintf("%.2f", mean(r$differ > 0))),
  row("share of draw pairs that differ, mean", function(r) sprintf("%.2f", mean(r$differ))),
  row("Jaccard similarity of the terms, 10% / median / 90%", function(r) q(r$jaccard_terms)),
  row("Jaccard similarity of the interactions, 10% / median / 90%", function(r) q(r$jaccard_inter)),
  row("settings where one draw keeps no interaction and another 5 or more", function(r)
    sprintf("%d", sum(r$inter_min == 0 & r$inter_max >= 5))),
  row("settings where one draw keeps no interaction and another more than two false ones", function(r)
    sprintf("%d", sum(r$false_where_none > 2, na.rm = TRUE))),
  row("test error, largest over smallest draw, 10% / median / 90%", function(r) q(r$loss_spread)))
writeLines(lines, file.path(here, "stability.md"))
cat(lines, sep = "\n")
