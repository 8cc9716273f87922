// The reading order of the blocks.
#include "compress/block_order.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

namespace vorn {
namespace {

TEST(ReadingOrder, Examples) {
  auto all = [](size_t) { return true; };
  struct Case {
    std::vector<double> costs;
    int threads;
    std::vector<size_t> order;
  };
  const Case cases[] = {
      {{10, 1, 1, 1, 9}, 1, {0, 1, 2, 3, 4}},  // one thread: index order
      {{7}, 8, {0}},
      {{}, 4, {}},
      {{0, 0, 0}, 4, {0, 1, 2}},                // nothing costs anything
      {{1, 5, 2, 5, 3}, 4, {1, 3, 4, 2, 0}},    // room for all: longest first, equal costs in index order
      {{0, 3, 0, 2}, 4, {1, 3, 0, 2}},          // free blocks wait for their turn
      // Two threads: at most four blocks read ahead of the next to write (block 0 until it is
      // read), then the next to write, and again the longest once there is room.
      {{1, 2, 3, 4, 5, 6, 7, 8}, 2, {7, 6, 5, 4, 0, 1, 2, 3}},
      {{1, 9, 1, 1, 1, 1, 8, 7, 6, 5}, 2, {1, 6, 7, 8, 0, 9, 2, 3, 4, 5}},
      {{1, 1, 1, 1, 1, 1, 9, 8, 7, 6, 5}, 2, {6, 7, 8, 9, 0, 1, 2, 3, 4, 5, 10}},
  };
  for (const Case& c : cases) EXPECT_EQ(ReadingOrder(c.costs, c.threads, all), c.order);
  // A block that may not move is read in its turn.
  EXPECT_EQ(ReadingOrder({1, 5, 2, 5, 3}, 4, [](size_t i) { return i != 3; }), (std::vector<size_t>{1, 4, 2, 0, 3}));
}

// Whatever the costs: every block once, and never more than 2 x threads read beyond the next
// block to write.
TEST(ReadingOrder, PermutationWithinRoom) {
  std::mt19937 random(7);
  for (int round = 0; round < 200; ++round) {
    const size_t n = random() % 40;
    const int threads = 1 + static_cast<int>(random() % 6);
    std::vector<double> costs(n);
    for (double& c : costs) c = static_cast<double>(random() % 5);
    const std::vector<size_t> order = ReadingOrder(costs, threads, [](size_t i) { return i % 3 != 0; });
    std::vector<size_t> sorted = order;
    std::sort(sorted.begin(), sorted.end());
    for (size_t i = 0; i < n; ++i) ASSERT_EQ(sorted[i], i);
    std::vector<bool> read(n, false);
    size_t next = 0;
    for (size_t k = 0; k < n; ++k) {
      read[order[k]] = true;
      if (order[k] % 3 == 0) {
        EXPECT_EQ(order[k], next);  // fixed blocks only in their turn
      }
      while (next < n && read[next]) ++next;
      size_t ahead = 0;
      for (size_t i = next; i < n; ++i) ahead += read[i];
      ASSERT_LE(ahead, 2u * static_cast<size_t>(threads));
    }
  }
}

}  // namespace
}  // namespace vorn
