\name{parquet_blocks}
\alias{parquet_blocks}
\title{Parquet files as row blocks}
\description{
Makes a list of row blocks of Parquet files, one per file: each a function
of no arguments that reads its file with \pkg{nanoparquet} (a suggested
package, which needs no system library) into a data frame whose columns
keep the types written (factors, dates, date-times, integers, text), for a
worker to read its own file in the block functions
(\code{\link{column_summary}()}, \code{\link{interaction_design}()},
\code{\link{screen_interactions}()}, \code{\link{expand_to_file}()},
\code{\link{cv_interactions}()}).
}
\usage{
parquet_blocks(files, columns = NULL)
}
\arguments{
  \item{files}{the Parquet files, one block each, in row order, taken as
    absolute paths (a worker may run in another directory).}
  \item{columns}{the names of the columns to read, in that order; all of
    them when \code{NULL}.}
}
\details{
Each file's schema is read from its footer when the blocks are made, so
that a file that is no Parquet file, or lacks a column of
\code{columns}, is an error naming it before any block is read.
\pkg{nanoparquet} reads a file whole (its exported reader reads no single
row group), so a file is one block: a data set written as many files, as
partitioned data sets are, is as many blocks. A block is the data frame
\code{nanoparquet::read_parquet(file)} gives, as a plain data frame.
}
\value{
A list of functions, one per file, each returning the file's rows as a
data frame.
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
}
}
