// The executables codec's whole-buffer filters, selected by type (the driver's filter ids):
// 1 x86, 2 x64, 4 arm64, 5 armt, 6 arm, 7 wav, 8 bmp, 9 float, 10 utf16, 11 riscv. Each works
// in place without changing the length, as one final pass over the buffer; `position` is the
// stream position of data[0] (only its low 32 bits count). Any other type leaves the bytes
// alone. These are the streaming filters' own transforms, run over a whole buffer at once.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qelbin {

void filter_x86_encode_at(uint8_t type, uint8_t* data, size_t len, uint64_t position);
void filter_x86_decode_at(uint8_t type, uint8_t* data, size_t len, uint64_t position);
void filter_x86_encode(uint8_t type, uint8_t* data, size_t len);
void filter_x86_decode(uint8_t type, uint8_t* data, size_t len);

}  // namespace qelbin
