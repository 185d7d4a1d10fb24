# Runs the core cases with gctorture(TRUE) switched on around each native
# call: every allocation then collects garbage, so an object used without
# protection is freed under the routine's feet and shows as a wrong result
# or a crash. Each result is compared with the same call made without
# torture. Ends with "N passed, N failed"; exit status 1 on any failure.
suppressMessages(library(tessary))

native <- function(name, ...) .Call(name, ..., PACKAGE = "tessary")
tortured <- function(name, ...) {
  args <- list(...)
  gctorture(TRUE)
  on.exit(gctorture(FALSE))
  tryCatch(do.call(.Call, c(list(name), args, PACKAGE = "tessary")),
           error = function(e) structure(conditionMessage(e), class = "native_error"))
}
plain <- function(name, ...) {
  tryCatch(native(name, ...),
           error = function(e) structure(conditionMessage(e), class = "native_error"))
}

named <- function(m, names) { colnames(m) <- names; m }
abc <- cbind(a = c(0, 1, 1), b = c(1, 2, 3), c = c(2, 0, 5))
mixed <- cbind(a = c(1, NA, 1, 1), b = c(NaN, 2, -0, Inf), c = c(3, 3, 3, 3),
               d = c(0, 1, 0, 1), e = c(-Inf, 1e300, 2, 0))
rownames(mixed) <- paste0("r", 1:4)
e_utf8 <- rawToChar(as.raw(c(0xc3, 0xa9)))
Encoding(e_utf8) <- "UTF-8"
name_sets <- list(c("a", "b", "c"), c("", "b", "c"), c("50%", "x", "y"),
                  c("%s", "a b", "a"), c(strrep("L", 300), "m", strrep("n", 260)),
                  c(e_utf8, "b", NA))
counts <- function(cls) list(sum(cls == 2L), length(cls) - sum(cls == 2L))

cases <- list()
add <- function(label, name, ...) cases[[length(cases) + 1]] <<- list(label, name, list(...))
for (m in list(abc, mixed, abc[0, ], abc[, 0], abc[1, , drop = FALSE],
               array(c(1, 2, 1, 5, 5, 5), c(3, 1, 2))))
  add("classes", "checkColsBinary", m)
designs <- c(list(abc, mixed, abc[0, ], matrix(0, 3, 0)),
             lapply(name_sets, function(nm) named(abc, nm)))
