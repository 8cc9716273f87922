// Frames for the zstd tests: varied content, frames made by the zstd program at test time, and a
// walk over a frame's blocks that says which kinds of block, literals and tables it holds.
#pragma once

#define ZSTD_STATIC_LINKING_ONLY  // ZSTD_getFrameHeader
#include <gtest/gtest.h>
#include <zstd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/test_data.h"

namespace vorn::zstdtest {

using Bytes = std::vector<uint8_t>;

// Source text of this repository (up to `n` bytes): real, varied text.
inline Bytes RepoText(size_t n) {
  const char* root = std::getenv("AVELOR_TEST_DATA");
  if (!root) throw std::runtime_error("AVELOR_TEST_DATA is not set");
  Bytes text;
  for (const char* folder : {"filters/deflate", "core/format", "compress/plan", "core/extract"}) {
    for (const auto& e : std::filesystem::directory_iterator(std::filesystem::path(root) / folder)) {
      if (e.path().extension() != ".cpp") continue;
      const Bytes file = testdata::ReadFile(e.path().string());
      text.insert(text.end(), file.begin(), file.end());
      if (text.size() >= n) {
        text.resize(n);
        return text;
      }
    }
  }
  if (text.size() < n) throw std::runtime_error("too little repository text");
  return text;
}

// Skewed bytes: zstd codes them mostly as literals, so that their frames are worth a record.
using testdata::Skewed;

inline Bytes Joined(const std::vector<Bytes>& parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// Text and skewed bytes over several blocks: Huffman tables and sequence tables that later
// blocks repeat.
inline Bytes Mixed() { return Joined({RepoText(60000), Skewed(200000, 1), RepoText(20000)}); }

// Skewed bytes, then a run of one byte and noise, each over whole blocks: zstd writes RLE and
// raw blocks for them.
inline Bytes RunsAndNoise() {
  return Joined({Skewed(100000, 2), Bytes(300000, 'z'), testdata::Random(200000, 9), RepoText(10000)});
}

// What a frame is made of.
struct Shape {
  int blocks[3] = {};    // raw, RLE, compressed
  int literals[4] = {};  // raw, RLE, Huffman, treeless
  int repeatTables = 0;  // compressed blocks whose sequences repeat an earlier table
  bool checksum = false;
};

inline uint32_t Le(const uint8_t* p, int n) {
  uint32_t v = 0;
  for (int i = 0; i < n; ++i) v |= static_cast<uint32_t>(p[i]) << (8 * i);
  return v;
}

// Walks the blocks of a well-formed frame at the start of `f`.
inline Shape ShapeOf(const Bytes& f) {
  Shape s;
  ZSTD_frameHeader header;
  EXPECT_EQ(ZSTD_getFrameHeader(&header, f.data(), f.size()), 0u);
  s.checksum = header.checksumFlag != 0;
  size_t at = header.headerSize;
  for (bool last = false; !last;) {
    const uint32_t h = Le(&f[at], 3);
    last = h & 1;
    const int type = (h >> 1) & 3;
    const size_t n = h >> 3;
    at += 3;
    ++s.blocks[type];
    if (type == 2) {
      const uint8_t* b = &f[at];
      ++s.literals[b[0] & 3];
      size_t lit_header, payload;
      if ((b[0] & 3) >= 2) {
        const int format = (b[0] >> 2) & 3;
        static const int kH[4] = {3, 3, 4, 5}, kBits[4] = {10, 10, 14, 18};
        lit_header = kH[format];
        uint64_t v = 0;
        for (size_t i = 0; i < lit_header; ++i) v |= static_cast<uint64_t>(b[i]) << (8 * i);
        payload = (v >> (4 + kBits[format])) & ((1u << kBits[format]) - 1);
      } else {
        const int format = (b[0] >> 2) & 3;
        lit_header = (format & 1) == 0 ? 1 : format == 1 ? 2 : 3;
        const size_t size = Le(b, static_cast<int>(lit_header)) >> ((format & 1) == 0 ? 3 : 4);
        payload = (b[0] & 3) == 1 ? 1 : size;
      }
      const uint8_t* q = b + lit_header + payload;
      if (q[0] != 0) {
        const int skip = q[0] < 128 ? 1 : q[0] < 255 ? 2 : 3;
        const uint8_t modes = q[skip];
        if ((modes >> 6) == 3 || ((modes >> 4) & 3) == 3 || ((modes >> 2) & 3) == 3) ++s.repeatTables;
      }
    }
    at += type == 1 ? 1 : n;
  }
  return s;
}

}  // namespace vorn::zstdtest
