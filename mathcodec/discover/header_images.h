// Images that announce themselves: uncompressed bitmaps and TIFFs found by their headers.
#pragma once

#include <cstdint>

#include "mathcodec/engine/region.h"

namespace m2 {

// The program of a segment that is one such image file (headers raw, pixels an image region);
// false, with *prog empty, for anything else.
bool header_image(const unsigned char* data, uint64_t n, Prog* prog);

}  // namespace m2
