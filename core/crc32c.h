// CRC-32C (Castagnoli), the checksum of every record of the container.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vorn {

// Continues a CRC-32C over more bytes; start with crc = 0.
uint32_t Crc32c(uint32_t crc, const void* data, size_t n);
inline uint32_t Crc32c(const void* data, size_t n) { return Crc32c(0, data, n); }

}  // namespace vorn
