// A static range-ANS coder for byte strings, with one frequency table (order 0) or one table
// per preceding byte (order 1). The quantised tables (12-bit precision) stand in front of the
// coded bytes; bytes are coded by 1, 4 or 8 interleaved 32-bit states, by input length.
// Pure functions: any number of threads may call them at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vorn::rans {

// Appends the coded form of n bytes to `out`: nothing for n = 0. `order` 0 selects the order-0
// model, any other value the order-1 model. The coded form holds no length: the decoder is
// given the coded length and the number of bytes to rebuild.
void Encode(const uint8_t* data, size_t n, int order, std::vector<uint8_t>* out);

// Decodes exactly `len` bytes into `out` from the n coded bytes. True only when the whole
// input was consumed and every state closed at its initial value; len = 0 is true exactly
// when n = 0. On false the contents of `out` are unspecified.
bool Decode(const uint8_t* coded, size_t n, int order, uint8_t* out, size_t len);

}  // namespace vorn::rans
