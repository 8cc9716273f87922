/*
 * Shelf::init turns the settings into byte offsets within the caller's block and fills the tables
 * that place a symbol's nodes inside a slot. It sizes the hashed share first, since the fixed
 * regions are stacked behind it from top on, and then builds the node and cell tables, which do
 * not depend on the settings. Nothing is written to the block itself; init keeps the pointer and
 * records offsets.
 */
#include "cm/shelf.h"

#include <algorithm>
#include <cstring>

namespace qelshelf {
namespace {

// Several symbols share a cell; offsets 15..63 are not used by the nodes.
constexpr uint16_t kGuessOffset[256] = {
    37, 31, 33, 29, 47, 21, 43, 50, 52, 58, 62, 61, 59, 46, 22, 45,
    39, 44, 60, 23, 20, 36, 57, 23, 35, 42, 17, 37, 36, 40, 63, 27,
    31, 38, 27, 40, 30, 18, 63, 18, 58, 31, 37, 30, 35, 41, 40, 53,
    26, 17, 23, 39, 51, 52, 30, 34, 20, 63, 25, 26, 48, 32, 23, 41,
    33, 49, 57, 29, 54, 46, 44, 55, 61, 60, 35, 32, 50, 42, 53, 57,
    62, 36, 48, 47, 45, 18, 32, 37, 43, 57, 53, 60, 46, 56, 55, 55,
    21, 22, 59, 45, 36, 37, 19, 28, 60, 41, 56, 20, 54, 56, 38, 48,
    25, 24, 49, 58, 44, 28, 27, 21, 61, 43, 51, 51, 50, 34, 27, 32,
    53, 20, 49, 60, 60, 39, 41, 21, 26, 34, 31, 24, 34, 38, 20, 28,
    49, 37, 54, 24, 50, 25, 49, 32, 55, 24, 18, 60, 16, 26, 30, 50,
    51, 51, 31, 35, 28, 39, 22, 24, 54, 31, 62, 45, 58, 56, 27, 57,
    43, 40, 40, 54, 25, 50, 40, 19, 25, 38, 44, 59, 39, 34, 36, 19,
    32, 17, 46, 45, 25, 36, 55, 30, 51, 20, 42, 34, 55, 19, 44, 26,
    48, 23, 57, 50, 63, 34, 28, 17, 19, 63, 23, 36, 56, 48, 24, 44,
    30, 17, 21, 42, 57, 48, 38, 38, 27, 26, 56, 56, 23, 18, 55, 49,
    56, 18, 44, 28, 54, 27, 39, 63, 48, 38, 21, 32, 57, 17, 26, 42,
};

}  // namespace

void Shelf::init(const Settings& s, uint8_t* mem) {
  memory = mem;
  // A shift by 64 or more is undefined in C++, hence the test; from level 43 on the single set bit
  // is shifted out and b is 0.
  uint64_t b = s.level < 64 ? uint64_t(0x200000) << s.level : 0;
  b = std::min<uint64_t>(b, 0x80000000);
  const uint64_t base = s.base & ~uint64_t(kSlot - 1);
  if (s.level <= 42) {
    // Halves the share until the block fits, down to one slot of 0x200 bytes. With base 0, level 4
    // and limit 0x3000000, b goes from 0x2000000 through 0x1000000 to 0x800000.
    while (base + b + kFixedBytes > s.limit) {
      bool last = b <= 0x401;
      b /= 2;
      if (last) break;
    }
  }

  const uint64_t top = base + b;
  // Order 2 takes 65536 slots (0x2000000 bytes), order 0 one slot and order 1 256 slots, so in
  // either layout region 3 begins at top + 0x2020200.
  if (s.text) {
    order2 = top;
    order0 = top + 0x2000000;
    order1 = top + 0x2000200;
    hashed_size = top + 0x2000000;  // hashed slots also fall in the order-2 region
  } else {
    order0 = top;
    order1 = top + 0x200;
    order2 = top + 0x20200;
    hashed_size = top;
  }
  region3 = top + 0x2020200;
  region4 = top + 0x2040200;
  region5 = top + 0x2060200;

  // First nibble: nodes 1..15 at 0..14. Second nibble after high nibble k: 15
  // nodes at 64 + 15k .. 78 + 15k, level by level.
  nibble_offset[0] = 0;
  node_row[0] = 0;
  for (int f = 1; f < 16; ++f) nibble_offset[f] = node_row[f] = uint16_t(f - 1);
  for (int k = 0; k < 16; ++k) {
    for (int depth = 0; depth < 4; ++depth) {
      int width = 1 << depth;  // nodes of this depth below high nibble k
      for (int j = 0; j < width; ++j) {
        int node = (16 << depth) + width * k + j;
        int within = width - 1 + j;  // 0, 1..2, 3..6, 7..14
        // Node 83 has depth 2, k = 4 and j = 3: within is 6, the offset 64 + 60 + 6 = 130 and the
        // row 15 + 60 + 6 = 81.
        nibble_offset[node] = uint16_t(64 + 15 * k + within);
        node_row[node] = uint16_t(15 + 15 * k + within);
      }
    }
  }
  std::memcpy(guess_offset, kGuessOffset, sizeof(guess_offset));
  direct = Direct{{order0, order1, order2}, {uint32_t(kSlot), uint32_t(kSlot), uint32_t(kSlot)}};
}

}  // namespace qelshelf
