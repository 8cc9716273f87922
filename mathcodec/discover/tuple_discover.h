// Tuple discovery: a chain of length-prefixed binary records in a segment (tag bytes, a one- or
// two-byte length in either byte order, extension bytes that depend on the tag, alignment), the
// layout of gaps and length-prefixed strings inside their bodies, and the tuple program body
// that codes them; and the region program that places a tuple region between raw regions.
#pragma once

#include <cstddef>
#include <cstdint>

#include "mathcodec/engine/region.h"

namespace m2 {

struct TupleFound {
  mcvec<unsigned char> prog;  // the tuple program body
  uint64_t start = 0;         // offset of the chain's first record
  uint64_t end = 0;           // offset past the last record of the final cut
};

// Looks at the first MiB of the segment; true and `found` filled when a tuple program was made.
bool discover_tuple_body(const uint8_t* data, size_t len, TupleFound& found);

// A raw region of `start` bytes when start > 0, the tuple region of `length` bytes with the
// parameters its reader takes from `body`, and a raw region up to `total` when bytes remain.
// Fails with the tuple reader's message when it refuses the body.
Prog make_tuple_prog(const mcvec<unsigned char>& body, size_t start, size_t length, size_t total);

}  // namespace m2
