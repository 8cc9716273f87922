// Burrows-Wheeler transform (sorted by libdivsufsort) and its inverse.
//
// The transform of n bytes is n bytes plus the matrix rows of evenly spaced text
// positions ("segment starts"); the first of them, the row of the whole text, is the
// usual primary index. The inverse follows several segments at once, which hides most
// of the memory latency of the walk.
#pragma once

#include <cstdint>

namespace vorn::bsc {

// Number of segments of an n-byte block and log2 of their length.
int BwtSegmentShift(int n);
int BwtSegments(int n);

// Transforms text[0..n) (n >= 1). work has room for n int32 values; the transform is
// left in its first n bytes, the segment start rows in rows[0..BwtSegments(n)).
bool BwtForward(const uint8_t* text, int n, int32_t* work, uint32_t* rows);

// Inverts an n-byte transform in last[0..n) with its segment start rows. psi has room
// for n + 1 values. The text goes to out[0..n), which may be last itself. Returns false
// when a row is out of range.
bool BwtInverse(const uint8_t* last, int n, const uint32_t* rows, uint32_t* psi, uint8_t* out);

}  // namespace vorn::bsc
