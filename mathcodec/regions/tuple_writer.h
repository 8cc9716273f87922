// The writer of tuple bodies: the record layout and the planned segments in the form the tuple
// kind's reader takes. Slots are written in the reduced form of tuple bodies (no float print
// modes, no dictionary tokens) and stages by the simple-stage writer.
#pragma once

#include <cstdint>

#include "mathcodec/regions/tuple.h"

namespace m2 {

// One numeric field of a binary segment: `size` bytes at `offset`, type 0 integer, 2 float.
struct Tile {
  uint64_t offset = 0;
  int32_t type = 0;
  int32_t size = 0;
};

// One planned segment: 0 binary, 1 character, 2 text template (any other kind is written as 2).
struct DSeg {
  uint32_t kind = 0;
  uint64_t width = 0;
  mcvec<Tile> tiles;
  mcvec<mcvec<tv::TStage>> stages;  // binary: one list per tile
  mcvec<std::pair<uint64_t, uint64_t>> char_fields;
  mcvec<tv::Slot> slots;  // character: one token slot per field
  mcvec<tv::Part> parts;  // template
};

mcvec<unsigned char> write_tuple_body(const FTu& layout, const mcvec<DSeg>& segments);
void wr_slot(mcvec<unsigned char>& out, const tv::Slot& slot);

}  // namespace m2
