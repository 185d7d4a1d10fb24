# A Parquet file's footer, read and rewritten as far as a file of some of
# its row groups needs: nanoparquet reads a file whole, so a run of row
# groups is read as a file of its own, the run's bytes behind the magic
# and a footer that lists the run's groups alone, their offsets moved with
# the bytes. The footer is a Thrift struct in the compact protocol; every
# value this code does not move is copied as its bytes, so that whatever
# a writer put there (statistics, the Arrow schema that gives factors
# their levels) reads as before. Positions are 1-based into the footer's
# bytes; file offsets are 0-based, as the footer gives them.

parquet_magic <- charToRaw("PAR1")

# The footer of `file`: where it starts and its length, the spans of its
# top-level fields, and each row group's span in it, rows, and the bytes of
# the file its column chunks take (`lo` to `hi`, end exclusive). What is no
# footer this code can read (encrypted, column chunks in other files, a
# chunk outside the file's data) is an error.
parquet_footer <- function(file) {
  size <- file.size(file)
  con <- file(file, "rb")
  on.exit(close(con))
  if (size < 12) stop("too short for a Parquet file")
  seek(con, size - 8)
  tail <- readBin(con, "raw", 8L)
  if (identical(tail[5:8], charToRaw("PARE"))) stop("its footer is encrypted")
  if (!identical(tail[5:8], parquet_magic)) stop("it does not end as a Parquet file")
  len <- readBin(tail[1:4], "integer", size = 4L, endian = "little")
  if (len <= 0 || len > size - 12) stop("its footer's length is out of the file")
  at <- size - 8 - len
  seek(con, at)
  raw <- readBin(con, "raw", len)
  top <- tc_fields(raw, 1L)
  if (8L %in% top$id) stop("its columns are encrypted")
  at_groups <- match(4L, top$id)
  if (is.na(at_groups) || top$type[at_groups] != 9L) stop("its footer lists no row groups")
  lst <- tc_list(raw, top$from[at_groups])
  if (lst$n && lst$type != 12L) stop("its row groups are not structs")
  pos <- lst$first
  g <- matrix(0, lst$n, 5L, dimnames = list(NULL, c("from", "to", "rows", "lo", "hi")))
  for (k in seq_len(lst$n)) {
    rg <- group_scan(raw, pos)
    g[k, ] <- c(pos, rg$after, rg$rows, rg$lo, rg$hi)
    pos <- rg$after
  }
  groups <- as.data.frame(g)
  bad <- groups$lo < 4 | groups$hi > at | groups$hi < groups$lo
  if (any(bad)) stop(sprintf("row group %d lies outside the file's data", which(bad)[1]))
  list(footer_at = at, footer_length = len, top = top[c("id", "type", "from", "to")],
       groups = groups)
}

# A RowGroup at `pos`, walked once: its rows, the bytes of the file its
# column chunks take (from the least first page, the dictionary's where
# there is one, to the end of the last chunk; `lo`, `hi`) and the position
# after it.
group_scan <- function(raw, pos) {
  lo <- Inf
  hi <- -Inf
  chunk_meta <- function(id, type, at) {
    if (id == 1L) stop("its column chunks are in other files")
    if (id != 3L) return(NULL)
    if (type != 12L) stop("a column chunk's metadata is not a struct")
    md <- tc_fields(raw, at)
    first <- tc_field_int(raw, md, 9L, "a column chunk's first page")
    dict <- if (11L %in% md$id) tc_field_int(raw, md, 11L, "a column chunk's dictionary page") else NA
    # a dictionary offset of 0 is one writers put for none
    if (!is.na(dict) && dict >= 4) first <- min(first, dict)
    lo <<- min(lo, first)
    hi <<- max(hi, first + tc_field_int(raw, md, 7L, "a column chunk's size"))
    md$after
  }
  chunks <- function(id, type, at) {
    if (id != 1L) return(NULL)
    lst <- tc_list(raw, at)
    if (type != 9L || (lst$n && lst$type != 12L)) stop("a row group's column chunks are no list of structs")
    at <- lst$first
    for (k in seq_len(lst$n)) {
      ch <- tc_fields(raw, at, chunk_meta)
      if (!3L %in% ch$id) stop("a column chunk has no metadata")
      at <- ch$after
    }
    at
  }
  rg <- tc_fields(raw, pos, chunks)
  if (!1L %in% rg$id) stop("a row group lists no column chunks")
  list(rows = tc_field_int(raw, rg, 3L, "a row group's number of rows"), lo = lo, hi = hi,
       after = rg$after)
}

