// Where to cut a block into parts of differing statistics, each transformed on its own:
// text and a word list, or code and prose, sort poorly together.
#pragma once

#include <cstdint>
#include <vector>

namespace vorn::bsc {

// Most parts a block is cut into.
constexpr int kMaxParts = 255;

// Lengths of the parts of data[0..n) (n >= 1), in order; they add up to n.
std::vector<int> SplitParts(const uint8_t* data, int n);

}  // namespace vorn::bsc
