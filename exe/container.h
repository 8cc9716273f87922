// Reading the QBIN header and block table: every field checked, in a fixed order, before a
// caller touches its output.
#pragma once

#include <cstddef>
#include <cstdint>

#include "exe/block_plan.h"

namespace qelbin {

constexpr uint8_t kVersion = 2;

struct ContainerLayout {
  uint8_t filter = 0;
  uint8_t codec = 0;
  uint64_t raw_size = 0;
  size_t header_bytes = 0;  // header and block table
  size_t blocks = 0;
  uint64_t raw[kMaxBlocks] = {};      // each block's raw size
  uint64_t payload[kMaxBlocks] = {};  // each block's payload size
};

// Throws "qelbin: bad magic" for fewer than 8 bytes or no magic.
void check_magic(const uint8_t* data, size_t len);

// Parses and checks the whole container against the expected raw size `out_len`.
ContainerLayout parse_container(const uint8_t* data, size_t len, uint64_t out_len);

}  // namespace qelbin
