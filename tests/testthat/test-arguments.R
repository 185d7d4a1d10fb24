# Bad arguments run in a child process: each call must end in an R error
# with a clear message, never in a crash.

bad_calls <- function() {
  abc <- cbind(a = c(0, 1, 1), b = c(1, 2, 3), c = c(2, 0, 5))
  cls <- c(2L, 3L, 3L)
  x2 <- .Call("expandToOrder2", abc, cls, 1L, 2L, PACKAGE = "tessary")
  e2 <- function(x = abc, colClass = cls, p2 = 1L, p3 = 2L)
    .Call("expandToOrder2", x, colClass, p2, p3, PACKAGE = "tessary")
  e3 <- function(x = abc, xx = x2, colClass = cls, p2 = 1L, p3 = 2L)
    .Call("expandToOrder3", x, xx, colClass, p2, p3, PACKAGE = "tessary")
  cc <- function(x) .Call("checkColsBinary", x, PACKAGE = "tessary")
  unnamed <- unname(abc)
  rows_only <- abc
  dimnames(rows_only) <- list(c("r1", "r2", "r3"), NULL)
  calls <- list(
    cc_integer = quote(cc(1:10)), cc_char = quote(cc("a")),
    cc_null = quote(cc(NULL)), cc_list = quote(cc(list(1, 2))),
    cc_vector = quote(cc(c(1, 2, 3))), cc_1d = quote(cc(array(1, 3))),
    e2_integer = quote(e2(x = matrix(1:6, 3, dimnames = list(NULL, c("a", "b"))))),
    e2_vector = quote(e2(x = c(a = 1, b = 2))),
    e2_array = quote(e2(x = array(0, c(3, 3, 1)))),
    e2_null = quote(e2(x = NULL)),
    e2_no_names = quote(e2(x = unnamed)),
    e2_row_names_only = quote(e2(x = rows_only)),
    e2_class_double = quote(e2(colClass = c(2, 3, 3))),
    e2_class_short = quote(e2(colClass = 2L)),
    e2_class_null = quote(e2(colClass = NULL)),
    e2_class_miscount = quote(e2(colClass = c(2L, 2L, 3L))),
    e2_class_none_binary = quote(e2(colClass = 1:3 * 0L)),
    e2_p2_double = quote(e2(p2 = 1)), e2_p2_empty = quote(e2(p2 = integer(0))),
    e2_p2_na = quote(e2(p2 = NA_integer_)), e2_p3_negative = quote(e2(p2 = 4L, p3 = -1L)),
    e2_p3_char = quote(e2(p3 = "2")),
    e2_p_huge = quote(e2(p2 = .Machine$integer.max, p3 = .Machine$integer.max)),
    e2_p_wraps = quote(e2(p2 = .Machine$integer.max, p3 = -.Machine$integer.max + 3L)),
    e3_split = quote(e3(p2 = 2L, p3 = 2L)),
    e3_no_names = quote(e3(x = unnamed)),
    e3_class_miscount = quote(e3(colClass = c(3L, 3L, 3L))),
    e3_x2_rows = quote(e3(xx = x2[-1, ])), e3_x2_cols = quote(e3(xx = x2[, -1])),
    e3_x2_wide = quote(e3(xx = cbind(x2, 0))), e3_x2_integer = quote(e3(xx = 1:15)),
    e3_x2_null = quote(e3(xx = NULL)), e3_x2_vector = quote(e3(xx = as.vector(x2))),
    e3_p3_na = quote(e3(p3 = NA_integer_))
  )
  vapply(calls, function(call) tryCatch({
    eval(call)
    "no error"
  }, error = function(e) conditionMessage(e)), "")
}

test_that("every bad argument gets a clear R error, never a crash", {
  got <- in_child(function(f) { library(tessary); f() }, bad_calls)
  split <- "problem with checking whether columns are binary -- p2 + p3 != p"
  expected <- c(
    cc_integer = "double matrix", cc_char = "double matrix",
    cc_null = "double matrix", cc_list = "double matrix",
    cc_vector = "'dim'", cc_1d = "'dim'",
    e2_integer = "double matrix", e2_vector = "'dim'", e2_array = "'dim'",
    e2_null = "double matrix", e2_no_names = "column names",
    e2_row_names_only = "column names",
    e2_class_double = "integer vector", e2_class_short = "fewer than",
    e2_class_null = "integer vector", e2_class_miscount = "binary",
    e2_class_none_binary = "binary",
    e2_p2_double = "'p2' must be an integer", e2_p2_empty = "'p2' must be an integer",
    e2_p2_na = "'p2' must not be NA", e2_p3_negative = "'p3' must not be negative",
    e2_p3_char = "'p3' must be an integer",
    e2_p_huge = split, e2_p_wraps = "'p3' must not be negative",
    e3_split = split, e3_no_names = "column names",
    e3_class_miscount = "binary",
    e3_x2_rows = "'x2' must be the second-order", e3_x2_cols = "'x2' must be the second-order",
    e3_x2_wide = "'x2' must be the second-order", e3_x2_integer = "'x2' must be a double",
    e3_x2_null = "'x2' must be a double", e3_x2_vector = "'x2' must be a double",
    e3_p3_na = "'p3' must not be NA"
  )
  expect_setequal(names(got), names(expected))
  for (case in names(expected))
    expect_match(got[[case]], expected[[case]], fixed = TRUE, info = case)
})

test_that("the wrappers refuse what is not a numeric matrix", {
  expect_error(column_classes(1:3), "'x' must be a matrix")
  expect_error(expand_order2(matrix("a", 2, 2)), "numeric matrix")
  expect_error(expand_order2(cbind(a = 1:2), classes = "2"), "'classes'")
  expect_error(expand_order3(cbind(a = 1:2), x2 = 1:2), "'x2' must be a matrix")
})

test_that("a result wider than an R matrix can hold is refused before allocating", {
  got <- in_child(function() {
    library(tessary)
    wide <- function(p) matrix(0, 0, p, dimnames = list(NULL, rep("v", p)))
    # one name for every column: ambiguous term names, said before the refusal
    suppressWarnings(c(
      tryCatch(expand_order2(wide(65536L)), error = conditionMessage),
      tryCatch(expand_order3(wide(2400L), rep(3L, 2400L), matrix(0, 0, 2881200L)),
               error = conditionMessage)))
  })
  expect_match(got[1], "second-order expansion would have 2147516416 columns", fixed = TRUE)
  expect_match(got[2], "third-order expansion would have 2306880800 columns", fixed = TRUE)
})
