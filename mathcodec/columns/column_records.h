// The plain records the column model shares: a coding stage with its parameters, a context key
// naming another column, the nodes and inputs of an expression, the side marks of a numeric
// column and a decoded token column.
#pragma once

#include <cstdint>

#include "mathcodec/engine/engine_base.h"
#include "mathcodec/columns/record_stages.h"

namespace tv {

using Col = mcvec<long long>;
using Streams = mcvec<mcvec<long long>>;

// A context key: kind 0 col, 1 raw, 2 mag, 3 prevmag, 4 latent, 5 runs, 6 tapped, 7 pairs, 8 join.
struct Key {
  int32_t kind = 0;
  int32_t w1 = 0, w2 = 0, w3 = 0, w4 = 0;
};

// One expression node: op 0 leaf, 1 lag, 2 growth, 3 diff, 4 window, 5 div, 6 wrap.
struct ExNode {
  int32_t op = 0;
  int32_t child0 = -1;
  int32_t child1 = -1;
  int32_t fn = 0;
  int32_t leaf = 0;
  uint64_t arg = 0;
  int64_t offset = 0;
};

// One input column of an expression: kind 0 int, 1 real, 2 float, 3 table.
struct TLeaf {
  int32_t kind = 0;
  int32_t key = 0;
  int32_t prec = 0;
  int32_t table = 0;
  int32_t column = 0;
  int32_t change = 0;
  int64_t mult = 1;
};

// One reversible step of a column (the tag table is in stage_tags.h).
struct TStage {
  int32_t tag = 0;
  uint8_t tap = 0;
  mcvec<ExNode> nodes;
  mcvec<TLeaf> leaves;
  int32_t decimals = 0;
  int32_t qmode = 0;
  int32_t src_table = 0;
  int32_t src_col = 0;
  int32_t agg = 0;
  int64_t src_step = 1;
  int64_t src_base = 0;
  int64_t src_span = 1;
  int64_t a = 0;
  int64_t b = 0;
  int32_t width = 0;
  int32_t digits = 0;
  int32_t round = 0;
  int32_t mode = 0;
  int32_t n = 0;
  int32_t sign = 0;
  int64_t m = 0;
  mc::Stage rec;  // tags 22 (kind 0) and 23 (kind 3): float_size is the value width in bytes
  int32_t pow10 = 0;
  mcvec<Key> keys;
  mcvec<long long> ratios;
  mcvec<long long> vals;
};

// Side marks of a numeric slot column: negative zeros, verbatim exceptions, float print parts.
struct NZ {
  mcvec<unsigned char> neg_zero;
  mcvec<int32_t> exc_rows;
  mcvec<std::string> exc_text;
  bool has_exc = false;
  bool has_neg_zero = false;
  mcvec<long long> fp_modes;
  mcvec<long long> fp_fine;
  bool has_fp = false;
};

// A decoded token column: each row is len[i] bytes from start[i] of `bytes`.
struct TokCol {
  mcvec<unsigned char> bytes;
  mcvec<uint32_t> start;
  mcvec<uint32_t> len;
};

}  // namespace tv
