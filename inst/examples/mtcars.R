# Second- and third-order interaction features of mtcars, whose 'vs' and
# 'am' columns are binary and so are never squared or cubed.
library(tessary)

x <- as.matrix(mtcars)
classes <- column_classes(x)
cat("columns and their classes (1 constant, 2 binary, 3 multi-valued):\n")
print(setNames(classes, colnames(x)))

x2 <- expand_order2(x, classes)
x3 <- expand_order3(x, classes, x2)
for (r in list(list("second", x2), list("third", x3))) {
  m <- r[[2]]
  cat(sprintf("\n%s order: %d rows x %d columns\n", r[[1]], nrow(m), ncol(m)))
  cat("first terms:", head(colnames(m), 8), "\n")
}
cat("\nvs:am appears, I(vs^2) does not:",
    "vs:am" %in% colnames(x2), "I(vs^2)" %in% colnames(x2), "\n")

# A design learnt on 24 rows builds the same columns on the other 8, where
# some columns take fewer values and their squares would otherwise vanish.
test <- c(1, 2, 4, 7, 11, 14, 23, 25)
d <- interaction_design(mtcars[-test, ])
xt <- predict(d, mtcars[test, ])
cat(sprintf("\ndesign of the 24 training rows: %d columns; the 8 test rows: %d x %d\n",
            length(d), nrow(xt), ncol(xt)))
cat("expand_interactions() of the test rows alone would give",
    ncol(expand_interactions(mtcars[test, ])), "columns\n")
