expand_order2 <- function(x, classes = column_classes(x),
                          threads = default_threads()) {
  x <- as_double_matrix(x)
  classes <- as_classes(classes)
  k <- class_counts(classes)
  .Call("expandToOrder2Threads", x, classes, k$p2, k$p3, as_threads(threads),
        PACKAGE = "tessary")
}

expand_order3 <- function(x, classes = column_classes(x),
                          x2 = expand_order2(x, classes, threads),
                          threads = default_threads()) {
  x <- as_double_matrix(x)
  classes <- as_classes(classes)
  x2 <- as_double_matrix(x2, "x2")
  k <- class_counts(classes)
  .Call("expandToOrder3Threads", x, x2, classes, k$p2, k$p3,
        as_threads(threads), PACKAGE = "tessary")
}
