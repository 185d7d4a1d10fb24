
# A numeric matrix as the double matrix the native routines read: integer
# and logical matrices are converted, other types are refused here with a
# message that names the argument.
as_double_matrix <- function(x, arg = "x") {
  if (!is.matrix(x))
    stop(sprintf("'%s' must be a matrix", arg), call. = FALSE)
  if (is.integer(x) || is.logical(x)) {
    storage.mode(x) <- "double"
  } else if (!is.double(x)) {
    stop(sprintf("'%s' must be a numeric matrix, not of type '%s'",
                 arg, typeof(x)), call. = FALSE)
  }
  x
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
