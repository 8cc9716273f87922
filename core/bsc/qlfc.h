// Entropy stage for Burrows-Wheeler output: the data is read as runs; each run's symbol
// is coded by its rank in a move-to-front list and its length after it, both through
// binary decisions under adaptive context models.
#pragma once

#include <cstdint>

namespace vorn::bsc {

// Codes data[0..n) with the given coder (kCoderFast, kCoderStatic, kCoderAdaptive) into
// out[0..capacity). Returns the coded size, -1 when it does not fit.
int64_t QlfcEncode(int coder, const uint8_t* data, int n, uint8_t* out, int64_t capacity);

// Decodes n bytes from in[0..size) into data. Returns false on malformed input.
bool QlfcDecode(int coder, const uint8_t* in, int64_t size, uint8_t* data, int n);

}  // namespace vorn::bsc
