\name{default_threads}
\alias{default_threads}
\title{Default number of threads}
\description{
The number of threads an expansion uses when its call gives none.
}
\usage{
default_threads()
}
\details{
The option \code{tessary.threads} when set, else half the available cores
(at least 1). The count never exceeds the first number in
\env{OMP_THREAD_LIMIT} or \env{OMP_NUM_THREADS}, and is at most 2 under
\command{R CMD check} (when \env{_R_CHECK_LIMIT_CORES_} is set). The
native code further caps it at OpenMP's thread limit; a build without
OpenMP runs on one thread.
}
\value{A positive integer.}
\examples{
default_threads()
op <- options(tessary.threads = 1)
default_threads()
options(op)
}