for (x in designs) for (cls in unique(list(plain("checkColsBinary", x),
                                           rep(3L, ncol(x)), rep(2L, ncol(x))))) {
  k <- counts(cls)
  x2 <- native("expandToOrder2", x, cls, k[[1]], k[[2]])
  add("order2", "expandToOrder2", x, cls, k[[1]], k[[2]])
  add("order3", "expandToOrder3", x, x2, cls, k[[1]], k[[2]])
  add("order2 threads", "expandToOrder2Threads", x, cls, k[[1]], k[[2]], 2L)
  add("order3 threads", "expandToOrder3Threads", x, x2, cls, k[[1]], k[[2]], 2L, NULL)
  t3 <- native("designTerms", cls, 3L, FALSE, FALSE, NULL, NULL, NULL)
  three <- !is.na(t3[[3]])
  if (!is.null(colnames(x)) && any(three))
    add("order3 given names", "expandToOrder3Threads", x, x2, cls, k[[1]], k[[2]], 2L,
        native("lazyTermNames", tessary:::enc_names(colnames(x)), t3[[1]][three], t3[[2]][three],
               t3[[3]][three]))
}
add("term count", "termCount", c(2L, 3L, 3L), 3L)
# the term kernels and design helpers, dense and sparse
suppressMessages(library(Matrix))
ti <- c(1L, 3L, 1L, 2L, 1L, 3L); tj <- c(NA, NA, 2L, 2L, 2L, 3L); tk <- c(NA, NA, NA, NA, 3L, 3L)
for (x in list(abc, mixed[, 1:3], named(abc, name_sets[[6]]))) {
  nm <- colnames(x)
  add("terms", "expandTerms", x, ti, tj, tk, c("a", "b", "c", "d", "e", "f"), NULL, 2L, TRUE)
  add("terms rows", "expandTerms", x, ti, tj, tk, NULL, paste0("r", seq_len(nrow(x))), 1L, FALSE)
  add("terms list", "expandTermsList", x, ti, tj, tk, 2L)
  add("matrix columns", "matrixColumns", x)
  add("block sums", "blockSums", x, c(1, 3, 2, 4)[seq_len(nrow(x))], ti, tj, tk, c(0.5, 1, 2), 2L,
      NULL, 0L, NULL)
  add("block sums of a fold's rows", "blockSums", x, c(1, 3, 2, 4)[seq_len(nrow(x))], ti, tj, tk,
      c(0.5, 1, 2), 2L, rep_len(1:2, nrow(x)), 2L, NULL)
  add("weighted block sums", "blockSums", x, c(1, 3, 2, 4)[seq_len(nrow(x))], ti, tj, tk,
      c(0.5, 1, 2), 2L, rep_len(1:2, nrow(x)), 2L, seq_len(nrow(x)) / 2)
  add("column summary", "columnSummary", x)
  folds <- rep_len(1:2, nrow(x))
  add("fold summaries", "foldSummaries", x, folds, 2L)
  add("centred columns", "centerColumns", x, c(1L, 3L), c(0.5, -2))
  add("fold moments add", "foldMomentsAdd", native("foldMomentsNew", ncol(x), 2L), x, folds, 2L,
      NULL)
  add("weighted fold moments add", "foldMomentsAdd", native("foldMomentsNew", ncol(x), 2L), x,
      folds, 2L, seq_len(nrow(x)) / 2)
  add("merged moments", "mergeMoments", list(n = 3, mean = c(1, 2), M = c(1, 0.5, 2)),
      list(n = 2, mean = c(0, 1), M = c(2, 1, 3)))
  add("fold moments get", "foldMomentsGet", {
    acc <- native("foldMomentsNew", ncol(x), 2L)
    native("foldMomentsAdd", acc, x, folds, 1L, NULL)
    acc
  })
  add("other values", "otherValues", x, c(1L, 3L), matrix(c(0, 1, 2, NA), 2))
  add("sparse other values", "otherValues", as(x, "CsparseMatrix"), c(1L, 3L),
      matrix(c(0, 1, 2, NA), 2))
  add("sparse terms", "expandSparseTerms", as(x, "CsparseMatrix"), ti, tj, tk, nm[c(1, 3, 1, 2, 1, 3)], 2L)
  add("constant terms", "constantTerms", x, ti, tj, tk, 2L)
  add("sparse constant terms", "constantSparseTerms", as(x, "CsparseMatrix"), ti, tj, tk, 2L)
  add("term names", "termNames", enc2native(ifelse(is.na(nm), "NA", nm)), ti, tj, tk)
  add("sparse order2", "expandSparseOrder2", as(x, "CsparseMatrix"), c(3L, 3L, 3L), 0L, 3L, 1L, NULL)
  add("sparse order2 given names", "expandSparseOrder2", as(x, "CsparseMatrix"), c(3L, 3L, 3L),
      0L, 3L, 1L, native("lazyTermNames", if (is.null(nm)) character() else tessary:::enc_names(nm),
                         c(1L, 1L, 1L, 2L, 2L, 3L),
                         c(1L, 2L, 3L, 2L, 3L, 3L), rep(NA_integer_, 6)))
  sx2 <- .Call("expandSparseOrder2", as(x, "CsparseMatrix"), c(3L, 3L, 3L), 0L, 3L, 1L, NULL,
               PACKAGE = "tessary")
  add("sparse order3", "expandSparseOrder3", as(x, "CsparseMatrix"), sx2, c(3L, 3L, 3L), 0L, 3L,
      2L, NULL)
  add("sparse full", "expandSparseFull", as(x, "CsparseMatrix"), c(3L, 2L, 3L), 1L, 2L, 3L, TRUE, 2L)
}
add("design terms", "designTerms", c(2L, 3L, 3L, 1L), 3L, TRUE, FALSE, NULL, NULL, NULL)
# screening, with masks, ties and a constant column
sx <- cbind(a = c(1, 0, 1, 0, 1), b = c(2, 5, 3, 1, 4), c = 3, d = c(1, 2, 1, 7, 1))
sy <- c(1, 4, 2, 3, 5)
for (center in c(FALSE, TRUE)) for (entry in c("screenTerms", "screenSparseTerms")) {
  m <- if (entry == "screenTerms") sx else as(sx, "CsparseMatrix")
  # dense screening also takes which arithmetic: both kernels, by center
  screen <- function(label, ...)
    do.call(add, c(list(label, entry, ...), if (entry == "screenTerms") list(center)))
  screen("screen", m, sy, c(2L, 3L, 1L, 3L), 3L, FALSE, NULL, NULL, NULL, FALSE, 5, 2L, center)
  screen("screen masks", m, sy, c(2L, 3L, 1L, 3L), 2L, TRUE,
         c(TRUE, TRUE, FALSE, TRUE), c(FALSE, TRUE, FALSE, FALSE), c(1L, 1L, 0L, 1L), TRUE, Inf,
         1L, center)
  screen("error: screen", m, rep(1, 5), c(2L, 3L, 1L, 3L), 2L, FALSE, NULL, NULL, NULL, FALSE, 5,
         1L, center)
}
# a fit's screenings at once: all rows and two folds, with masks and groups
fx <- rbind(sx, sx + 0.5)
fy <- cbind(c(sy, rev(sy)), c(0, 0, 0, 0, 0, sy), c(sy, 0, 0, 0, 0, 0))
task <- function(resp, ...) c(list(resp = resp, classes = c(2L, 3L, 1L, 3L), use = NULL, with = NULL,
                                   groups = NULL, interactionOnly = FALSE, dropConstant = FALSE,
                                   keep = 5), list(...))
