# Throws random argument combinations at the host entry points, in a child R
# process so that a crash is reported instead of ending the run. Each call
# must raise an R error or return what the plain-R reference gives.
#
#   Rscript tools/fuzz.R [--seed=S] [--cases=N] [--case=I]
#
# The seed is printed; --case=I replays case I of that seed in this process
# and prints its arguments. Ends with "N passed, N failed".
suppressMessages(library(tessary))
args <- commandArgs(trailingOnly = TRUE)
opt <- function(name, default) {
  v <- sub(paste0("^--", name, "="), "", grep(paste0("^--", name, "="), args, value = TRUE))
  if (length(v)) as.numeric(v) else default
}
seed <- opt("seed", as.numeric(Sys.getenv("TESSARY_FUZZ_SEED", sample.int(1e6, 1))))
ncases <- opt("cases", 3000)
replay <- opt("case", NA)
root <- local({
  f <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
  if (length(f)) dirname(dirname(normalizePath(f))) else "."
})
helper <- file.path(root, "tests", "testthat", "helper-reference.R")

fuzz_env <- function(helper) {
  env <- new.env()
  sys.source(helper, env)
  local({
    big <- .Machine$integer.max
    # Triples read back from a given x2: the pair (i, j) is x2's column q in
    # pair order.
    ref_order3_from <- function(x, x2, cls) {
      cls <- binary_codes(cls)
      p <- ncol(x)
      q <- matrix(NA_integer_, p, p)
      s <- 0L
      for (i in seq_len(p)) for (j in i:p) if (j >= i && !(i == j && cls[i] == 2L)) {
        s <- s + 1L
        q[i, j] <- s
      }
      want <- ref_order3(x, cls)
      nm <- colnames(x)
      t <- 0L
      for (i in seq_len(p)) for (j in i:p) for (k in j:p) {
        if (j < i || k < j || (i == j && cls[i] == 2L) || (j == k && cls[j] == 2L)) next
        t <- t + 1L
        want[, t] <- x2[, q[i, j]] * x[, k]
      }
      want
    }
    counts <- function(cls) c(sum(cls == 2L, na.rm = TRUE), length(cls) - sum(cls == 2L, na.rm = TRUE))
    odd_values <- function() sample(list(NULL, 1:10, "a", list(1, 2), NA, TRUE,
      c(1.5, 2), integer(0), matrix(1:4, 2), array(0, c(2, 2, 2)),
      structure(1:3, class = "factor", levels = c("a", "b", "c")), quote(x),
      as.numeric(1:6), -1L, big), 1)[[1]]
    mutate_x <- function(x) switch(sample(9, 1),
      { storage.mode(x) <- "integer"; x },
      { storage.mode(x) <- "logical"; x },
      unname(x),
      { dimnames(x) <- list(rownames(x), NULL); x },
      as.vector(x),
      array(x, c(dim(x), 1L)),
      array(as.vector(x), c(nrow(x), 1L, ncol(x))),
      t(x),
      odd_values())
    mutate_cls <- function(cls) switch(sample(9, 1),
      as.numeric(cls), cls[-1], c(cls, 2L), replace(cls, sample(length(cls) + 1, 1), NA),
      replace(cls, sample(length(cls) + 1, 1), 2L), 1:length(cls),
      rep(2L, length(cls) + 2), -cls, odd_values())
    mutate_count <- function(k) switch(sample(9, 1),
      as.numeric(k), NA_integer_, -k - 1L, k + 1L, integer(0), c(k, 5L), big,
      -big, odd_values())
    mutate_x2 <- function(x2) switch(sample(8, 1),
      x2[-1, , drop = FALSE], x2[, -1, drop = FALSE], cbind(x2, 1),
      rbind(x2, 1), { storage.mode(x2) <- "integer"; x2 }, as.vector(x2),
      t(x2), odd_values())
    # Term tables: valid ones (random factors, i <= j <= k or not) and
    # broken ones (indices out of range, NA in the wrong place, wrong types
    # and lengths), thrown at the term kernels.
    random_terms <- function(p) {
      T <- sample(0:8, 1)
      ord <- sample(1:3, T, replace = TRUE)
      f <- function(use) as.integer(ifelse(use, sample.int(max(p, 1), T, replace = TRUE), NA_integer_))
      list(i = f(rep(TRUE, T)), j = f(ord >= 2), k = f(ord >= 3))
    }
    mutate_terms <- function(t) {
      w <- sample(c("i", "j", "k"), 1)
      v <- t[[w]]
      t[[w]] <- switch(sample(8, 1), as.numeric(v), c(v, 1L), v[-1],
        replace(v, sample(length(v) + 1, 1), 0L), replace(v, sample(length(v) + 1, 1), 99L),
        replace(v, sample(length(v) + 1, 1), NA), -v, odd_values())
      t
    }
    term_case <- function(a) {
      a$terms <- random_terms(ncol(a$x))
      if (runif(1) < 0.3) a$terms <- tryCatch(mutate_terms(a$terms), error = function(e) a$terms)
      a$names <- if (runif(1) < 0.5) NULL else sample(c(letters, NA), length(a$terms$i), TRUE)
      if (runif(1) < 0.1) a$names <- odd_values()
      a$entry <- sample(c("expandTerms", "expandSparseTerms", "constantTerms",
                          "constantSparseTerms", "termNames",
                          "lazyTermNames", "designTerms", "expandTermsList"), 1)
      a
    }
    ref_terms_of <- function(t) {
      if (!all(lengths(t) == length(t$i))) stop("lengths")
      Map(function(i, j, k) {
        f <- c(i, j, k)
        if (anyNA(f[1])) stop("i")
        if (is.na(f[2]) && !is.na(f[3])) stop("k without j")
        f[!is.na(f)]
      }, t$i, t$j, t$k)
    }
    ref_term_values <- function(x, t) {
      tl <- ref_terms_of(t)
      cols <- lapply(tl, function(f) switch(length(f), x[, f[1]], x[, f[1]] * x[, f[2]],
                                            (x[, f[1]] * x[, f[2]]) * x[, f[3]]))
      m <- matrix(0, nrow(x), length(tl))
      for (s in seq_along(cols)) m[, s] <- cols[[s]]
      list(m = m, t = tl)
    }
    # Sparse matrices at and near 2^31 - 1 rows, a few rows stored.
    tall_case <- function() {
      n <- big - sample(0:3, 1)
      p <- sample(1:4, 1)
      rows <- sort(unique(c(sample(c(0L, n - 1L, n - 2L), sample(1:3, 1)),
                            sample.int(n, sample(0:3, 1)) - 1L)))
      dense <- matrix(sample(awkward_values, length(rows) * p, TRUE), length(rows), p)
      dense[matrix(runif(length(dense)) < 0.3, nrow(dense))] <- 0
      colnames(dense) <- make.unique(sample(letters, p, TRUE))
      s <- methods::as(dense, "CsparseMatrix")
      tall <- methods::new("dgCMatrix", Dim = c(n, p), p = s@p, i = rows[s@i + 1L],
                           x = s@x, Dimnames = list(NULL, colnames(dense)))
      # the stored rows, and one row of implicit zeros standing for the rest
      compact <- rbind(dense, 0)
      list(tall = tall, rows = rows, compact = compact, threads = sample(1:3, 1),
           entry = sample(c("checkColsBinarySparse", "expandSparseOrder2",
                            "expandSparseOrder3", "expandSparseTerms", "expandSparseFull"), 1),
           order = sample(2:3, 1), main = runif(1) < 0.5, tall_case = TRUE)
    }
    # A tall sparse result, on the stored rows of its input plus one empty
    # row, as a dense matrix; NULL when it stores a row it should not.
    tall_compact <- function(got, rows) {
      m <- matrix(0, length(rows) + 1L, ncol(got))
      for (c in seq_len(ncol(got))) {
        at <- seq_len(got@p[c + 1L] - got@p[c]) + got@p[c]
        r <- match(got@i[at], rows)
        if (anyNA(r)) return(NULL)
        m[r, c] <- got@x[at]
      }
      m
    }
    # Screening: random responses, classes, masks and counts; a returned
    # result must be the plain-R top `keep` by abs(cor()).
    screen_case <- function(a) {
      n <- nrow(a$x)
      p <- ncol(a$x)
      a$x[!is.finite(a$x)] <- if (runif(1) < 0.8) 0 else a$x[!is.finite(a$x)]
      a$y <- rnorm(n)
      if (runif(1) < 0.2) a$y <- switch(sample(5, 1), a$y[-1], c(a$y, 1), replace(a$y, 1, NA),
                                        rep(1, n), odd_values())
      a$order <- if (runif(1) < 0.9) sample(2:3, 1) else odd_values()
      a$pairsOnly <- if (runif(1) < 0.9) runif(1) < 0.3 else odd_values()
      a$dropConstant <- if (runif(1) < 0.9) runif(1) < 0.3 else odd_values()
      mask <- function() switch(sample(4, 1), NULL, NULL, runif(p) < 0.7,
                                if (runif(1) < 0.5) runif(p + 1) < 0.5 else odd_values())
      a$use <- mask()
      a$with <- mask()
      a$keep <- if (runif(1) < 0.9) as.numeric(sample(c(0:6, Inf), 1)) else odd_values()
      a$center <- if (runif(1) < 0.95) runif(1) < 0.5 else odd_values()
      a$portable <- if (runif(1) < 0.95) runif(1) < 0.5 else odd_values()
      a$entry <- sample(c("screenTerms", "screenSparseTerms"), 1)
      if (runif(1) < 0.3) a <- folds_case(a)
      a
    }
    # A fit's screenings at once: the rows split into folds in order, one
    # response on all rows and one per fold held out, each task the
    # screening's options; a returned result must be, task by task, the
    # centred screening of the response's rows.
    folds_case <- function(a) {
      n <- nrow(a$x)
      # the rows three times over (the same values, so the same classes), in
      # folds that leave at least two rows to each response, mostly
      a$x <- a$x[rep(seq_len(n), 3), , drop = FALSE]
      n <- 3L * n
      nf <- if (n >= 6) sample(2:min(3L, n %/% 3L), 1) else 1L
      a$folds <- tabulate(rep_len(seq_len(nf), n), nf)
      if (runif(1) < 0.05) a$folds <- as.integer(diff(c(0, sort(sample(0:n, nf - 1, TRUE)), n)))
      if (runif(1) < 0.1) a$folds <- odd_values()
      # all rows, and each fold held out where there are several
      if (nf == 1L) nf <- 0L
      a$held <- 0:nf
      if (runif(1) < 0.1) a$held <- switch(sample(3, 1), rev(a$held), a$held + 1L, odd_values())
      a$ymat <- matrix(rnorm(n * (nf + 1)), n, nf + 1)
      if (runif(1) < 0.1) a$ymat <- switch(sample(3, 1), a$ymat[, 1], matrix(1, n, nf + 1), odd_values())
      a$tasks <- lapply(seq_len(nf + 1), function(q) {
        t <- list(resp = q, classes = a$cls, use = a$use, with = a$with, groups = NULL,
                  interactionOnly = a$pairsOnly, dropConstant = a$dropConstant, keep = a$keep)
        if (runif(1) < 0.1) t[[sample(length(t), 1)]] <- odd_values()
        t
      })
      a$entry <- "screenFolds"
      a
    }
    check_folds <- function(got, a) {
      if (!is.list(got) || length(got) != length(a$tasks)) return("mismatch")
      start <- c(0, cumsum(a$folds))
      for (t in seq_along(a$tasks)) {
        q <- a$tasks[[t]]$resp
        h <- a$held[q]
        rows <- seq_len(nrow(a$x))
        if (h > 0) rows <- rows[rows <= start[h] | rows > start[h + 1]]
        b <- a
        b[c("x", "y", "center", "order")] <- list(a$x[rows, , drop = FALSE], a$ymat[rows, q], TRUE, 2L)
        if (check_screen(got[[t]], b) != "result") return("mismatch")
      }
      "result"
    }
    ref_screen <- function(a) {
      x <- a$x
      p <- ncol(x)
      cls <- unclass(a$cls)  # the codes, whatever the class
      on <- function(m, c) is.null(m) || m[c]
      usable <- function(c) on(a$use, c) && !(a$dropConstant && cls[c] == 1L)
      rep_ok <- function(c) !a$pairsOnly && cls[c] != 2L
      w <- function(c) !is.null(a$with) && a$with[c]
      out <- list()
      constant <- function(z) isTRUE(all(z == z[1]))
      # centred: the product of the columns less their means (a constant
      # column exactly 0), 0 where the raw product is constant
      xc <- sweep(x, 2, colMeans(x))
      xc[, cls == 1L] <- 0
      # cor() of z scaled by a power of two (exact), so that its squares
      # neither overflow nor underflow where z is near either end of the
      # range. A product constant but for its last bits (a centred product
      # of two rows always is) has a score of rounding noise, which any
      # arithmetic gives differently: it is marked, and not compared.
      score <- function(z, f) {
        if (!all(is.finite(z)) || constant(z)) return(c(0, 0))
        if (a$center) {
          z <- Reduce(`*`, lapply(f, function(v) xc[, v]))
          if (!all(is.finite(z)) || constant(z)) return(c(0, 0))
        }
        noise <- diff(range(z)) <= 1e-9 * max(abs(z))
        c(abs(cor(z * 2^-ceiling(log2(max(abs(z)))), a$y)), noise)
      }
      add <- function(i, j, k, z) {
        s <- score(z, c(i, j, k)[!is.na(c(i, j, k))])
        if (a$dropConstant && constant(z)) return()
        out[[length(out) + 1L]] <<- c(i, j, k, s)
      }
      for (i in seq_len(p)) for (j in i:p) if (j <= p && usable(i) && usable(j) &&
          (j > i || rep_ok(i)) && (is.null(a$with) || w(i) || w(j)))
        add(i, j, NA, x[, i] * x[, j])
      if (a$order == 3L) for (i in seq_len(p)) for (j in i:p) for (k in j:p)
        if (k <= p && j <= p && usable(i) && usable(j) && usable(k) && (j > i || rep_ok(i)) &&
            (k > j || rep_ok(j)) && (is.null(a$with) || w(i) || w(j) || w(k)))
          add(i, j, k, (x[, i] * x[, j]) * x[, k])
      if (!length(out)) return(matrix(numeric(), 0, 5))
      do.call(rbind, out)
    }
    check_screen <- function(got, a) {
      ref <- ref_screen(a)
      if (!is.list(got) || length(got) != 4L) return("mismatch")
      kept <- min(a$keep, nrow(ref))
      if (length(got[[1]]) != kept) return("mismatch")
      if (!kept) return("result")
      key <- function(i, j, k) paste(i, j, ifelse(is.na(k), 0L, k))
      at <- match(key(got[[1]], got[[2]], got[[3]]), key(ref[, 1], ref[, 2], ref[, 3]))
      if (anyNA(at) || is.unsorted(at, strictly = TRUE)) return("mismatch")
      sure <- ref[, 5] == 0
      if (any(abs(got[[4]] - ref[at, 4])[sure[at]] > 1e-9)) return("mismatch")
      # every kept score at least every other (the noise ones aside)
      inside <- seq_len(nrow(ref)) %in% at
      kin <- ref[inside & sure, 4]
      kout <- ref[!inside & sure, 4]
      if (length(kin) && length(kout) && min(kin) < max(kout) - 1e-9) return("mismatch")
      "result"
    }
    # A block's rows written into a file made for them: random or broken
    # term tables, extents, offsets and identities. A returned call must
    # have written exactly its rows, the rest of the file left zero.
    file_case <- function(a) {
      a$terms <- random_terms(ncol(a$x))
      if (runif(1) < 0.3) a$terms <- tryCatch(mutate_terms(a$terms), error = function(e) a$terms)
      n <- nrow(a$x)
      a$N <- as.numeric(n + sample(0:3, 1))
      a$offset <- as.numeric(sample(0:(a$N - n), 1))
      if (runif(1) < 0.15) a$N <- switch(sample(4, 1), -1, NA_real_, max(0, n - 1), odd_values())
      if (runif(1) < 0.1) a$offset <- switch(sample(3, 1), a$offset + 4, -1, odd_values())
      a$wrong_id <- runif(1) < 0.1
      a$entry <- "expandTermsToFile"
      a
    }
    run_file <- function(a) {
      f <- tempfile("fuzz-file")
      on.exit(unlink(f))
      T <- length(a$terms$i)
      N <- if (is.double(a$N) && length(a$N) == 1L && isTRUE(a$N >= 0)) a$N else 0
      id <- .Call("createFile", f, N * T * 8, PACKAGE = "tessary")
      if (a$wrong_id) id <- id + c(0, 1)
      got <- tryCatch(.Call("expandTermsToFile", a$x, a$terms$i, a$terms$j, a$terms$k, f, id,
                            a$N, a$offset, a$threads, PACKAGE = "tessary"),
                      error = function(e) e)
      if (inherits(got, "error")) return("error")
      n <- nrow(a$x)
      if (!is.null(got)) return("mismatch")
      if (!n || !T) return("result")
      if (a$wrong_id) return("mismatch")
      want <- matrix(0, a$N, T)
      want[a$offset + seq_len(n), ] <- ref_term_values(a$x, a$terms)$m
      have <- matrix(readBin(f, "double", n = a$N * T + 1), a$N, T)
      if (identical(have, want)) "result" else "mismatch"
    }
    # A design edited by hand: predict() must refuse it or build the terms
    # its table says, dense and sparse alike.
    design_case <- function(a) {
      a$entry <- "predict"
      a$sparse <- runif(1) < 0.4
      a$edit <- sample(6, 1)
      a
    }
    run_design <- function(a) {
      x <- a$x
      nm <- colnames(x)
      if (is.null(nm) || anyNA(nm) || anyDuplicated(nm) || any(nm == ""))
        colnames(x) <- paste0("v", seq_len(ncol(x)))
      d <- tryCatch(suppressWarnings(interaction_design(x, order = sample(2:3, 1))),
                    error = function(e) NULL)
      if (is.null(d)) return("error")
      e <- unclass(d)
      e <- switch(a$edit,
        { e$terms <- tryCatch(mutate_terms(e$terms), error = function(err) e$terms); e },
        { e$names <- e$names[-1]; e },
        { e$full <- sample(list(TRUE, FALSE, NA, 1), 1)[[1]]; e },
        { e$classes <- tryCatch(mutate_cls(e$classes), error = function(err) e$classes); e },
        { e$terms <- random_terms(length(e$inputs)); e$names <- rep("t", length(e$terms$i)); e$full <- FALSE; e },
        { e$inputs <- e$inputs[-1]; e })
      class(e) <- "tessary_design"
      data <- if (a$sparse) methods::as(x, "CsparseMatrix") else x
      got <- tryCatch(suppressWarnings(predict(e, data, threads = a$threads)), error = function(err) err)
      if (inherits(got, "error")) return("error")
      want <- tryCatch(ref_term_values(x, e$terms)$m, error = function(err) NULL)
      if (is.null(want)) return("mismatch")
      got <- as.matrix(got)
      attributes(got) <- list(dim = dim(got))
      if (identical(got, want)) "result" else "mismatch"
    }
    case <- function(i, seed) {
      set.seed((seed * 10007 + i) %% .Machine$integer.max)
      if (runif(1) < 0.08) return(tall_case())
      x <- random_design(n = sample(0:6, 1), p = sample(0:5, 1))
      cls <- if (runif(1) < 0.7) ref_classes(x) else sample(1:3, ncol(x), TRUE)
      k <- counts(cls)
      x2 <- ref_order2(x, cls)
      a <- list(x = x, x2 = x2, cls = cls, p2 = as.integer(k[1]), p3 = as.integer(k[2]),
                threads = sample(1:3, 1))
      for (m in seq_len(sample(0:3, 1))) {
        what <- sample(c("x", "cls", "p2", "p3", "x2", "threads"), 1)
        new <- tryCatch(switch(what, x = mutate_x(a$x), cls = mutate_cls(a$cls),
          p2 = mutate_count(a$p2), p3 = mutate_count(a$p3), x2 = mutate_x2(a$x2),
          threads = mutate_count(a$threads)), error = function(e) a[[what]])
        a[what] <- list(new)
      }
      a$entry <- sample(c("checkColsBinary", "expandToOrder2", "expandToOrder3",
                          "expandToOrder2Threads", "expandToOrder3Threads"), 1)
      if (runif(1) < 0.35 && is.matrix(a$x) && is.double(a$x)) a <- term_case(a)
      else if (runif(1) < 0.15 && is.matrix(a$x) && is.double(a$x)) a <- screen_case(a)
      else if (runif(1) < 0.1 && is.matrix(a$x) && is.double(a$x)) a <- file_case(a)
      else if (runif(1) < 0.1 && is.matrix(a$x) && is.double(a$x) && ncol(a$x) > 0) a <- design_case(a)
      a
    }
    call_of <- function(a) switch(a$entry,
      checkColsBinary = list(a$x),
      expandToOrder2 = list(a$x, a$cls, a$p2, a$p3),
      expandToOrder3 = list(a$x, a$x2, a$cls, a$p2, a$p3),
      expandToOrder2Threads = list(a$x, a$cls, a$p2, a$p3, a$threads),
      expandToOrder3Threads = list(a$x, a$x2, a$cls, a$p2, a$p3, a$threads, NULL),
      expandTerms = list(a$x, a$terms$i, a$terms$j, a$terms$k, a$names, NULL, a$threads, TRUE),
      expandSparseTerms = list(if (is.matrix(a$x) && length(dim(a$x)) == 2)
                                 methods::as(a$x, "CsparseMatrix") else a$x,
                               a$terms$i, a$terms$j, a$terms$k, a$names, a$threads),
      constantTerms = list(a$x, a$terms$i, a$terms$j, a$terms$k, a$threads),
      constantSparseTerms = list(if (is.matrix(a$x) && length(dim(a$x)) == 2)
                                   methods::as(a$x, "CsparseMatrix") else a$x,
                                 a$terms$i, a$terms$j, a$terms$k, a$threads),
      expandTermsList = list(a$x, a$terms$i, a$terms$j, a$terms$k, a$threads),
      screenTerms = list(a$x, a$y, a$cls, a$order, a$pairsOnly, a$use, a$with, NULL,
                         a$dropConstant, a$keep, a$threads, a$center, a$portable),
      screenFolds = list(a$x, a$folds, a$ymat, a$held, a$tasks, a$threads, a$portable),
      screenSparseTerms = list(methods::as(a$x, "CsparseMatrix"), a$y, a$cls, a$order,
                               a$pairsOnly, a$use, a$with, NULL, a$dropConstant, a$keep,
                               a$threads, a$center),
      termNames = list(if (is.null(colnames(a$x))) character() else colnames(a$x),
                       a$terms$i, a$terms$j, a$terms$k),
      lazyTermNames = list(if (is.null(colnames(a$x))) character() else colnames(a$x),
                           a$terms$i, a$terms$j, a$terms$k),
      designTerms = list(a$cls, sample(list(2L, 3L, 4L, NA_integer_), 1)[[1]],
                         sample(list(TRUE, FALSE, NA), 1)[[1]], sample(c(TRUE, FALSE), 1),
                         if (runif(1) < 0.5) NULL else sample(c(TRUE, FALSE), length(a$cls), TRUE),
                         if (runif(1) < 0.5) NULL else sample(c(TRUE, FALSE), length(a$cls) + sample(0:1, 1), TRUE),
                         if (runif(1) < 0.7) NULL else sample(c(0:2, NA, -1L), length(a$cls) + sample(0:1, 1), TRUE)))
    # What a returned result must equal; the arguments are then valid.
    expected <- function(a) {
      x <- a$x
      if (a$entry == "checkColsBinary") {
        d <- dim(x)
        return(ref_classes(matrix(x[seq_len(d[1] * d[2])], d[1], d[2])))
      }
      if (a$entry %in% c("expandTerms", "expandSparseTerms")) {
        r <- ref_term_values(x, a$terms)
        m <- r$m
        if (!is.null(a$names) && (ncol(m) > 0 || a$entry == "expandTerms"))
          dimnames(m) <- list(NULL, a$names)
        if (a$entry == "expandSparseTerms") return(m)
        attr(m, "order") <- lengths(r$t)
        return(m)
      }
      if (a$entry == "expandTermsList") {
        m <- ref_term_values(x, a$terms)$m
        return(lapply(seq_len(ncol(m)), function(s) m[, s]))
      }
      if (a$entry %in% c("constantTerms", "constantSparseTerms")) {
        m <- ref_term_values(x, a$terms)$m
        return(vapply(seq_len(ncol(m)), function(s) ref_classes(m[, s, drop = FALSE]) == 1L, NA))
      }
      if (a$entry == "designTerms") return(NULL)
      cls <- unclass(a$cls)[seq_len(ncol(x))]  # the codes, whatever the class
      if (a$entry %in% c("expandToOrder2", "expandToOrder2Threads")) ref_order2(x, cls)
      else ref_order3_from(x, a$x2, cls)
    }
    run_tall <- function(a) {
      x <- a$tall
      if (a$entry == "expandSparseTerms") a$terms <- random_terms(ncol(x))
      args <- switch(a$entry,
        checkColsBinarySparse = list(x),
        expandSparseOrder2 = {
          cls <- ref_classes(a$compact)
          list(x, cls, sum(cls == 2L), sum(cls != 2L), a$threads, NULL)
        },
        expandSparseTerms = list(x, a$terms$i, a$terms$j, a$terms$k, NULL, a$threads),
        expandSparseOrder3 = {
          cls <- ref_classes(a$compact)
          x2 <- .Call("expandSparseOrder2", x, cls, sum(cls == 2L), sum(cls != 2L), 1L, NULL,
                      PACKAGE = "tessary")
          list(x, x2, cls, sum(cls == 2L), sum(cls != 2L), a$threads, NULL)
        },
        expandSparseFull = {
          cls <- ref_classes(a$compact)
          list(x, cls, sum(cls == 2L), sum(cls != 2L), a$order, a$main, a$threads)
        })
      got <- tryCatch(do.call(.Call, c(list(a$entry), args, PACKAGE = "tessary")),
                      error = function(e) e)
      if (inherits(got, "error")) return("mismatch")   # every tall case is valid
      if (a$entry == "checkColsBinarySparse")
        return(if (identical(got, ref_classes(a$compact))) "result" else "mismatch")
      m <- tall_compact(got, a$rows)
      if (is.null(m)) return("mismatch")
      cls <- ref_classes(a$compact)
      want <- switch(a$entry,
        expandSparseOrder2 = unname(ref_order2(a$compact, cls)),
        expandSparseOrder3 = unname(ref_order3(a$compact, cls)),
        expandSparseFull = unname(cbind(if (a$main) a$compact, ref_order2(a$compact, cls),
                                        if (a$order == 3L) ref_order3(a$compact, cls))),
        ref_term_values(a$compact, a$terms)$m)
      # the compact row of implicit zeros is only stored where it is NaN
      if (identical(m[-nrow(m), , drop = FALSE], want[-nrow(want), , drop = FALSE])) "result"
      else "mismatch"
    }
    run_one <- function(i, seed) {
      a <- case(i, seed)
      if (isTRUE(a$tall_case)) return(run_tall(a))
      if (a$entry == "expandTermsToFile") return(run_file(a))
      if (a$entry == "predict") return(run_design(a))
      got <- tryCatch(do.call(.Call, c(list(a$entry), call_of(a), PACKAGE = "tessary")),
                      error = function(e) e)
      if (inherits(got, "error")) return("error")
      # a returned sparse result is compared densely; names and designs are
      # checked for shape only (their values are covered by the test suite)
      if (a$entry == "expandSparseTerms") got <- as.matrix(got)
      if (a$entry == "lazyTermNames") {
        eager <- tryCatch(do.call(.Call, c(list("termNames"), call_of(a), PACKAGE = "tessary")),
                          error = function(e) NULL)
        return(if (identical(got, eager) && identical(paste(got), paste(eager))) "result" else "mismatch")
      }
      if (a$entry == "termNames") return(if (is.character(got) && length(got) == length(a$terms$i)) "result" else "mismatch")
      if (a$entry == "designTerms") return(if (is.list(got) && length(got) == 3L) "result" else "mismatch")
      if (a$entry == "screenFolds") return(tryCatch(check_folds(got, a), error = function(e) "mismatch"))
      if (a$entry %in% c("screenTerms", "screenSparseTerms"))
        return(tryCatch(check_screen(got, a), error = function(e) "mismatch"))
      want <- tryCatch(expected(a), error = function(e) e)
      if (identical(got, want)) "result" else "mismatch"
    }
  }, envir = env)
  env
}

