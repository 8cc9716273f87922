// Test helper: a whole deflate stream made by zlib in one call, with the settings a test names.
#pragma once

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <vector>

namespace vorn::testing {

// `window_bits` as zlib takes it: 8..15 for a zlib stream, -8..-15 for raw deflate, 16 more for
// gzip.
inline std::vector<uint8_t> ZlibDeflate(const std::vector<uint8_t>& in, int level, int window_bits,
                                        int mem_level = 8, int strategy = Z_DEFAULT_STRATEGY) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, window_bits, mem_level, strategy), Z_OK);
  std::vector<uint8_t> out(deflateBound(&z, static_cast<uLong>(in.size())) + 64);
  z.next_in = const_cast<Bytef*>(in.data());
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

}  // namespace vorn::testing
