/*
 * Picks one block per step: the longest unread movable block while fewer than `room` blocks are
 * read beyond `next`, otherwise `next` itself, which makes room again.
 */
#include "compress/block_order.h"

#include <algorithm>
#include <cstdint>

namespace vorn {

std::vector<size_t> ReadingOrder(const std::vector<double>& costs, int threads,
                                 const std::function<bool(size_t)>& movable) {
  const size_t n = costs.size();
  std::vector<size_t> order;
  order.reserve(n);
  if (threads < 2 || n < 2) {
    for (size_t i = 0; i < n; ++i) order.push_back(i);
    return order;
  }
  std::vector<size_t> longest;
  for (size_t i = 0; i < n; ++i)
    if (costs[i] > 0 && movable(i)) longest.push_back(i);
  std::stable_sort(longest.begin(), longest.end(), [&](size_t a, size_t b) { return costs[a] > costs[b]; });

  const size_t room = 2 * static_cast<size_t>(threads);
  std::vector<uint8_t> read(n, 0);
  size_t next = 0;   // the lowest block not read yet
  size_t ahead = 0;  // blocks read beyond it
  size_t l = 0;
  while (order.size() < n) {
    while (l < longest.size() && read[longest[l]]) ++l;
    const size_t i = ahead < room && l < longest.size() ? longest[l] : next;
    read[i] = 1;
    order.push_back(i);
    // The longest block can be `next` itself, and then it takes no room.
    if (i != next) {
      ++ahead;
      continue;
    }
    // Blocks read earlier that `next` now passes stop counting, so `ahead` stays the number of
    // read blocks above `next`.
    for (++next; next < n && read[next]; ++next) --ahead;
  }
  return order;
}

}  // namespace vorn
