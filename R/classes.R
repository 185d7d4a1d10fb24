column_classes <- function(x) {
  x <- as_double_matrix(x)
  .Call("checkColsBinary", x, PACKAGE = "tessary")
}
