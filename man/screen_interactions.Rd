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
screen_interactions(x, y, keep = 100L, order = 2L, main = TRUE,
                    interaction_only = FALSE, columns = NULL, with = NULL,
                    drop_constant = FALSE, center = TRUE,
                    threads = default_threads(), response = NULL,
                    progress = TRUE, exclude = NULL)
}
\arguments{
  \item{x}{the rows to screen on: a numeric matrix, a data frame of numeric
    columns, a dense \code{Matrix} or a sparse one (screened as a
    \code{dgCMatrix}, never densified), with unique, non-empty column names
    (unnamed columns are \code{V1}, \dots, \code{Vp}), and finite values
    only.}
  \item{y}{the response: a numeric or logical vector of one finite value
    per row of \code{x}, not constant (a 0/1 response is fine).}
  \item{keep}{how many terms to keep, 0 or more; \code{Inf} keeps them
    all. The default, 100, is that of \code{\link{cv_interactions}} and
    the steps (it was 1000 before version 0.2.0; a call that leaves
    \code{keep} out says so once per session).}
  \item{order, main, interaction_only, columns, with}{as for
    \code{\link{interaction_design}}: they decide the candidates.}
  \item{drop_constant}{if \code{TRUE}, products involving a constant input
    column and products whose column is constant on \code{x} are no
    candidates.}
  \item{center}{if \code{TRUE} (the default), score the product of the
    factors centred on their means over the rows of \code{x}; if
    \code{FALSE}, the raw product. See Details.}
  \item{threads}{number of threads, as for \code{\link{expand_order2}}.
    Over row blocks, those of each block's pass: when not given, a worker
    takes the cores its plan gives it, as in \code{\link{expand_to_file}}.}
  \item{response}{the name of the response column, in place of \code{y}:
    of \code{x}, or of every block when \code{x} is a list of row blocks
    (matrices, data frames or functions returning one; factor and text
    columns are coded as the stacked rows code them, see
    \code{\link{column_summary}}), which are then screened on the workers of
    the current \code{future::plan()}: a first pass for their summaries and
    column means (a dummy's from its level's row count), a second for each
    block's sums per candidate, taken about the means learnt and merged in
    block order by the pairwise update of means and co-moments, so that the
    scores equal those of the stacked rows (within about 1e-12) for any
    split into blocks. A block read in the second pass must have the rows,
    the column names and the kinds of columns (text or numbers) it had in
    the first; otherwise the call is an error naming the block. A worker holds its
    block and seven numbers per candidate; where these would take more than
    a quarter of the machine's memory (or the option
    \code{tessary.screen_memory}, in bytes), the candidates go in ranges,
    one pass over the blocks each.}
  \item{exclude}{names or positions of columns of \code{x} to leave out
    before anything is coded (\pkg{glmnet}'s \code{exclude}, for the
    columns of the data), such as an identifier: a text column of more
    distinct values than half the rows (and more than 20) is refused as
    one, naming it. For rows in memory.}
  \item{progress}{for a list of blocks: if \code{TRUE}, each block done in
    each pass is signalled through \pkg{progressr} (when it is installed),
    under any plan; what shows is up to the user's handlers, as
    \pkg{progressr} has it: \code{progressr::handlers(global = TRUE)} once,
    or \code{progressr::with_progress()} around the call; in a script or a
    scheduler's job also \code{options(progressr.enable = TRUE)}, without
    which \pkg{progressr} shows nothing outside an interactive session. \code{FALSE} signals nothing.}
}
\details{
With \code{center = TRUE}, a candidate's score is \code{abs(cor(z, y))}
for the product of its factors centred on their means: \code{(a -
mean(a)) * (b - mean(b))}, \code{(a - mean(a))^2}, \code{(a - mean(a)) *
(b - mean(b)) * (c - mean(c))}, and so on. With \code{center = FALSE} it
is the correlation of the column as \code{predict()} builds it, \code{a *
b} or \code{(a * b) * c}.

Why centre: on inputs that are not centred (any data in physical units)
the raw product \code{a * b} is correlated with \code{a} and \code{b}
themselves, since \code{a * b = (a - mean(a)) * (b - mean(b)) + mean(b) * a
+ mean(a) * b - mean(a) * mean(b)}; ranked raw, the kept slots fill with
products of the strongest main effects, which the main effects already
explain. The centred product is the part of the interaction that is not a
main effect, and its score does not change when an input column is shifted
by a constant. Either way, the kept design builds the raw
\code{model.matrix()} columns: only the ranking differs, and a lasso on
main effects plus the kept products fits the same models as on centred
products.

A constant column scores 0, and so does a product that overflows (an
element beyond the largest double from finite factors), which has no
usable column. In centred mode a product whose raw column is constant (two
dummies that never meet) scores 0 too: its column carries nothing,
although its centred product is not constant. The best \code{keep} are
kept, ties at the cut-off going to the earlier term; they come in design
order after the main effects.

Scores agree with the plain-R \code{abs(cor())} of the same columns to
about 1e-12 (tested within 1e-9): the sums behind each score are taken
about the factors' means (for raw products, the product less the product
of the means, corrected exactly), the response is centred after an exact
scaling by a power of two, and products whose sums lose precision
(near-constant ones, squares near the smallest double, or raw products
small against their parts) are scored again from their rows.

The work is blocked sums over panels of rows of \code{x}, on
\code{threads} threads, in memory of the order of a few hundred kilobytes
per thread plus \code{keep} terms per thread beyond \code{x} itself: the
expansion is never built, nor a centred copy. A sparse \code{x} is screened
on its stored entries: a product of centred columns equals one value on
every row where neither factor stores an entry, so its sums need only the
rows either stores; the memory is that of the non-zeros, \code{y} and the
kept terms. Scores and the kept set are the same for every thread count.

A dense \code{x} is scored by a register-blocked kernel with two
variants: on a CPU with AVX2 and FMA, 4-wide fused multiply-adds (chosen
at run time by a check of the CPU, not by compiler flags);
elsewhere a portable 2-wide one. The two differ by rounding only: their
scores agree within 1e-12 relative (1e-15 absolute for scores below
0.001), and so do their kept sets but for terms whose scores tie within
that at the cut-off. \code{options(tessary.kernel = "portable")} or the
environment variable \code{TESSARY_KERNEL=portable} forces the portable
one.

Screening all rows and then cross-validating a lasso on the kept terms of
the same rows is optimistic: the cross-validation never sees the selection.
\code{\link{cv_interactions}()} repeats the selection inside each fold.
}
\value{
A design (see \code{\link{interaction_design}}) whose term table,
\code{as.data.frame()}, has a column \code{score}: each kept term's score,
\code{NA} for the main effects.
}
\seealso{\code{\link{cv_interactions}}, \code{\link{interaction_design}}}
\examples{
set.seed(1)
x <- matrix(rnorm(300 * 40), 300, dimnames = list(NULL, paste0("x", 1:40)))
y <- x[, 3] * x[, 7] - x[, 10]^2 + rnorm(300)
s <- screen_interactions(x, y, keep = 10)
tail(as.data.frame(s)[, c("term", "score")], 10)
m <- predict(s, x)    # 40 main effects and the 10 best products
dim(m)
}
