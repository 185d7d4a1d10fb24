\name{expand_to_file}
\alias{expand_to_file}
\title{Expand row blocks into a file-backed big.matrix on future workers}
\description{
Creates a file-backed \code{big.matrix} (package \pkg{bigmemory}) of the
blocks' rows by \code{length(design)} doubles, columns named
\code{names(design)}, and fills it block by block on the workers of the
current \code{future::plan()}: each worker evaluates its block, expands it
with the design and writes its rows straight into the file.
}
\usage{
expand_to_file(design, blocks, file, overwrite = FALSE,
               progress = TRUE, threads = default_threads(), rows = NULL,
               response = NULL)
}
\arguments{
  \item{design}{a design, from \code{\link{interaction_design}}.}
  \item{blocks}{a non-empty list of row blocks, in row order: matrices,
    data frames or \code{dgCMatrix} objects, or functions of no arguments
    returning one (a function is evaluated on a worker, so a worker can
    read its own file; it is called twice, once to count its rows unless \code{rows} gives
    them, so it should give the same rows each time: it gets no parallel random-number
    stream, and one that draws random numbers should set its own seed).}
  \item{file}{the backing file to create; its descriptor file is
    \code{paste0(file, ".desc")}, beside it.}
  \item{overwrite}{if \code{FALSE}, an existing \code{file} or descriptor
    is an error, and of two calls writing one path at once exactly one
    succeeds; if \code{TRUE}, they are replaced.}
  \item{progress}{if \code{TRUE}, each block done in
    each pass is signalled through \pkg{progressr} (when it is installed),
    under any plan; what shows is up to the user's handlers, as
    \pkg{progressr} has it: \code{progressr::handlers(global = TRUE)} once,
    or \code{progressr::with_progress()} around the call; in a script or a
    scheduler's job also \code{options(progressr.enable = TRUE)}, without
    which \pkg{progressr} shows nothing outside an interactive session. \code{FALSE} signals nothing.}
    (Each block counts once per pass: twice where its rows are counted
    first, once with \code{rows}.)
  \item{threads}{threads of each block's expansion. When not given, the
    caller's process takes \code{\link{default_threads}()} and a worker
    the cores its plan gives it (\code{future::availableCores()}: one on a
    multisession worker, a job's CPUs on a scheduler), as the fit and
    screening over blocks do.}
  \item{rows}{the blocks' row counts: a summary of them
    (\code{\link{column_summary}}, or the design's
    \code{interaction_design(blocks)} pass made by hand with
    \code{column_summary()} on each block), which records them, or a vector
    of counts. Then the blocks are not counted first: a summary-then-write
    flow evaluates each block function twice in all. A block whose rows
    differ from its count is an error naming it. \code{NULL} counts them.}
  \item{response}{the name of a response column in every block: it is left
    out of the expansion and returned beside it.}
}
\details{
The result is bit-identical to \code{predict(design, do.call(rbind,
blocks))}, without row names and without the \code{"order"} attribute. A
block whose columns do not fit the design, or whose evaluation fails, is
an error naming the block.

The rows are written into a new file of this call's own in the directory
of \code{file} (named \code{tessary-<host>-<pid>-<suffix>.part}, the
suffix made of the time and a count, so that no random number of the
user's is drawn), whose disk space is reserved before any block is
written. Only when every block is written and synced, and its descriptor
written beside it and read back (a full disk is an error here), is the
pair published at the result's names. Without \code{overwrite}, both are
made only where no file is (hard links, or on a file system without them
renames under the lock below), so that of two calls on one path exactly
one wins and the other is an error. With \code{overwrite = TRUE} the new
rows keep a name of their own (\code{tessary-<host>-<pid>-<suffix>.rows}),
which the new descriptor names, and \code{file} becomes a hard link to
them: since no descriptor ever names rows that a later writer put in its
place, a reader that attaches the descriptor at any moment finds the old
complete pair or the new one, however long it takes between reading the
descriptor and opening the rows. The old rows are removed a moment after
the new descriptor is in place; an old descriptor that names \code{file}
itself (a result made without \code{overwrite}) is first pointed at a
name of the old rows of their own. On a file system without hard links
the new rows are renamed over \code{file}, and a reader that opens them
just as that happens may find them under the old descriptor. Calls on one
result take turns while they publish, through a lock directory
\code{paste0(file, ".lock")} (made atomically on any file system; one left
by a killed process of this host is taken over), so the one that
publishes last is the result. So a call that fails or is interrupted
leaves the old result as it was, and a call killed with its workers (a
scheduler's time limit, the out-of-memory killer) leaves at most its own
files, which the next call in that directory removes once their process
no longer runs on this host, as it removes rows no descriptor names any
more.

The blocks go to the workers in chunks of consecutive blocks, one chunk
per worker, each with its own blocks only. Once a block has failed, no
further chunk is started and the file is removed, which stops the other
workers at their next block (a worker writes only into the file its call
created, checked by identity); the error is raised when all of them have
stopped, so that nothing the call started writes after it returned.

Each worker holds its chunk's blocks (for blocks given as functions, the
one it evaluates) and, at a time, a buffer of about 32 MB of result
columns, each column's segment of rows written at its place in the file:
its memory is bounded by the block, never by the block's expansion. A
block function runs on a worker, so it must carry what it uses: make it
with \code{local()} or a function factory that \code{force()}s its
arguments, not as a closure over the global environment. Every block's
writes are synced to the file system before the worker reports it done,
so workers on several machines (\code{plan(cluster, workers = hosts)}) can
share a file on a network file system, whose write bandwidth then bounds
the speed.
}
\value{
A list of class \code{tessary_file}, with or without \code{response}:
\code{x}, the attached \code{big.matrix}, and \code{y}, the response, a
numeric vector in block order (\code{NULL} without \code{response}), as a
fitter takes them: \code{biglasso(r$x, r$y)}. (The result without a
response used to be the \code{big.matrix} itself; indexed as one,
\code{r[i, j]}, it still gives the matrix's values, with a message once
per session, and \code{dim(r)} is the matrix's.)

Beside the descriptor, \code{paste0(file, ".json")} describes the result
for other languages: the rows' file (\code{"file"}, as the descriptor
names it, in the same directory), \code{"rows"}, \code{"columns"},
\code{"dtype"} (\code{"<f8"}: little-endian doubles), \code{"byte_order"},
\code{"order"} (\code{"F"}: column-major) and the column \code{"names"}.
NumPy reads it as
\preformatted{meta = json.load(open("r.bin.json"))
x = numpy.memmap(os.path.join(os.path.dirname("r.bin"), meta["file"]), dtype=meta["dtype"],
                 mode="r", shape=(meta["rows"], meta["columns"]), order="F")}
}
\seealso{\code{\link{column_summary}}, \code{\link{interaction_design}}}
\examples{
if (requireNamespace("bigmemory", quietly = TRUE) &&
    requireNamespace("future", quietly = TRUE)) {
  x <- as.matrix(mtcars)
  blocks <- list(x[1:16, ], x[17:32, ])
  d <- interaction_design(blocks)
  f <- tempfile()
  m <- expand_to_file(d, blocks, f, progress = FALSE)
  dim(m)
  unlink(c(f, paste0(f, ".desc")))
}
}
