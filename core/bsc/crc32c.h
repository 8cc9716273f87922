// CRC-32C (Castagnoli) with the SSE4.2 instruction, for the block checksums.
#pragma once

#include <nmmintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace vorn::bsc {

inline uint32_t Crc32c(const uint8_t* data, size_t size, uint32_t crc = 0) {
  uint64_t c = ~crc;
  while (size >= 8) {
    uint64_t v;
    std::memcpy(&v, data, 8);
    c = _mm_crc32_u64(c, v);
    data += 8;
    size -= 8;
  }
  uint32_t c32 = static_cast<uint32_t>(c);
  while (size--) c32 = _mm_crc32_u8(c32, *data++);
  return ~c32;
}

}  // namespace vorn::bsc
