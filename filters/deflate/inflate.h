// Bounded decompression of one deflate or zlib stream.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace vorn {

// Decompresses one stream from the start of `in` (raw deflate, or zlib-wrapped when `zlib`)
// into `out` and stores the input bytes read through `used`. Fails when `limit` is 0 or above
// 1 GiB, when `size_hint` exceeds `limit`, when more than `limit` bytes would come out, when
// `cancel` is set, or when the stream does not end. A size stated by the file (the hint) is
// reserved only as far as the input could fill it, and a reservation it overshot is given back.
bool Inflate(const uint8_t* in, size_t in_size, bool zlib, uint64_t size_hint, std::vector<uint8_t>* out,
             uint64_t* used, uint64_t limit, const std::atomic<bool>* cancel);

// The first two bytes are a zlib header without a preset dictionary; `window_bits` receives
// the window bits it declares.
bool ZlibHeader(const uint8_t* p, uint8_t* window_bits);

}  // namespace vorn
