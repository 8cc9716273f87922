// Layout of the context models' memory: a hashed share followed by directly
// indexed regions, and the placement of a symbol's 255 bit-tree nodes and of
// the expected-symbol cells inside a context's 512-byte slot.
#pragma once

#include <cstdint>

namespace qelshelf {

struct Settings {
  bool text;       // text layout, else binary layout
  uint32_t level;  // size exponent of the block
  uint64_t limit;  // largest block size allowed
  uint64_t base;   // where the shelf begins; rounded down to 512
};

struct Direct {
  uint64_t base[3];  // orders 0, 1, 2
  uint32_t stride[3];
};

struct Shelf {
  static constexpr uint64_t kSlot = 512;
  // Bytes behind the hashed share: order 2, orders 0 and 1, regions 3 to 5.
  static constexpr uint64_t kFixedBytes = 0x2080200;

  // The caller's block holds at least base + hashed share + kFixedBytes bytes.
  void init(const Settings& s, uint8_t* memory);

  uint16_t nibble_offset[256];  // node -> byte offset in the slot
  uint16_t guess_offset[256];   // expected symbol -> cell offset 16..63
  uint16_t node_row[256];       // node -> compact index 0..254
  Direct direct;
  uint8_t* memory;
  uint64_t hashed_size;
  uint64_t order0;
  uint64_t order1;
  uint64_t order2;
  uint64_t region3;
  uint64_t region4;
  uint64_t region5;
};

}  // namespace qelshelf