# The part of a file a run of row groups (`run`, their numbers) reads.
parquet_part <- function(foot, run) {
  g <- foot$groups[run, , drop = FALSE]
  list(from = min(g$lo), to = max(g$hi), rows = sum(g$rows), spans = g[c("from", "to")],
       footer_at = foot$footer_at, footer_length = foot$footer_length, top = foot$top)
}

# The footer of the run's file, from the whole file's footer `raw`: its
# rows, the run's row groups with their offsets moved to where the run's
# bytes start (just after the magic), every other field as it was.
parquet_run_footer <- function(raw, part) {
  shift <- 4 - part$from
  top <- part$top
  values <- lapply(seq_along(top$id), function(k) {
    if (top$id[k] == 3L) return(tc_zigzag(part$rows))
    if (top$id[k] == 4L) {
      groups <- lapply(seq_len(nrow(part$spans)), function(r)
        moved_group(raw, part$spans$from[r], shift))
      return(c(tc_list_header(length(groups), 12L), unlist(groups)))
    }
    tc_span(raw, top$from[k], top$to[k])
  })
  tc_struct(top$id, top$type, values)
}

# A RowGroup with its offsets moved by `shift`: its column chunks' and its
# own file offset.
moved_group <- function(raw, pos, shift) {
  moved_struct(raw, pos, function(id, from, to) switch(as.character(id),
    "1" = {
      lst <- tc_list(raw, from)
      at <- lst$first
      chunks <- vector("list", lst$n)
      for (k in seq_len(lst$n)) {
        chunks[[k]] <- moved_chunk(raw, at, shift)
        at <- tc_fields(raw, at)$after
      }
      c(tc_list_header(lst$n, 12L), unlist(chunks))
    },
    "5" = tc_moved_int(raw, from, shift),
    tc_span(raw, from, to)))
}

# A ColumnChunk with its offsets moved; the page indexes' offsets and
# lengths are left out, as the run's file has no page index.
moved_chunk <- function(raw, pos, shift) {
  moved_struct(raw, pos, function(id, from, to) switch(as.character(id),
    "2" = tc_moved_int(raw, from, shift),
    "3" = moved_struct(raw, from, function(id, from, to) {
      # the pages' offsets move; a bloom filter is not copied
      if (id %in% 9:11) tc_moved_int(raw, from, shift)
      else if (id %in% 14:15) NULL
      else tc_span(raw, from, to)
    }),
    "4" = , "5" = , "6" = , "7" = NULL,
    tc_span(raw, from, to)))
}

# The struct at `pos` re-encoded with each field's value as `value(id,
# from, to)` gives it (NULL leaves the field out).
moved_struct <- function(raw, pos, value) {
  f <- tc_fields(raw, pos)
  values <- lapply(seq_along(f$id), function(k) value(f$id[k], f$from[k], f$to[k]))
  keep <- !vapply(values, is.null, NA)
  tc_struct(f$id[keep], f$type[keep], values[keep])
}

# The compact protocol. An unsigned varint at `pos`: its value (a double,
# exact to 2^53, as file offsets are) and the position after it.
tc_varint <- function(raw, pos) {
  v <- 0
  m <- 1
  repeat {
    if (pos > length(raw)) stop("its footer is cut short")
    b <- as.integer(raw[pos])
    pos <- pos + 1
    v <- v + (b %% 128L) * m
    if (b < 128L) return(c(v, pos))
    m <- m * 128
    if (m > 2^63) stop("its footer holds a malformed number")
  }
}

tc_varint_raw <- function(v) {
  out <- raw(10)
  k <- 0L
  repeat {
    b <- v %% 128
    v <- (v - b) / 128
    k <- k + 1L
    out[k] <- as.raw(if (v > 0) b + 128 else b)
    if (v == 0) return(out[seq_len(k)])
  }
}

tc_zigzag <- function(v) tc_varint_raw(if (v >= 0) 2 * v else -2 * v - 1)

tc_unzigzag <- function(v) if (v %% 2 == 0) v / 2 else -(v + 1) / 2

tc_span <- function(raw, from, to) if (to > from) raw[from:(to - 1)] else raw(0)

