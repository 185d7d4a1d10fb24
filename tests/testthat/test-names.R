named <- function(names, n = 2) {
  x <- matrix(seq_len(n * length(names)) + 0, n, length(names))
  colnames(x) <- names
  x
}
terms2 <- function(names, cls = rep(3L, length(names)))
  colnames(expand_order2(named(names), cls))
terms3 <- function(names, cls = rep(3L, length(names)))
  colnames(expand_order3(named(names), cls))

test_that("every term form is built from the column names", {
  expect_identical(terms2(c("a", "b", "c")),
    c("I(a^2)", "a:b", "a:c", "I(b^2)", "b:c", "I(c^2)"))
  expect_identical(terms3(c("a", "b", "c")),
    c("I(a^3)", "I(a^2):b", "I(a^2):c", "a:I(b^2)", "a:b:c", "a:I(c^2)",
      "I(b^3)", "I(b^2):c", "b:I(c^2)", "I(c^3)"))
})

test_that("names are copied byte for byte, never quoted or read as formats", {
  quiet_names({
    cases <- list(
      list(c("", "b", "c"), c("I(^2)", ":b"), c("I(^3)", "I(^2):b", ":I(b^2)", ":b:c")),
      list(c("50%", "x", "y"), c("I(50%^2)", "50%:x"), c("I(50%^3)", "I(50%^2):x", "50%:I(x^2)", "50%:x:y")),
      list(c("%s", "%d%n", "z"), c("I(%s^2)", "%s:%d%n"), c("I(%s^3)", "I(%s^2):%d%n", "%s:I(%d%n^2)", "%s:%d%n:z")),
      list(c("a b", "`q`", "c"), c("I(a b^2)", "a b:`q`"), c("I(a b^3)", "I(a b^2):`q`", "a b:I(`q`^2)", "a b:`q`:c")),
      list(c("a", "a", "a"), c("I(a^2)", "a:a"), c("I(a^3)", "I(a^2):a", "a:I(a^2)", "a:a:a")),
      list(c(NA, "b", "c"), c("I(NA^2)", "NA:b"), c("I(NA^3)", "I(NA^2):b", "NA:I(b^2)", "NA:b:c"))
    )
    for (case in cases) {
      nm <- case[[1]]
      info <- paste(nm, collapse = ",")
      expect_identical(terms2(nm)[1:2], case[[2]], info = info)
      expect_identical(terms3(nm)[c(1, 2, 4, 5)], case[[3]], info = info)
    }
  })
})

test_that("binary columns are never squared or cubed in names", {
  expect_identical(terms2(c("a", "b"), c(2L, 2L)), "a:b")
  expect_identical(terms3(c("a", "b", "c"), c(2L, 2L, 2L)), "a:b:c")
  expect_identical(terms3(c("a", "b", "c"), c(2L, 3L, 2L)),
    c("a:I(b^2)", "a:b:c", "I(b^3)", "I(b^2):c"))
})

test_that("multi-byte names keep their bytes", {
  e <- rawToChar(as.raw(c(0xc3, 0xa9)))          # one two-byte character
  Encoding(e) <- "UTF-8"
  t2 <- terms2(c(e, "b"))
  expect_identical(charToRaw(t2[1]), as.raw(c(0x49, 0x28, 0xc3, 0xa9, 0x5e, 0x32, 0x29)))
  expect_identical(charToRaw(terms3(c(e, "b"))[2]),
                   c(charToRaw("I("), as.raw(c(0xc3, 0xa9)), charToRaw("^2):b")))
  # names that agree on an encoding pass it on to their terms
  expect_identical(Encoding(t2[1:2]), c("UTF-8", "UTF-8"))
})

test_that("long names are built in full", {
  quiet_names({
    long <- strrep("v", 1e6)
    t2 <- terms2(c(long, "b"))
    expect_identical(t2[1], paste0("I(", long, "^2)"))
    expect_identical(t2[2], paste0(long, ":b"))
    t3 <- terms3(c("a", long, long))
    expect_identical(t3[5], paste0("a:", long, ":", long))
    expect_identical(nchar(t3[10], "bytes"), 1000005L)
    # names just around the call-frame buffer's size
    for (len in 248:252) {
      nm <- strrep("w", len)
      expect_identical(terms3(c(nm, nm))[2], paste0("I(", nm, "^2):", nm))
    }
  })
})

test_that("names with different encoding marks give valid UTF-8 terms", {
  quiet_names({
    u <- "caf\u00e9"
    l <- iconv(u, "UTF-8", "latin1")
    expect_identical(Encoding(c(u, l)), c("UTF-8", "latin1"))
    x <- matrix(c(1, 2, 3, 4, 5, 7), 3, dimnames = list(NULL, c(u, l)))
    t2 <- colnames(expand_order2(x))
    expect_true(all(validUTF8(enc2utf8(t2))))
    expect_identical(enc2utf8(t2[2]), paste0(u, ":", u))
    expect_identical(Encoding(t2[2]), "UTF-8")
    t3 <- colnames(expand_order3(x))
    expect_identical(enc2utf8(t3[2]), paste0("I(", u, "^2):", u))
    # names that agree keep their mark and bytes
    expect_identical(Encoding(t2[1]), "UTF-8")
    expect_identical(Encoding(t2[3]), "latin1")
  })
})
