\name{parquet_blocks}
\alias{parquet_blocks}
\title{Parquet files as row blocks}
\description{
Makes a list of row blocks of Parquet files, one per file or one per run
of a file's row groups: each a function of no arguments that reads its
rows with \pkg{nanoparquet} (a suggested package, which needs no system
library) into a data frame whose columns
keep the types written (factors, dates, date-times, integers, text), for a
worker to read its own rows in the block functions
(\code{\link{column_summary}()}, \code{\link{interaction_design}()},
\code{\link{screen_interactions}()}, \code{\link{expand_to_file}()},
\code{\link{cv_interactions}()}).
}
\usage{
parquet_blocks(files, columns = NULL, rows = NULL)
}
\arguments{
  \item{files}{the Parquet files, in row order, taken as absolute paths (a
    worker may run in another directory).}
  \item{columns}{the names of the columns to read, in that order; all of
    them when \code{NULL}.}
  \item{rows}{the least rows of a block: each file's row groups are read in
    runs of consecutive groups, each run the fewest that hold at least
    \code{rows} rows (a file's last run may hold fewer; a run never spans
    two files), so that one large file is many blocks; \code{rows = 1}
    makes every row group a block. When \code{NULL} (the default), each
    file is one block.}
}
\details{
Each file's schema is read from its footer when the blocks are made, so
that a file that is no Parquet file, or lacks a column of
\code{columns}, is an error naming it before any block is read.
Without \code{rows}, a file is one block: a data set written as many
files, as partitioned data sets are, is as many blocks. A block is the
data frame \code{nanoparquet::read_parquet(file)} gives, as a plain data
frame.

With \code{rows}, the files' footers are read when the blocks are made
(a footer of 2,000 row groups of 12 columns took 2.4 s), and a footer this
function cannot read (an encrypted file, column chunks kept in other
files, a damaged footer) is an error naming the file. \pkg{nanoparquet}
reads a file whole (its exported reader reads no single row group), so a
run is read as a temporary file of its own: the run's bytes, copied from
the file a piece at a time, and the file's footer listing the run's row
groups alone, every other part of it (the schema, the key-value metadata
that gives factors their levels, the statistics) as written. A block
then is what \code{read_parquet()} gives for the file's rows of the run,
and holds no more than the run's rows at a time; the temporary file is
removed once read. The blocks, stacked, are the file read whole.
}
\value{
A list of functions, one per file (or run of row groups), each returning
its rows as a data frame.
}
\seealso{\code{\link{csv_blocks}}, \code{\link{column_summary}}}
\examples{
if (requireNamespace("nanoparquet", quietly = TRUE) &&
    requireNamespace("future", quietly = TRUE)) {
  files <- file.path(tempdir(), sprintf("part\%d.parquet", 1:2))
  nanoparquet::write_parquet(mtcars[1:16, ], files[1])
  nanoparquet::write_parquet(mtcars[17:32, ], files[2])
  blocks <- parquet_blocks(files)
  s <- column_summary(blocks, response = "mpg", progress = FALSE)
  s$rows
  # one file of row groups of 8 rows, read 16 rows at a time
  one <- file.path(tempdir(), "groups.parquet")
  nanoparquet::write_parquet(mtcars, one,
    options = nanoparquet::parquet_options(num_rows_per_row_group = 8L))
  length(parquet_blocks(one, rows = 16))
}
}
