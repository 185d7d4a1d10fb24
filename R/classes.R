column_classes <- function(x) {
  x <- as_design(x)
  if (is_sparse(x)) native("checkColsBinarySparse", x)
  else native("checkColsBinary", x)
}

term_count <- function(classes, order = 2L) {
  native("termCount", as_classes(classes), as_order(order))
}
