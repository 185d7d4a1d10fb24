column_classes <- function(x) {
  if (is_summary(x)) return(summary_classes(x))
  x <- as_design(x)
  cls <- if (is_sparse(x)) native("checkColsBinarySparse", x)
         else native("checkColsBinary", x)
  names(cls) <- colnames(x)
  cls
}

term_count <- function(classes, order = 2L) {
  native("termCount", as_classes(classes), as_order(order))
}
