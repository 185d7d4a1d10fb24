# A fit's formula, read as lm() reads one: model.frame() evaluates its
# variables in `data` (else in the formula's environment), transformations
# on either side included (log(y) ~ ., factor(y) ~ ., ~ log(x1) + f),
# `- id` leaves a column out, `offset()` terms add to the offset, and
# `subset`, `weights` and `na.action` are taken as lm() takes them (and
# `foldid`, given per row, with them): the
# rows with missing values are left out (na.omit, unless told otherwise),
# with a message that says how many. The interactions are what the fit
# finds, so the right side lists inputs only. The inputs keep their own
# kinds (a factor stays a factor, for the design to code), named as the
# model frame names them (`log(x1)`).

# The inputs, response, weights and offset of the formula of a call of
# cv_interactions(): `call` is that call, matched, `env` its caller's frame.
# With them, the terms that read new rows (formula_rows()).
formula_frame <- function(call, env) {
  # cv_interactions(y ~ ., df): the data in the place of y
  if (!is.null(call$y) && is.null(call$data)) {
    call$data <- call$y
    call$y <- NULL
  }
  # the folds, given per row, follow the rows that subset and na.action keep
  keep <- c("x", "data", "subset", "weights", "na.action", "offset", "foldid")
  mf <- call[c(1L, match(keep, names(call), 0L))]
  names(mf)[names(mf) == "x"] <- "formula"
  mf$drop.unused.levels <- TRUE
  mf[[1L]] <- quote(stats::model.frame)
  frame <- tryCatch(eval(mf, env), error = function(e)
    abort("cannot read the formula's variables: %s", conditionMessage(e)))
  tt <- attr(frame, "terms")
  if (!attr(tt, "response")) abort("the formula needs a response: y ~ ., or y ~ a + b")
  if (!attr(tt, "intercept")) abort("the fit has an intercept: leave '- 1' and '+ 0' out of the formula")
  labels <- attr(tt, "term.labels")
  products <- labels[attr(tt, "order") > 1L]
  if (length(products))
    abort("the formula's right side lists the inputs, whose interactions the fit finds; not %s",
          some(products))
  if (!length(labels)) abort("the formula names no inputs")
  dropped <- attr(frame, "na.action")
  if (length(dropped))
    inform("%s %s with missing values %s left out (na.action = %s)", fmt_count(length(dropped)),
           if (length(dropped) > 1L) "rows" else "row", if (length(dropped) > 1L) "were" else "was",
           paste0("na.", class(dropped)[1]))
  x <- frame[labels]
  attr(x, "terms") <- NULL
  list(x = x, y = stats::model.response(frame), weights = stats::model.weights(frame),
       offset = unname(stats::model.offset(frame)), foldid = frame[["(foldid)"]],
       terms = stats::delete.response(tt), formula_offset = !is.null(attr(tt, "offset")))
}

# New rows through a fit's formula: its inputs evaluated in `newdata` as
# in training (no rows left out), and the offset its formula's offset()
# terms give, if any.
formula_rows <- function(terms, newdata) {
  frame <- tryCatch(stats::model.frame(terms, newdata, na.action = stats::na.pass),
                    error = function(e)
                      abort("cannot read the formula's variables in 'newx': %s", conditionMessage(e)))
  x <- frame[attr(terms, "term.labels")]
  attr(x, "terms") <- NULL
  # the rows' names as the data frame has them (automatic ones stay so)
  attr(x, "row.names") <- if (is.data.frame(newdata) && .row_names_info(newdata) > 0L)
                            row.names(newdata)
                          else .set_row_names(nrow(x))
  list(x = x, offset = unname(stats::model.offset(frame)))
}
