column_classes <- function(x) {
  x <- as_design(x)
  if (is_sparse(x)) native("checkColsBinarySparse", x)
  else native("checkColsBinary", x)
}

term_count <- function(classes, order = 2L) {
  classes <- as_classes(classes)
  if (!is.numeric(order) || length(order) != 1L || !order %in% c(2, 3))
    stop("'order' must be 2 or 3", call. = FALSE)
  native("termCount", classes, as.integer(order))
}
