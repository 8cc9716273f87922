// Fixed-width binary records found by their repetition, until the record trial replaces this.
#pragma once

#include <cstdint>

#include "mathcodec/regions/region.h"

namespace m2 {

// A record region over the whole records of a segment of 64 KiB or more whose first 16 KiB repeat
// at one distance (2 to 256 bytes) more than at any other, then the rest raw; false, with *prog
// empty, otherwise.
bool binary_records(const unsigned char* data, uint64_t n, Prog* prog);

}  // namespace m2