if (!is.na(replay)) {
  suppressMessages(library(Matrix))
  env <- fuzz_env(helper)
  a <- env$case(replay, seed)
  str(a)
  print(env$run_one(replay, seed))
  quit(status = 0)
}

cat(sprintf("fuzz seed: %d, %d cases\n", seed, ncases))
log <- tempfile("fuzz-progress")
res <- tryCatch(callr::r(function(helper, seed, ncases, log, fuzz_env) {
  suppressMessages(library(tessary))
  suppressMessages(library(Matrix))
  env <- fuzz_env(helper)
  out <- character(ncases)
  for (i in seq_len(ncases)) {
    cat(i, "\n", file = log)
    out[i] <- env$run_one(i, seed)
  }
  out
}, args = list(helper, seed, ncases, log, fuzz_env), libpath = .libPaths()),
error = function(e) e)

if (inherits(res, "error")) {
  last <- if (file.exists(log)) trimws(readLines(log, warn = FALSE)[1]) else "?"
  what <- if (inherits(res, "callr_remote_error")) "HARNESS ERROR" else "CRASH"
  cat(sprintf("%s in case %s (replay: Rscript tools/fuzz.R --seed=%d --case=%s)\n%s\n",
              what, last, seed, last, conditionMessage(res)))
  cat(sprintf("%d passed, %d failed\n", 0L, 1L))
  quit(status = 1)
}
bad <- which(res == "mismatch")
for (i in bad)
  cat(sprintf("MISMATCH in case %d (replay: Rscript tools/fuzz.R --seed=%d --case=%d)\n", i, seed, i))
cat(sprintf("fuzz: %d calls, %d raised an R error, %d returned the reference result, %d mismatched, 0 crashed\n",
            length(res), sum(res == "error"), sum(res == "result"), length(bad)))
cat(sprintf("%d passed, %d failed\n", length(res) - length(bad), length(bad)))
quit(status = if (length(bad)) 1L else 0L)
