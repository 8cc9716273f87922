// Whether a segment looks like a delimited text table, and its layout: the first line, the CR LF
// vote, the delimiter and quote that most sampled rows agree on, and the column count. Then the
// row sample, whole rows spread over the table body, that the table trial plans on.
#pragma once

#include <cstdint>
#include <utility>

#include "mathcodec/engine/engine_base.h"

namespace m2::dtx {

struct TableLayout {
  int32_t delim = ',';
  int32_t quote = '"';  // 0: no quoting
  bool crlf = false;
  uint64_t cols = 0;
  uint64_t header = 0;  // the first line with its '\n'
  double agreement = 0;
};

// The field count of the row at `pos`, `next` set past its terminator (or to `len` when the data
// ends inside the row). 0 for a malformed row, `next` untouched.
uint64_t table_count(const unsigned char* data, uint64_t len, uint64_t pos, int32_t delim, int32_t quote,
                     bool crlf, uint64_t& next);
// At most `count` line starts spread evenly over [start, len), the first `start`.
void table_blocks(const unsigned char* data, uint64_t len, uint64_t start, uint64_t count, mcvec<uint64_t>& out);
// The layout of a segment; false when it does not look like a table.
bool table_layout(const unsigned char* data, uint64_t len, TableLayout& out);
// How many rows the sample of a table of `cols` columns takes.
uint64_t table_sample_size(uint64_t cols);

struct RowSample {
  mcvec<std::pair<uint64_t, uint64_t>> ranges;  // byte ranges of the body
  mcvec<unsigned char> bytes;                   // the ranges concatenated, each ending in '\n'
  bool whole = false;                           // the sample is the whole body
};

// Cuts a sample of about `rows` rows of the body (the bytes after the first line).
void sample_rows(const unsigned char* body, uint64_t n, const TableLayout& layout, uint64_t rows, RowSample& out);

}  // namespace m2::dtx
