\name{hierarchy}
\alias{hierarchy}
\alias{term_groups}
\alias{groups}
\title{Close a set of terms under their parents; groups for hierarchical penalties}
\description{
A term's parents are the terms one order lower made of its factors:
\code{a} and \code{b} for \code{a:b}, \code{a} for \code{I(a^2)},
\code{a:b}, \code{a:c} and \code{b:c} for \code{a:b:c}, \code{I(a^2)} and
\code{a:b} for \code{I(a^2):b}, \code{I(a^2)} for \code{I(a^3)}; the
column \code{parents} of \code{as.data.frame(d)} lists them.
\code{hierarchy()} gives the smallest design that holds the given terms
and all their ancestors (strong hierarchy); \code{term_groups()} gives, for each
term of a design, the positions of the term and its ancestors in it, the
overlapping groups that hierarchical group-lasso fitters take.
}
\usage{
hierarchy(design, terms, factors = c("whole", "dummies"))
term_groups(design, factors = c("whole", "dummies"))
groups(design, ...)
}
\arguments{
  \item{\dots}{for \code{groups()}, the arguments of
    \code{term_groups()}.}
  \item{design}{(formerly \code{d}, which still works) a design, from \code{\link{interaction_design}} or
    \code{\link{screen_interactions}}.}
  \item{terms}{the terms to keep, as for \code{d[terms]}: names (a term's
    factors in any order), indices or a logical vector; all terms when
    missing.}
  \item{factors}{\code{"whole"} (the default) takes a factor's dummies as
    one unit, as \pkg{glinternet} takes a factor: a kept term of one dummy
    (\code{Condition_1Norm:area}) comes with the same term of each of its
    factor's other dummies, so that the closure holds the factor's main
    effect and products whole and \code{formula()} writes it
    (\code{Condition_1 + area + Condition_1:area}); in \code{term_groups()} a
    term's group holds those siblings and their ancestors too.
    \code{"dummies"} closes one dummy at a time.}
}
\details{
Every parent of a term that a design can hold is a term it can hold (a
square only of a column that is not binary, no two dummies of one factor),
so the closure is always a design of the same inputs. Its terms come in
design order; scores of a screened design are kept for the terms that had
them.

A lasso may keep \code{I(crim^2)} without \code{crim}, or \code{a:b:c}
without \code{a:b}. To refit under strong hierarchy, close the kept terms
and fit again on the closure's columns; a penalty that enforces hierarchy
itself takes the groups of \code{term_groups(hierarchy(d, kept))}, in which
each term's group holds the term and its ancestors, so that a term can
enter only with them (the latent overlapping group lasso).

\code{groups()} is the former name of \code{term_groups()}: it still works
on a design (with a message once per session) and hands anything else to
\pkg{dplyr}'s \code{groups()}, which recipes attaches, so that neither
masks the other.
}
\value{
\code{hierarchy()} gives a design; \code{term_groups()} a list with one integer
vector of column positions per term of \code{design}, the term's own position
included.
}
\seealso{\code{\link{interaction_design}}}
\examples{
x <- as.matrix(mtcars[, c("mpg", "wt", "hp")])
d <- interaction_design(x, order = 3)
head(as.data.frame(d)[, c("term", "parents")], 12)
names(hierarchy(d, c("wt:mpg:hp", "I(hp^2)")))
term_groups(hierarchy(d, "mpg:wt"))
if (requireNamespace("glmnet", quietly = TRUE)) {
  y <- mtcars$qsec
  fit <- glmnet::glmnet(predict(d, x), y, lambda = 0.05)
  b <- coef(fit)[-1, 1]
  kept <- names(b)[b != 0]
  h <- hierarchy(d, kept)              # kept terms and all their parents
  refit <- glmnet::glmnet(predict(h, x), y)
}
}
