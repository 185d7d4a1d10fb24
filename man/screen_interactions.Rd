\name{screen_interactions}
\alias{screen_interactions}
\title{Screen candidate interactions by their correlation with a response}
\description{
Scores every interaction term (order 2, and 3 for \code{order = 3}) that
\code{\link{interaction_design}(x, order, main, interaction_only, columns,
with)} would hold by the absolute Pearson correlation of its column with
\code{y}, without building the expansion, and returns a design of the main
effects and the \code{keep} best terms, ready for \code{predict()}.
}
\usage{
screen_interactions(x, y, keep = 1000L, order = 2L, main = TRUE,
                    interaction_only = FALSE, columns = NULL, with = NULL,
                    drop_constant = FALSE, threads = default_threads())
}
\arguments{
  \item{x}{the rows to screen on: a numeric matrix, a data frame of numeric
    columns or a dense \code{Matrix}, with unique, non-empty column names
    (unnamed columns are \code{V1}, \dots, \code{Vp}), and finite values
    only. A sparse matrix is refused: convert it with \code{as.matrix()}.}
  \item{y}{the response: a numeric or logical vector of one finite value
    per row of \code{x}, not constant (a 0/1 response is fine).}
  \item{keep}{how many terms to keep, 0 or more; \code{Inf} keeps them
    all.}
  \item{order, main, interaction_only, columns, with}{as for
    \code{\link{interaction_design}}: they decide the candidates.}
  \item{drop_constant}{if \code{TRUE}, products involving a constant input
    column and products whose column is constant on \code{x} are no
    candidates.}
  \item{threads}{number of threads, as for \code{\link{expand_order2}}.}
}
\details{
A candidate's score is \code{abs(cor(z, y))} for its column \code{z} as
\code{predict()} builds it (\code{x[, i] * x[, j]}, or \code{(x[, i] *
x[, j]) * x[, k]}); a constant column scores 0, and so does a product
that overflows (an element beyond the largest double from finite
factors), which has no usable column. The best \code{keep} are
kept, ties at the cut-off going to the earlier term; they come in design
order after the main effects. The sums behind each score are taken about
the product of the factors' means, so that columns whose means are large
against their spread lose no precision; near-constant columns are scored
again from their rows.

The work is a few passes of blocked sums over the columns of \code{x}, on
\code{threads} threads, in memory of the order of \code{x} plus
\code{keep} terms per thread: the expansion is never built. Scores and the
kept set are the same for every thread count.
}
\value{
A design (see \code{\link{interaction_design}}) whose term table,
\code{as.data.frame()}, has a column \code{score}: each kept term's score,
\code{NA} for the main effects.
}
\seealso{\code{\link{interaction_design}}}
\examples{
set.seed(1)
x <- matrix(rnorm(300 * 40), 300, dimnames = list(NULL, paste0("x", 1:40)))
y <- x[, 3] * x[, 7] - x[, 10]^2 + rnorm(300)
s <- screen_interactions(x, y, keep = 10)
tail(as.data.frame(s)[, c("term", "score")], 10)
m <- predict(s, x)    # 40 main effects and the 10 best products
dim(m)
}
