// The byte forms in which a stream's values are stored in an external block, which a general
// codec then compresses as a whole.
//   0: one byte per value (the value's low byte)      1: LEB128 varint of the zigzag code
//   2: w bytes of the zigzag code, low byte first     3: w byte planes of the zigzag codes
//   4: w bytes of the zigzag code, high byte first
#pragma once

#include <cstdint>

#include "mathcodec/engine/engine_base.h"

namespace tv {

// Where a stream goes: slot -1 keeps it in the block, slot 0 or 1 names an external block.
struct ExtRoute {
  int slot = -1;
  int form = 0;
  int width = 1;
};

// Appends the stream in the given form and width to the block. Values that do not fit lose their
// high bytes: the router picks a form that holds every value.
void ext_serialize(const mcvec<long long>& vals, int form, int width, mcvec<unsigned char>& block);

// Reads n values of the given form and width from data[*pos .. size) into out, advancing *pos;
// fails "external block too short" or "bad external varint".
void ext_read(const unsigned char* data, uint64_t size, uint64_t* pos, int form, int width, uint64_t n,
              long long* out);

}  // namespace tv