ftasks <- list(task(1L), task(2L, keep = Inf, use = c(TRUE, TRUE, FALSE, TRUE),
                                with = c(FALSE, TRUE, FALSE, FALSE)),
               task(3L, groups = c(1L, 1L, 0L, 0L), dropConstant = TRUE))
for (th in c(1L, 2L))
  add("screen folds", "screenFolds", fx, c(5L, 5L), fy, 0:2, ftasks, th, FALSE)
add("error: screen folds", "screenFolds", fx, c(5L, 5L), cbind(1, fy[, 2]), c(0L, 1L), ftasks[1],
    1L, FALSE)
add("design terms", "designTerms", c(2L, 3L, 3L, 1L), 3L, FALSE, TRUE, c(TRUE, TRUE, FALSE, TRUE), c(TRUE, FALSE, FALSE, FALSE),
    c(1L, 0L, 1L, 1L))
# the folds' lasso paths and relaxed refits, for each family
lx <- cbind(a = c(1, 0, 1, 0, 1, 1, 0), b = c(2, 5, 3, 1, 4, 2, 6), c = 3, d = c(1, 2, 1, 7, 1, 3, 2))
ly <- list(c(1, 4, 2, 3, 5, 2, 6), c(1, 0, 1, 0, 1, 1, 0), c(0, 2, 1, 3, 0, 1, 4))
lw <- c(1, 2, 1, 1, 0.5, 1, 1)
for (f in 0:2) {
  lam <- c(0.5, 0.2, 0.05, 0.01)
  add("lasso path", "lassoPath", lx, ly[[f + 1]], lw, NULL, c(1, 0, 1, 2), f, 1, TRUE, lam, 3L,
      1e-7, 100000L, NULL, 0, 100L, 1e-4, 1L)
  add("lasso path, offset", "lassoPath", lx, ly[[f + 1]], lw, seq(-0.3, 0.3, length.out = 7),
      c(1, 1, 1, 1), f, 0.5, FALSE, lam, 10L, 1e-7, 100000L, NULL, 0, 100L, 1e-4, 2L)
  add("lasso path, started", "lassoPath", lx, ly[[f + 1]], lw, NULL, c(1, 1, 1, 1), f, 1, TRUE,
      lam[3:4], 10L, 1e-7, 100000L, c(0.2, 0, 0, -0.1), 0.3, 100L, 1e-4, 1L)
  add("lasso path, own lambdas", "lassoPath", lx, ly[[f + 1]], lw, NULL, c(0, 1, 1, 1), f, 1,
      TRUE, NULL, 3L, 1e-7, 100000L, NULL, 0, 20L, 1e-2, 2L)
  B <- matrix(c(0, 0, 0, 0, 0.1, 0, 0, 0, 0.2, 0.1, 0, 0.05), 4)
  add("relaxed refits", "relaxPath", lx, ly[[f + 1]], lw, NULL, f, B, c(0.1, 0.2, 0.3), 3L, 2L)
}
add("error: lasso path", "lassoPath", lx, ly[[1]], lw, NULL, rep(1, 4), 0L, 1, TRUE, c(0.1, 0.2),
    3L, 1e-7, 100000L, NULL, 0, 100L, 1e-4, 1L)
add("error: lasso path's own lambdas", "lassoPath", lx, ly[[1]], lw, NULL, rep(1, 4), 0L, 1, TRUE,
    NULL, 3L, 1e-7, 100000L, NULL, 0, 100L, 2, 1L)
