# Conditions: every error and warning names the call the user made, and the
# native routines' errors are raised again that way.

# The call a user made: the outermost call of a user-facing tessary
# function on the stack, so that errors never show an internal helper.
user_call <- function() {
  ns <- topenv(environment(user_call))
  facing <- getNamespaceExports(ns)
  head_name <- function(call) {
    fn <- call[[1]]
    if (is.name(fn)) return(as.character(fn))
    if (is.call(fn) && length(fn) == 3L && is.name(fn[[3]])) return(as.character(fn[[3]]))
    ""
  }
  calls <- sys.calls()
  for (k in seq_along(calls)) {
    f <- sys.function(k)
    if (!is.function(f) || !identical(topenv(environment(f)), ns)) next
    name <- head_name(calls[[k]])
    if (name %in% facing) return(calls[[k]])
    # an S3 method: show the generic's call, as the user wrote it
    generic <- sub("[.](tessary_design|tessary_summary)$", "", name)
    if (generic != name) {
      if (k > 1L && head_name(calls[[k - 1L]]) == generic) return(calls[[k - 1L]])
      call <- calls[[k]]
      call[[1]] <- as.name(generic)
      return(call)
    }
  }
  NULL
}

# Errors are of class "tessary_error" and of one kind below it, so that
# callers can catch one kind: "tessary_error_input" (arguments and data),
# "_design" (a design that is invalid or cannot do what is asked), "_file"
# (the file system), "_block" (a block that failed on its worker) and
# "_dependency" (a suggested package that is missing).
abort <- function(fmt, ..., .kind = "input") {
  msg <- if (...length()) sprintf(fmt, ...) else fmt
  stop(structure(class = c(paste0("tessary_error_", .kind), "tessary_error", "error",
                           "condition"),
                 list(message = msg, call = user_call())))
}

# Warnings are of class "tessary_warning" and of one kind below it:
# "tessary_warning_new_values" (new rows that recode a binary column),
# "_novel_level" (a factor level the design did not learn) and "_names"
# (ambiguous term names).
warn <- function(fmt, ..., .kind = "names") {
  msg <- if (...length()) sprintf(fmt, ...) else fmt
  warning(structure(class = c(paste0("tessary_warning_", .kind), "tessary_warning", "warning",
                              "condition"),
                    list(message = msg, call = user_call())))
}

# A default that changed, said once per session to a call that leaves the
# argument out, with the value that gives the old behaviour.
changed_default <- function(fun, arg, now, was) {
  key <- paste0("tessary.default.", fun, ".", arg)
  if (is.null(getOption(key))) {
    options(structure(list(TRUE), names = key))
    inform("%s() now takes %s = %s by default, as the package's other functions do; give %s = %s for the former default",
           fun, arg, now, arg, was)
  }
}

# A few offenders, quoted, for a message.
some <- function(v, most = 5L) {
  v <- unique(v)
  s <- paste0("'", utils::head(v, most), "'", collapse = ", ")
  if (length(v) > most) s <- paste0(s, sprintf(" and %d more", length(v) - most))
  s
}

# A native routine; its errors are raised again with the user's call. A
# calling handler, not tryCatch(): returning a large result through
# tryCatch() was measured to cost the next call of the same size a
# collection of its own (50 x 1,000 to second order: 0.072 s, not 0.046 s).
native <- function(name, ...) {
  withCallingHandlers(.Call(name, ..., PACKAGE = "tessary"),
                      error = function(e) abort("%s", conditionMessage(e)))
}

inform <- function(fmt, ...) {
  msg <- if (...length()) sprintf(fmt, ...) else fmt
  message(structure(class = c("tessary_message", "message", "condition"),
                    list(message = paste0(msg, "\n"), call = user_call())))
}
