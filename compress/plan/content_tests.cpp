/*
 * Judges what a buffer holds from its bytes, or a name from its extension, keeping no state
 * between calls. The media test reads fixed header offsets; the float and UTF-16 tests count byte
 * values by position. Both of these judge blocks or windows one by one and then take a vote, so a
 * few odd stretches do not change the answer.
 */
#include "compress/plan/content_tests.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "compress/plan/classify.h"

namespace vorn {
namespace {

uint32_t Le16(const uint8_t* p) { return p[0] | p[1] << 8; }
uint32_t Le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }

bool FloatBlock(const uint8_t* block) {
  std::array<std::array<uint32_t, 256>, 4> lanes{};
  for (size_t i = 0; i < 4096; ++i) ++lanes[i & 3][block[i]];
  int exponent = 0, mantissa = 0;
  for (const auto& h : lanes) {
    uint64_t n = 0, p = 0, squares = 0;
    for (int b = 0; b < 256; ++b) {
      // The two ranges differ only in bit 7, the sign when this lane is a float's top byte, so
      // values of both signs are needed.
      if (b >= 0xA0 && b <= 0xC7) n += h[b];
      if (b >= 0x20 && b <= 0x47) p += h[b];
      squares += static_cast<uint64_t>(h[b]) * h[b];
    }
    // A lane has 1024 bytes: spread evenly, each value occurs 4 times, squares is 256 * 16 = 4096
    // and n + p is 320, which passes as mantissa.
    if (n >= 200 && p >= 200 && n + p >= 550 && squares >= 14000) ++exponent;
    else if (n + p <= 450 && squares <= 7500) ++mantissa;
  }
  return exponent >= 1 && mantissa >= 2;
}

}  // namespace

uint8_t MediaKindByExtension(const std::string& name) {
  std::string ext = ClassExtension(name);
  if (ext == "wav" || ext == "wave") return kMediaWave;
  if (ext == "bmp" || ext == "dib") return kMediaBitmap;
  return kMediaOther;
}

uint8_t DetectMediaKind(const uint8_t* d, size_t len) {
  if (len < 44) return kMediaOther;
  if (std::memcmp(d, "RIFF", 4) == 0 && std::memcmp(d + 8, "WAVEfmt ", 8) == 0 && Le16(d + 20) == 1 &&
      Le16(d + 34) == 16 && (Le16(d + 22) == 1 || Le16(d + 22) == 2))
    return kMediaWave;
  // 54 bytes hold the 14-byte file header and a 40-byte info header, beyond the last read at
  // offset 33.
  if (len >= 54 && d[0] == 'B' && d[1] == 'M' && Le32(d + 14) >= 40) {
    uint32_t bits = Le16(d + 28), compression = Le32(d + 30);
    if ((bits == 24 && compression == 0) || (bits == 32 && (compression == 0 || compression == 3))) return kMediaBitmap;
  }
  return kMediaOther;
}

bool LooksLikeFloatData(const uint8_t* data, size_t len) {
  if (len < 4096) return false;
  size_t blocks = len / 4096, hits = 0;
  for (size_t b = 0; b < blocks; ++b) hits += FloatBlock(data + b * 4096);
  return 2 * hits >= blocks;
}

bool LooksLikeUtf16Text(const uint8_t* data, size_t len) {
  if (len < 64) return false;
  size_t stride = len <= 65536 ? 4096 : ((len - 4096) / 15) & ~size_t{1};
  int counted = 0, hits = 0;
  for (size_t s = 0; s + stride + 1 < len && counted < 16; s += stride) {
    size_t end = std::min(s + 4096, len) & ~size_t{1};
    size_t j = s;
    if (s == 0 && ((data[0] == 0xFF && data[1] == 0xFE) || (data[0] == 0xFE && data[1] == 0xFF))) j = 2;
    uint64_t n = 0, ze = 0, zo = 0, ce = 0, co = 0;
    for (; j + 1 < end; j += 2) {
      ++n;
      ze += data[j] == 0;
      zo += data[j + 1] == 0;
      ce += IsControlByte(data[j]);
      co += IsControlByte(data[j + 1]);
    }
    if (n <= 15) continue;
    ++counted;
    // The zero is the even byte in the first form, the odd one in the second. With n = 2048 that
    // takes at least 1997 zeros there, at most 102 in the other byte and at most 40 control bytes.
    hits += (zo * 20 <= n && n * 195 <= ze * 200 && co * 100 <= 2 * n) ||
            (ze * 20 <= n && n * 195 <= zo * 200 && ce * 100 <= 2 * n);
  }
  // With nothing counted the ratio alone would hold as 0 <= 0. Of 8 counted windows, 6 hits are
  // enough and 5 are not.
  return counted > 0 && 3 * counted <= 4 * hits;
}

}  // namespace vorn