add("error: relaxed refits", "relaxPath", lx, ly[[1]], lw, NULL, 0L, matrix(0, 3, 2), c(0, 0), 3L, 1L)
add("error: terms", "expandTerms", abc, c(1L, 4L), c(NA, NA), c(NA, NA), NULL, NULL, 1L, TRUE)
add("error: terms", "expandSparseTerms", as(abc, "CsparseMatrix"), 1L, NA_integer_, 2L, NULL, 1L)
cls <- c(2L, 3L, 3L)
x2 <- native("expandToOrder2", abc, cls, 1L, 2L)
add("error: split", "expandToOrder2", abc, cls, 1L, 1L)
add("error: split", "expandToOrder3", abc, x2, cls, 2L, 2L)
add("error: x type", "expandToOrder2", 1:3, cls, 1L, 2L)
add("error: x type", "checkColsBinary", "a")
add("error: no names", "expandToOrder2", unname(abc), cls, 1L, 2L)
add("error: classes", "expandToOrder2", abc, c(2L, 2L, 3L), 1L, 2L)
add("error: classes", "expandToOrder3", abc, x2, 2L, 1L, 2L)
add("error: count", "expandToOrder2", abc, cls, NA_integer_, 2L)
add("error: x2", "expandToOrder3", abc, x2[, -1], cls, 1L, 2L)
add("error: threads", "expandToOrder2Threads", abc, cls, 1L, 2L, 0L)
add("error: too wide", "expandToOrder2",
    matrix(0, 0, 65536, dimnames = list(NULL, rep("v", 65536))), rep(3L, 65536), 0L, 65536L)

passed <- failed <- 0L
for (case in cases) {
  want <- do.call(plain, c(list(case[[2]]), case[[3]]))
  got <- do.call(tortured, c(list(case[[2]]), case[[3]]))
  if (identical(got, want)) {
    passed <- passed + 1L
  } else {
    failed <- failed + 1L
    cat("FAILED under gctorture:", case[[1]], "(", case[[2]], ")\n")
  }
}
# Lazy term names: made, read one by one, materialised and modified, all
# under torture, against the eager names.
lazy_nm <- c("a", e_utf8, strrep("L", 300), "d")
li <- c(1L, 2L, 1L, 1L, 2L, 3L, 1L); lj <- c(NA, NA, 1L, 2L, 3L, 4L, 2L); lk <- c(NA, NA, NA, NA, NA, 4L, 3L)
want <- native("termNames", lazy_nm, li, lj, lk)
got <- local({
  gctorture(TRUE)
  on.exit(gctorture(FALSE))
  v <- .Call("lazyTermNames", lazy_nm, li, lj, lk, PACKAGE = "tessary")
  one <- v[c(4, 6)]
  w <- .Call("lazyTermNames", lazy_nm, li, lj, lk, PACKAGE = "tessary")
  all <- paste(w)                      # every element, through the data pointer
  u <- .Call("lazyTermNames", lazy_nm, li, lj, lk, PACKAGE = "tessary")
  u[3] <- "z"
  list(one, all, u[1:7])
})
ok <- identical(got, list(want[c(4, 6)], want, replace(want, 3, "z")))
if (ok) passed <- passed + 1L else {
  failed <- failed + 1L
  cat("FAILED under gctorture: lazy term names\n")
}
# The file writer: a file made, a block's rows written and synced, under
# torture, against the same calls without it.
file_rows <- function(torture) {
  f <- tempfile("torture-file")
  on.exit(unlink(f))
  if (torture) {
    gctorture(TRUE)
    on.exit(gctorture(FALSE), add = TRUE)
  }
  id <- .Call("createFile", f, 6 * 6 * 8, PACKAGE = "tessary")
  .Call("expandTermsToFile", mixed[, 1:3], ti, tj, tk, f, id, 6, 1, 2L, PACKAGE = "tessary")
  bad <- tryCatch(.Call("expandTermsToFile", abc, ti, tj, tk, f, id + c(0, 1), 6, 0, 1L,
                        PACKAGE = "tessary"), error = conditionMessage)
  .Call("syncFile", f, PACKAGE = "tessary")
  gctorture(FALSE)
  list(readBin(f, "double", n = 37), sub(f, "F", bad, fixed = TRUE))
}
if (identical(file_rows(TRUE), file_rows(FALSE))) passed <- passed + 1L else {
  failed <- failed + 1L
  cat("FAILED under gctorture: file writer\n")
}
cat(sprintf("gctorture: %d native calls, the lazy names and the file writer\n", length(cases)))
cat(sprintf("%d passed, %d failed\n", passed, failed))
quit(status = if (failed > 0) 1L else 0L)
