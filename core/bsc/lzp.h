// LZP: replaces long repeats predicted by a hashed context with an escape and a length.
#pragma once

#include <cstdint>

namespace vorn::bsc {

struct LzpParams {
  int hashBits;  // table size in bits
  int minLen;    // shortest match that is replaced
};

// Least frequent byte value of data, the escape of an LZP stream over it.
uint8_t LzpPickEscape(const uint8_t* data, int n);

// Codes in[0..n) into out (room for n bytes). Returns the coded size when it is smaller
// than n and the stream can be decoded in place at the tail of an n-byte buffer (see
// LzpDecodeInPlace); otherwise -1. Returns -2 when the table cannot be allocated.
int LzpEncode(const uint8_t* in, int n, uint8_t* out, LzpParams params, uint8_t escape);

// Decodes an m-byte LZP stream held in buf[n - m .. n) into buf[0 .. n). Returns false on
// a malformed stream; never touches memory outside buf.
bool LzpDecodeInPlace(uint8_t* buf, int n, int m, LzpParams params, uint8_t escape);

}  // namespace vorn::bsc
