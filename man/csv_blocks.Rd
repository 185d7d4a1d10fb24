\name{csv_blocks}
\alias{csv_blocks}
\title{CSV files as row blocks, each read in little more memory than its rows}
\description{
Makes a list of row blocks of CSV files, one per file: each a function of
no arguments that reads its file into the data frame \code{read.csv()}
would give, for a worker to read its own file in the block functions
(\code{\link{column_summary}()}, \code{\link{screen_interactions}()},
\code{\link{expand_to_file}()}, \code{\link{cv_interactions}()}).
Each file is read with \pkg{data.table}'s \code{fread()} where it is
installed, else (and with \code{engine = "base"}) by a reader of the
package's own: \code{read.csv()} holds every column twice at the end of
its read, so that reading a file takes about twice its data frame; the
base reader counts the file's lines first, allocates each column once at
its length and reads a run of rows at a time into it, in about 1.1 times
the data frame.
}
\usage{
csv_blocks(files, col_classes = NULL, sep = ",", quote = "\"", dec = ".",
           na.strings = "NA", guess = 1000L, engine = c("auto", "fread", "base"))
}
\arguments{
  \item{files}{the CSV files, one block each, in row order, taken as
    absolute paths (a worker may run in another directory). Each has a
    header line; compressed files (gzip, bzip2, xz) are read as they are.}
  \item{col_classes}{the columns' classes, by name or in the order of the
    columns: \code{"numeric"} (or \code{"double"}), \code{"integer"},
    \code{"logical"}, \code{"character"}, \code{"factor"} (read as text: the
    block functions learn a text column's levels from every block, as
    \code{factor()} of the stacked column gives them), or \code{"NULL"} to
    leave the column out. When \code{NULL}, the classes are guessed from
    the first \code{guess} rows of the first file that has rows (and of
    the next ones while fewer rows were seen, or a column was \code{NA}
    throughout them), as \code{read.csv()} guesses them. A column whose class is not given, that is \code{NA}
    throughout the rows guessed from, or whose fields are quoted (as
    \code{write.csv()} quotes a factor, whose levels may be numbers), is
    read as text and converted as \code{read.csv()} converts it, file by
    file.}
  \item{sep, quote, dec, na.strings}{as in \code{read.csv()}; \code{sep}
    is one character.}
  \item{guess}{the number of rows the classes are guessed from.}
  \item{engine}{the reader of each file: \code{"fread"},
    \pkg{data.table}'s \code{fread()} on one thread (a suggested package);
    \code{"base"}, \code{scan()} a run of rows at a time into columns
    allocated once; \code{"auto"} (the default) \code{"fread"} where
    \pkg{data.table} is installed. Both give the same data frame. On a
    plain file of 370 MB \code{"fread"} took 1.0 s and \code{"base"} 5.2 s
    (\code{read.csv()} 52 s), but \code{fread()} maps the file into the
    process, so that the process's peak resident memory is about the file
    plus the data frame (774 MB against 391 MB; the file's pages are the
    system's cache, given back under memory pressure): \code{"base"} for
    workers short of memory. Compressed files, and files \code{fread()}
    reads with a warning (a malformed line, text in a column of numbers,
    a quote never closed), are read by the base reader, which says what is
    wrong. A number in quotes in a column given as \code{"numeric"} is read
    as the number by \code{fread()}, and is an error to the base reader.}
}
\details{
A file reads as \code{read.csv(file, colClasses = , stringsAsFactors =
FALSE)} reads it, with names made syntactic and unique, except that
numbers guessed are read as doubles (the block functions take every
number as a double) and factors as text. A column guessed as numbers that
holds text after the rows guessed from is an error naming the file: give
the classes in \code{col_classes} (text, say) for such a column. A number
in quotes is text to a column given as \code{"numeric"}, as it is to
\code{read.csv(colClasses = )}. The header's names are read with the white
space around them stripped, as \code{read.csv()} reads them.

A malformed file is an error naming the file and the line, where
\code{read.csv()} would make up rows or cut the file short: a line of more
fields than the header (a line of fewer is filled with \code{NA}, as
\code{read.csv()} fills it), a quote that is never closed, and a gzip file
cut short or damaged (every member's length and checksum are checked as
the file's lines are counted).

The classes are guessed once, in the caller's process, so that every file
is read with the same classes. Each reading runs where the block function
is called (on a worker, under the current \code{future::plan()}) and
counts the file's lines, reading it twice from the disk.
}
\value{
A list of functions, one per file, each returning the file's rows as a
data frame.
}
\seealso{\code{\link{column_summary}}, \code{\link{cv_interactions}}}
\examples{
csv <- file.path(tempdir(), sprintf("part\%d.csv", 1:2))
write.csv(mtcars[1:16, ], csv[1], row.names = FALSE)
write.csv(mtcars[17:32, ], csv[2], row.names = FALSE)
blocks <- csv_blocks(csv)
str(blocks[[1]]())
if (requireNamespace("future", quietly = TRUE)) {
  s <- column_summary(blocks, progress = FALSE)   # each block read where it is summarised
  s$rows
}
}