# An integer field's value (of type i16, i32 or i64), or an error naming
# it (`what`) where the struct lacks it.
tc_field_int <- function(raw, f, id, what) {
  k <- match(id, f$id)
  if (is.na(k) || !f$type[k] %in% 4:6) stop(sprintf("its footer lacks %s", what))
  tc_unzigzag(tc_varint(raw, f$from[k])[1])
}

tc_moved_int <- function(raw, from, shift) tc_zigzag(tc_unzigzag(tc_varint(raw, from)[1]) + shift)

# A list's (or set's) size, element type and first element.
tc_list <- function(raw, pos) {
  if (pos > length(raw)) stop("its footer is cut short")
  h <- as.integer(raw[pos])
  n <- h %/% 16L
  pos <- pos + 1
  if (n == 15L) {
    v <- tc_varint(raw, pos)
    n <- v[1]
    pos <- v[2]
  }
  # every element takes a byte at least
  if (n > length(raw) - pos + 1) stop("its footer is cut short")
  list(n = n, type = h %% 16L, first = pos)
}

tc_list_header <- function(n, type)
  if (n < 15) as.raw(n * 16 + type) else c(as.raw(240 + type), tc_varint_raw(n))

# The position after a value of type `type` at `pos`.
tc_skip <- function(raw, pos, type) {
  if (type < 1L || type > 12L) stop("its footer holds an unknown type")
  switch(type,
    pos, pos,                                           # booleans: in the header
    pos + 1,                                            # byte
    tc_varint(raw, pos)[2], tc_varint(raw, pos)[2], tc_varint(raw, pos)[2],
    pos + 8,                                            # double
    { v <- tc_varint(raw, pos); v[2] + v[1] },          # binary
    tc_skip_list(raw, pos), tc_skip_list(raw, pos),     # list, set
    {                                                   # map
      v <- tc_varint(raw, pos)
      pos <- v[2]
      if (v[1] > length(raw) - pos + 1) stop("its footer is cut short")
      if (v[1] > 0) {
        if (pos > length(raw)) stop("its footer is cut short")
        kt <- as.integer(raw[pos]) %/% 16L
        vt <- as.integer(raw[pos]) %% 16L
        pos <- pos + 1
        for (i in seq_len(v[1])) pos <- tc_skip_item(raw, tc_skip_item(raw, pos, kt), vt)
      }
      pos
    },
    tc_fields(raw, pos)$after)                          # struct
}

# An element of a list or map: a boolean there is a byte of its own.
tc_skip_item <- function(raw, pos, type) if (type %in% 1:2) pos + 1 else tc_skip(raw, pos, type)

tc_skip_list <- function(raw, pos) {
  lst <- tc_list(raw, pos)
  pos <- lst$first
  for (i in seq_len(lst$n)) pos <- tc_skip_item(raw, pos, lst$type)
  pos
}

# A struct's fields at `pos`: their ids, types and the spans of their
# values (`from`, `to` exclusive), and the position after its stop byte.
# `visit(id, type, at)`, where given, reads a value itself and gives the
# position after it, or NULL to have it skipped.
tc_fields <- function(raw, pos, visit = NULL) {
  id <- type <- integer()
  from <- to <- numeric()
  last <- 0
  repeat {
    if (pos > length(raw)) stop("its footer is cut short")
    h <- as.integer(raw[pos])
    pos <- pos + 1
    if (h == 0L) break
    t <- h %% 16L
    d <- h %/% 16L
    if (d) f <- last + d else {
      v <- tc_varint(raw, pos)
      f <- tc_unzigzag(v[1])
      pos <- v[2]
    }
    e <- if (!is.null(visit)) visit(as.integer(f), t, pos)
    if (is.null(e)) e <- tc_skip(raw, pos, t)
    if (e > length(raw) + 1) stop("its footer is cut short")
    id <- c(id, as.integer(f))
    type <- c(type, t)
    from <- c(from, pos)
    to <- c(to, e)
    last <- f
    pos <- e
  }
  list(id = id, type = type, from = from, to = to, after = pos)
}

# A struct from its fields' ids, types and values' bytes.
tc_struct <- function(id, type, values) {
  last <- 0
  parts <- vector("list", length(id))
  for (k in seq_along(id)) {
    d <- id[k] - last
    head <- if (d > 0 && d <= 15) as.raw(d * 16 + type[k]) else c(as.raw(type[k]), tc_zigzag(id[k]))
    parts[[k]] <- c(head, values[[k]])
    last <- id[k]
  }
  c(unlist(parts), as.raw(0))
}
