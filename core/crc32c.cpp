/*
 * Computes the checksum with the SSE4.2 crc32 instructions, eight bytes at a time and then the
 * rest singly.
 */
#include "core/crc32c.h"

#include <nmmintrin.h>

#include <cstring>

namespace vorn {

uint32_t Crc32c(uint32_t crc, const void* data, size_t n) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  // Undoes the inversion of the return value, so a finished sum can be passed in to continue.
  uint64_t c = ~crc;
  while (n >= 8) {
    uint64_t word;
    std::memcpy(&word, p, 8);
    c = _mm_crc32_u64(c, word);
    p += 8;
    n -= 8;
  }
  uint32_t c32 = static_cast<uint32_t>(c);
  while (n--) c32 = _mm_crc32_u8(c32, *p++);
  return ~c32;
}

}  // namespace vorn
