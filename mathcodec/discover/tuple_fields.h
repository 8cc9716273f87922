// Tuple field planning: the fields inside each segment of a tuple layout, priced by the cost
// model on samples of the parsed records. Character segments become at most a few fixed-width
// token fields, binary segments numeric tiles cut by cost (string segments: tuple_template.h).
#pragma once

#include <cstdint>
#include <utility>

#include "mathcodec/regions/tuple_writer.h"

namespace m2 {

// One parsed record body: its bytes and one (offset, length) cell per layout entry.
struct TRow {
  const unsigned char* body = nullptr;
  uint64_t len = 0;
  mcvec<std::pair<uint32_t, uint32_t>> cells;
};

// A character segment of width `width` (entry `e` of the rows): split where the suffix classes
// of the sample first exceed its threshold; no field is wider than 64 bytes.
DSeg plan_char_segment(const mcvec<TRow>& sample, size_t e, uint64_t width);

// A binary segment of width `width`: tiles of 1, 2, 4 or 8 bytes covering it at the least
// estimated cost over the costing rows of the parsed rows (all up to 2^20, else eight windows of
// 131,072); their stages are planned later (tile_pipelines.h).
DSeg plan_binary_segment(const mcvec<TRow>& parsed, size_t e, uint64_t width);

}  // namespace m2
