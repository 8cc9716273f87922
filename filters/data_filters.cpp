/*
 * Applies reversible transforms in place, turning data into prediction residuals or byte planes
 * and back. The block entry points choose a forward or inverse function and run it over the whole
 * blocks; in a final piece the sample filters leave a short tail as it is, while the text filter
 * also transforms the whole pairs in it. Bytes beyond the returned count have not been transformed
 * and must come again at the start of the next piece. Only the bitmap filter keeps state between
 * calls, and it reads `state.position` without advancing it, so that is left to the caller.
 */
#include "filters/data_filters.h"

#include <cstring>
#include <memory>

namespace vorn {
namespace {

constexpr size_t kSampleBlock = 4096;  // wav and float
constexpr size_t kTextBlock = 65536;   // utf16
constexpr size_t kBitmapHeader = 54;

// Reads `e` as signed and folds the sign into bit 0, so small residuals of either sign get a zero
// high byte: 0, -1, 1, -2 become 0, 1, 2, 3.
uint16_t ZigZag16(uint16_t e) { return static_cast<uint16_t>((e << 1) ^ (0u - (e >> 15))); }
uint16_t UnZigZag16(uint16_t z) { return static_cast<uint16_t>((z >> 1) ^ (0u - (z & 1))); }

// Left channel and side channel (right − left), each by its second-order prediction residual,
// zigzagged, as a plane of low bytes followed by a plane of high bytes.
void WavForward(uint8_t* block) {
  uint8_t out[kSampleBlock];
  // Each block starts from zero history, which lets it be undone without its neighbours; the
  // inverse must start the same way.
  uint16_t l1 = 0, l2 = 0, s1 = 0, s2 = 0;
  for (size_t k = 0; k < kSampleBlock / 4; ++k) {
    const uint8_t* f = block + 4 * k;
    uint16_t l = static_cast<uint16_t>(f[0] | (f[1] << 8));
    uint16_t r = static_cast<uint16_t>(f[2] | (f[3] << 8));
    uint16_t s = static_cast<uint16_t>(r - l);
    // The prediction continues the line through the last two samples: after 100 and 110 it is 120,
    // so 123 leaves 3, stored as 6. Arithmetic wraps modulo 65536, so overflow loses nothing.
    uint16_t zl = ZigZag16(static_cast<uint16_t>(l - 2 * l1 + l2));
    uint16_t zs = ZigZag16(static_cast<uint16_t>(s - 2 * s1 + s2));
    out[2 * k] = static_cast<uint8_t>(zl);
    out[2 * k + 1] = static_cast<uint8_t>(zs);
    out[kSampleBlock / 2 + 2 * k] = static_cast<uint8_t>(zl >> 8);
    out[kSampleBlock / 2 + 2 * k + 1] = static_cast<uint8_t>(zs >> 8);
    l2 = l1;
    l1 = l;
    s2 = s1;
    s1 = s;
  }
  std::memcpy(block, out, kSampleBlock);
}

void WavInverse(uint8_t* block) {
  uint8_t out[kSampleBlock];
  uint16_t l1 = 0, l2 = 0, s1 = 0, s2 = 0;
  for (size_t k = 0; k < kSampleBlock / 4; ++k) {
    uint16_t zl = static_cast<uint16_t>(block[2 * k] | (block[kSampleBlock / 2 + 2 * k] << 8));
    uint16_t zs = static_cast<uint16_t>(block[2 * k + 1] | (block[kSampleBlock / 2 + 2 * k + 1] << 8));
    uint16_t l = static_cast<uint16_t>(UnZigZag16(zl) + 2 * l1 - l2);
    uint16_t s = static_cast<uint16_t>(UnZigZag16(zs) + 2 * s1 - s2);
    // The forward pass stored r - l, so the left sample has to be restored first.
    uint16_t r = static_cast<uint16_t>(s + l);
    uint8_t* f = out + 4 * k;
    f[0] = static_cast<uint8_t>(l);
    f[1] = static_cast<uint8_t>(l >> 8);
    f[2] = static_cast<uint8_t>(r);
    f[3] = static_cast<uint8_t>(r >> 8);
    l2 = l1;
    l1 = l;
    s2 = s1;
    s1 = s;
  }
  std::memcpy(block, out, kSampleBlock);
}

// Byte j of each 4-byte group goes to plane kPlane[j]: bytes 0, 2, 1, 3 in that plane order.
constexpr size_t kPlane[4] = {0, 2, 1, 3};

void FloatForward(uint8_t* block) {
  uint8_t out[kSampleBlock];
  constexpr size_t n = kSampleBlock / 4;
  // With n = 1024, byte 1 of the first group lands at 2048 and byte 2 at 1024.
  for (size_t k = 0; k < n; ++k)
    for (size_t j = 0; j < 4; ++j) out[kPlane[j] * n + k] = block[4 * k + j];
  std::memcpy(block, out, kSampleBlock);
}

void FloatInverse(uint8_t* block) {
  uint8_t out[kSampleBlock];
  constexpr size_t n = kSampleBlock / 4;
  for (size_t k = 0; k < n; ++k)
    for (size_t j = 0; j < 4; ++j) out[4 * k + j] = block[kPlane[j] * n + k];
  std::memcpy(block, out, kSampleBlock);
}

// The first 2h bytes of `data`: bytes at even offsets to the first half, odd to the second.
void Deinterleave(uint8_t* data, size_t h, uint8_t* scratch) {
  // `scratch` needs room for 2h bytes, since writing straight into `data` would overwrite bytes
  // not yet read.
  for (size_t k = 0; k < h; ++k) {
    scratch[k] = data[2 * k];
    scratch[h + k] = data[2 * k + 1];
  }
  std::memcpy(data, scratch, 2 * h);
}

void Interleave(uint8_t* data, size_t h, uint8_t* scratch) {
  for (size_t k = 0; k < h; ++k) {
    scratch[2 * k] = data[k];
    scratch[2 * k + 1] = data[h + k];
  }
  std::memcpy(data, scratch, 2 * h);
}

size_t SampleBlocks(uint8_t* data, size_t length, bool final, void (*transform)(uint8_t*)) {
  size_t whole = length - length % kSampleBlock;
  for (size_t at = 0; at < whole; at += kSampleBlock) transform(data + at);
  // A final piece of 5000 bytes has 4096 transformed and 904 left alone, yet all 5000 count as
  // finished; a non-final one returns 4096.
  return final ? length : whole;
}

}  // namespace

size_t WavBlocks(uint8_t* data, size_t length, bool forward, bool final) {
  return SampleBlocks(data, length, final, forward ? WavForward : WavInverse);
}

size_t FloatBlocks(uint8_t* data, size_t length, bool forward, bool final) {
  return SampleBlocks(data, length, final, forward ? FloatForward : FloatInverse);
}

size_t Utf16Blocks(uint8_t* data, size_t length, bool forward, bool final) {
  const size_t whole = length - length % kTextBlock;
  const size_t rest = length - whole;
  // Leaves before allocating when there is no pair to transform; a lone final byte passes through
  // unchanged.
  if (whole == 0 && (!final || rest < 2)) return final ? length : 0;
  std::unique_ptr<uint8_t[]> scratch(new uint8_t[kTextBlock]);
  void (*transform)(uint8_t*, size_t, uint8_t*) = forward ? Deinterleave : Interleave;
  for (size_t at = 0; at < whole; at += kTextBlock) transform(data + at, kTextBlock / 2, scratch.get());
  if (!final) return whole;
  // An odd last byte stays in place: a rest of 7 gives h = 3 and transforms 6 bytes.
  if (rest >= 2) transform(data + whole, rest / 2, scratch.get());
  return length;
}

size_t BmpPixels(FilterStream& state, uint8_t* data, size_t length, bool final) {
  if (state.position == 0) {
    // The pixel size is read from the header, so a first piece too short to hold it is left
    // unconsumed unless no more will come.
    if (!final && length < kBitmapHeader) return 0;
    // The header itself is never altered, so the inverse makes the same choice from the same
    // bytes.
    bool wide = length >= kBitmapHeader && data[0] == 'B' && data[1] == 'M' && data[28] == 32 && data[29] == 0;
    state.pixelBytes = wide ? 4 : 3;
    state.previousGreen = 0;
  }
  if (state.position + length <= kBitmapHeader) return length;
  const size_t pixel = state.pixelBytes == 4 ? 4 : 3;
  size_t at = state.position >= kBitmapHeader ? 0 : static_cast<size_t>(kBitmapHeader - state.position);
  uint8_t green = state.previousGreen;
  const bool forward = state.forward != 0;
  // A pixel cut by the end of the piece is left for the next call: 61 bytes from position 0 with
  // 3-byte pixels finish at 60.
  for (; at + pixel <= length; at += pixel) {
    uint8_t* p = data + at;
    if (forward) {
      uint8_t g = p[1];
      p[0] = static_cast<uint8_t>(p[0] - g);
      p[2] = static_cast<uint8_t>(p[2] - g);
      p[1] = static_cast<uint8_t>(g - green);
      green = g;
    } else {
      // Green comes back first because the other two bytes were stored relative to it. A fourth
      // byte is untouched in both directions.
      uint8_t g = static_cast<uint8_t>(p[1] + green);
      p[0] = static_cast<uint8_t>(p[0] + g);
      p[2] = static_cast<uint8_t>(p[2] + g);
      p[1] = g;
      green = g;
    }
  }
  state.previousGreen = green;
  return final ? length : at;
}

}  // namespace vorn
