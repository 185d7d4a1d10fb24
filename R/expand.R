expand_order2 <- function(x, classes = column_classes(x)) {
  x <- as_double_matrix(x)
  classes <- as_classes(classes)
  k <- class_counts(classes)
  .Call("expandToOrder2", x, classes, k$p2, k$p3, PACKAGE = "tessary")
}

expand_order3 <- function(x, classes = column_classes(x),
                          x2 = expand_order2(x, classes)) {
  x <- as_double_matrix(x)
  classes <- as_classes(classes)
  x2 <- as_double_matrix(x2, "x2")
  k <- class_counts(classes)
  .Call("expandToOrder3", x, x2, classes, k$p2, k$p3, PACKAGE = "tessary")
}
