// Record widths of a segment of fixed-width binary records, found by byte-equality
// autocorrelation: in such a table the byte one record further on agrees with this one much more
// often than at other distances.
#pragma once

#include <cstddef>
#include <cstdint>

#include "mathcodec/engine/engine_base.h"

namespace m2 {

// At most three widths (2 to 512), best first; empty when the segment shows no record structure.
// Looks at 4096 positions spread over the first 0x60000 bytes, each against the 512 bytes after.
mcvec<unsigned long> width_candidates(const uint8_t* data, size_t length);

}  // namespace m2
