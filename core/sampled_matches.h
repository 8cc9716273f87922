// A quick greedy parse of a sample of a block, for estimates of the work of a match finder.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vorn {

// What a greedy parse with 4-byte matches finds in up to 16 windows of 32 KiB spread evenly
// over the n bytes (all of them when they are fewer); a window may match any byte before it.
struct MatchShares {
  double literals = 0;       // share of the parsed bytes that no match covers
  double short_matches = 0;  // share covered by matches shorter than 16 bytes
};

MatchShares SampledMatches(const uint8_t* data, size_t n);

}  // namespace vorn
