// The order in which the compression reads its blocks.
#pragma once

#include <cstddef>
#include <functional>
#include <vector>

namespace vorn {

// Longest estimated cost first, so that no long block starts last while the other threads run
// out of work. A block read before the next block to write waits, once coded, until that one is
// written; at most 2 x `threads` blocks are read that far ahead, so that the waiting blocks never
// fill the pipeline's room. Blocks that `movable` rejects, and blocks that cost nothing, are read
// in index order. One thread, or one block: index order.
std::vector<size_t> ReadingOrder(const std::vector<double>& costs, int threads,
                                 const std::function<bool(size_t)>& movable);

}  // namespace vorn
