\name{column_summary}
\alias{column_summary}
\alias{c.tessary_summary}
\alias{print.tessary_summary}
\title{Mergeable column summaries of row blocks}
\description{
Summarises one block of rows by what the columns' classes depend on: per
column its distinct values under \code{==} up to three (\code{0} and
\code{-0} are one value) and its \code{NA} or \code{NaN} entries up to
three (each a value of its own), and the block's row count. \code{c()}
merges summaries into the summary of the rows stacked, so that the classes,
and a design, can be learnt from data that is never in one place.
}
\usage{
column_summary(x, response = NULL, progress = TRUE)
\method{c}{tessary_summary}(...)
\method{print}{tessary_summary}(x, ...)
}
\arguments{
  \item{x}{a block of rows: a numeric matrix, a data frame (of numeric,
    logical, factor and character columns), a dense \code{Matrix} or a
    \code{dgCMatrix}; or a list of row blocks (or functions returning one),
    summarised on the workers of the current \code{future::plan()} and
    merged. For \code{print()}, a summary.}
  \item{response}{the name of a response column to leave out of the
    summary; its sum and sum of squares are recorded instead.}
  \item{progress}{for a list of blocks: if \code{TRUE}, each block done in
    the pass is signalled through \pkg{progressr} (when it is installed),
    under any plan; what shows is up to the user's handlers, as
    \pkg{progressr} has it: \code{progressr::handlers(global = TRUE)} once,
    or \code{progressr::with_progress()} around the call; in a script or a
    scheduler's job also \code{options(progressr.enable = TRUE)}, without
    which \pkg{progressr} shows nothing outside an interactive session. \code{FALSE} signals nothing.}
  \item{...}{for \code{c()}, summaries of blocks with the same column names
    in the same order; unused for \code{print()}.}
}
\details{
A factor or character column is summarised by its levels and the count of
rows at each: \code{levels()} of a factor, the distinct values of a
character column. Summaries merge as \code{rbind()} stacks the blocks:
where the first block has the column as a factor, its levels are the union
in the order first seen, block by block; otherwise (text in the first
block, whatever the others hold) the stacked column is text, whose levels
are its sorted values (as \code{factor()} of the stacked column gives
them). A logical column that is \code{NA} throughout, as
\code{read.csv()} reads an empty text column, is text beside text and
numbers beside numbers. So a design from the blocks codes factors as a
design from the stacked rows does. One block may show a single level; the
merged summary needs two. A column that is text in one block and numbers
in another is an error naming the block. For \code{column_classes()} and
\code{print()}, a text column is binary once it has two levels (its
dummies are never squared) and constant with one.

Merging is associative and commutative in what it decides:
\code{column_classes()} of merged summaries equals \code{column_classes()}
of the stacked rows for every split of them, empty and one-row blocks
included. A block whose column names differ from the first block's is an
error naming the block and the column.

\code{\link{column_classes}()} and \code{\link{interaction_design}()} take a
summary in place of the rows. \code{interaction_design()} also takes a
list of row blocks, each a matrix, data frame or \code{dgCMatrix} or a
function of no arguments returning one (so that a worker reads its own
file); their summaries are computed on the workers of the current
\code{future::plan()}, in chunks of consecutive blocks, and merged.
}
\value{
\code{column_summary()} and \code{c()} give an object of class
\code{"tessary_summary"}: a list of the column \code{names}, the row count
\code{rows}, a 3-row matrix \code{values} of distinct values (\code{NA}
where unused), the counts \code{nvalues} and \code{nans}, and
\code{levels}, the levels of the text columns with their \code{kind}
(\code{"factor"}, \code{"character"} or \code{"empty"}) and
\code{counts} as attributes (\code{NULL} when there are none), \code{block_rows}, the row count of each block merged, in
block order (what \code{expand_to_file(rows = )} takes), and
\code{response}: the response's \code{name}, \code{sum} and \code{sumsq},
or \code{NULL}.
}
\seealso{\code{\link{expand_to_file}}}
\examples{
x <- as.matrix(mtcars)
s <- c(column_summary(x[1:10, ]), column_summary(x[11:32, ]))
s
identical(column_classes(s), column_classes(x))
d <- interaction_design(s)      # the design of all 32 rows
}
