/*
 * Reads LEB128 numbers from a pull input and backs the byte interfaces with memory, a bounded
 * cursor for reading and a growing vector for writing, each counting the bytes it moves.
 */
#include "cm/flow.h"

#include <algorithm>
#include <cstring>

namespace qelflow {

bool read_varint(Input& in, uint64_t* value) {
  uint64_t v = 0;
  uint8_t b = 0;
  for (int i = 0; i < 9; ++i) {
    if (in.read(&b, 1) != 1) return false;
    v |= uint64_t(b & 0x7F) << (7 * i);
    if ((b & 0x80) == 0) {
      *value = v;
      return true;
    }
  }
  // Nine groups fill bits 0 to 62, so the tenth byte may hold only bit 63.
  if (in.read(&b, 1) != 1 || b > 1) return false;
  *value = v | (uint64_t(b) << 63);
  return true;
}

size_t MemoryInput::read(uint8_t* dst, size_t n) {
  size_t k = std::min(n, size_t(end_ - cur_));
  if (k != 0) std::memcpy(dst, cur_, k);
  cur_ += k;
  total_ += k;
  return k;
}

void VectorOutput::write(const uint8_t* src, size_t n) {
  out_->insert(out_->end(), src, src + n);
  total_ += n;
}

}  // namespace qelflow
