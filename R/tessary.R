# The design a wrapper works on: a double matrix or a dgCMatrix, always with
# column names (V1 ... Vp when it has none, as as.data.frame() names them).
# Integer and logical matrices and data frames of numeric, integer or
# logical columns are converted; anything else is refused here with a
# message that names the argument. `name = FALSE` leaves the names alone
# (for x2, whose names are never read: naming it would copy it).
as_design <- function(x, arg = "x", name = TRUE) {
  if (is_sparse(x)) {
    x <- as_dgc(x, arg)
  } else if (is.data.frame(x)) {
    x <- frame_to_matrix(x, arg)
  } else if (is.matrix(x)) {
    if (is.integer(x) || is.logical(x)) {
      storage.mode(x) <- "double"
    } else if (!is.double(x)) {
      stop(sprintf("'%s' must be a numeric matrix, not of type '%s'",
                   arg, typeof(x)), call. = FALSE)
    }
  } else {
    stop(sprintf("'%s' must be a matrix, a data frame or a dgCMatrix", arg),
         call. = FALSE)
  }
  if (name && ncol(x) > 0 && is.null(colnames(x)))
    colnames(x) <- paste0("V", seq_len(ncol(x)))
  x
}

is_sparse <- function(x) isS4(x) && methods::is(x, "sparseMatrix")

as_dgc <- function(x, arg) {
  if (!methods::is(x, "dgCMatrix")) {
    x <- tryCatch(methods::as(methods::as(methods::as(x, "CsparseMatrix"),
                                          "generalMatrix"), "dMatrix"),
                  error = function(e) NULL)
    if (!methods::is(x, "dgCMatrix"))
      stop(sprintf("'%s': this sparse matrix class cannot be turned into a dgCMatrix",
                   arg), call. = FALSE)
  }
  x
}

frame_to_matrix <- function(x, arg) {
  ok <- vapply(x, function(v) is.null(dim(v)) &&
                 (is.double(v) || is.integer(v) || is.logical(v)) &&
                 !is.factor(v), logical(1))
  if (!all(ok)) {
    bad <- names(x)[!ok][1]
    what <- class(x[[bad]])[1]
    stop(sprintf(paste0("column '%s' of '%s' is a %s, not numeric: tessary multiplies ",
                        "numeric columns; dummy-code factors first, e.g. with ",
                        "model.matrix()"), bad, arg, what), call. = FALSE)
  }
  m <- matrix(as.double(unlist(x, use.names = FALSE)), nrow(x), ncol(x))
  colnames(m) <- names(x)
  m
}

as_order <- function(order) {
  if (!is.numeric(order) || length(order) != 1L || !order %in% c(2, 3))
    stop("'order' must be 2 or 3", call. = FALSE)
  as.integer(order)
}

as_classes <- function(classes) {
  if (is.double(classes)) storage.mode(classes) <- "integer"
  if (!is.integer(classes))
    stop("'classes' must be an integer vector of column class codes",
         call. = FALSE)
  classes
}

# p2 counts the binary columns, p3 all others.
class_counts <- function(classes) {
  p2 <- sum(classes == 2L, na.rm = TRUE)
  list(p2 = as.integer(p2), p3 = as.integer(length(classes) - p2))
}

native <- function(name, ...) .Call(name, ..., PACKAGE = "tessary")
