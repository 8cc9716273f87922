/*
 * Decides whether a 512-byte block is a tar header by recomputing its checksum and comparing it
 * with the octal number stored in the block.
 */
#include "core/tar_header.h"

namespace vorn {

bool TarOctal(const uint8_t* field, size_t size, bool skip_nul, uint64_t* out) {
  size_t i = 0;
  while (i < size && (field[i] == ' ' || (skip_nul && field[i] == 0))) ++i;
  uint64_t v = 0;
  if (i < size && (field[i] < '0' || field[i] > '7')) return false;
  for (; i < size && field[i] >= '0' && field[i] <= '7'; ++i) v = (v << 3) | static_cast<uint64_t>(field[i] - '0');
  *out = v;
  return true;
}

bool TarHeaderValid(const uint8_t* h) {
  if (h[0] == 0) return false;
  size_t i = 148;
  while (i < 156 && (h[i] == 0 || h[i] == ' ')) ++i;
  if (i == 156) return false;
  uint64_t stored = 0;
  if (!TarOctal(h + 148, 8, true, &stored)) return false;
  uint64_t sum = 0;
  // The checksum field counts as eight spaces, because the stored sum cannot include its own
  // digits.
  for (size_t k = 0; k < 512; ++k) sum += (k >= 148 && k < 156) ? ' ' : h[k];
  return sum == stored;
}

bool IsTar(const uint8_t* data, size_t len) { return len >= 512 && TarHeaderValid(data); }

}  // namespace vorn
