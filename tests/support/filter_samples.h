// Inputs for the filter tests and the filter benchmark: real machine code of each architecture
// (x86-64 from the system, the others from Debian's cross C libraries, which tools/setup.sh
// installs) and synthetic audio, bitmaps, float arrays and UTF-16 text.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "filters/filter_stream.h"
#include "tests/support/test_data.h"

namespace vorn::filtersamples {

// A machine-code file of the architecture that filter `id` is made for; empty for data filters.
inline std::string CodePath(uint8_t id) {
  switch (id) {
    case kFilterX86:
    case kFilterX64: return "/usr/lib/x86_64-linux-gnu/libc.so.6";
    case kFilterArm64: return "/usr/aarch64-linux-gnu/lib/libc.so.6";
    case kFilterArmThumb:
    case kFilterArm: return "/usr/arm-linux-gnueabihf/lib/libc.so.6";
    case kFilterRiscv: return "/usr/riscv64-linux-gnu/lib/libc.so.6";
    default: return "";
  }
}

// 16-bit stereo: two detuned tones with a little noise, right following left.
inline std::vector<uint8_t> Audio(size_t frames, uint32_t seed = 1) {
  std::vector<uint8_t> v(frames * 4);
  uint32_t x = seed;
  for (size_t k = 0; k < frames; ++k) {
    x = x * 1103515245 + 12345;
    double t = static_cast<double>(k);
    auto l = static_cast<int16_t>(9000 * std::sin(t * 0.031) + 3000 * std::sin(t * 0.0071) + ((x >> 16) & 63));
    auto r = static_cast<int16_t>(0.8 * l + 1500 * std::sin(t * 0.013));
    std::memcpy(&v[4 * k], &l, 2);
    std::memcpy(&v[4 * k + 2], &r, 2);
  }
  return v;
}

// A BMP file: 54-byte header with the bit count at offset 28, then a smooth image.
inline std::vector<uint8_t> Bitmap(int width, int height, int bits) {
  const int bytes = bits / 8;
  std::vector<uint8_t> v(54 + static_cast<size_t>(width) * height * bytes, 0);
  v[0] = 'B';
  v[1] = 'M';
  v[10] = 54;
  v[14] = 40;
  v[28] = static_cast<uint8_t>(bits);
  size_t at = 54;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      v[at] = static_cast<uint8_t>(x + y);
      v[at + 1] = static_cast<uint8_t>(x * 2 + y / 3);
      v[at + 2] = static_cast<uint8_t>(x * 2 + y / 3 + 20);
      if (bytes == 4) v[at + 3] = static_cast<uint8_t>(255 - y);
      at += bytes;
    }
  return v;
}

inline std::vector<uint8_t> Floats(size_t n) {
  std::vector<uint8_t> v(n * 4);
  for (size_t k = 0; k < n; ++k) {
    float f = static_cast<float>(std::sin(static_cast<double>(k) * 0.001) * 1000.0);
    std::memcpy(&v[4 * k], &f, 4);
  }
  return v;
}

// Text widened to UTF-16LE.
inline std::vector<uint8_t> Utf16Text(size_t limit) {
  std::vector<uint8_t> text = testdata::ReadFile("/usr/share/common-licenses/GPL-3");
  std::vector<uint8_t> v;
  while (v.size() < limit)
    for (uint8_t c : text) {
      v.push_back(c);
      v.push_back(0);
    }
  v.resize(limit);
  return v;
}

// Data of the kind filter `id` is made for, at most `limit` bytes (machine code: the file's
// head; empty when the file is missing).
inline std::vector<uint8_t> Matching(uint8_t id, size_t limit) {
  switch (id) {
    case kFilterWav: return Audio(limit / 4);
    case kFilterBmp: return Bitmap(512, static_cast<int>(limit / 2048), 32);
    case kFilterFloat: return Floats(limit / 4);
    case kFilterUtf16: return Utf16Text(limit);
    default: return testdata::ReadFile(CodePath(id), limit);
  }
}

constexpr uint8_t kStreamingIds[] = {kFilterX86, kFilterX64,  kFilterArm64, kFilterArmThumb, kFilterArm,
                                     kFilterWav, kFilterBmp,  kFilterFloat, kFilterUtf16,    kFilterRiscv};

}  // namespace vorn::filtersamples
