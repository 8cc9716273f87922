/*
 * Converts a stream's values to and from the bytes of an external block. ext_serialize appends to
 * whatever the block already holds, and ext_read takes values back from a moving position, so
 * several streams can follow one another. Neither form, width nor count is stored here: the reader
 * must be given the same ones the writer used.
 */
#include "mathcodec/engine/ext_forms.h"

#include "mathcodec/engine/bit_io.h"

namespace tv {

// For forms 2 to 4 the width must not exceed 8, as a larger one would shift a 64-bit code by 64 or
// more.
void ext_serialize(const mcvec<long long>& vals, int form, int width, mcvec<unsigned char>& block) {
  const size_t n = vals.size();
  const long long* v = vals.data();
  const unsigned w = static_cast<unsigned>(width);
  switch (form) {
    case 0:
      for (size_t i = 0; i < n; ++i) block.push_back(static_cast<unsigned char>(v[i]));
      break;
    case 1:
      for (size_t i = 0; i < n; ++i) put_uv(block, zigzag(v[i]));
      break;
    case 2:
      for (size_t i = 0; i < n; ++i) {
        uint64_t z = zigzag(v[i]);
        for (unsigned j = 0; j < w; ++j) block.push_back(static_cast<unsigned char>(z >> (8 * j)));
      }
      break;
    case 3: {
      size_t at = block.size();
      block.resize(at + n * w);
      // Taken after the resize, which may move the buffer.
      unsigned char* p = block.data() + at;
      for (size_t i = 0; i < n; ++i) {
        uint64_t z = zigzag(v[i]);
        // Codes 0102 and 0304 (hex) at width 2 give the planes 02 04, then 01 03.
        for (unsigned j = 0; j < w; ++j) p[j * n + i] = static_cast<unsigned char>(z >> (8 * j));
      }
      break;
    }
    case 4:
      for (size_t i = 0; i < n; ++i) {
        uint64_t z = zigzag(v[i]);
        for (unsigned j = w; j-- > 0;) block.push_back(static_cast<unsigned char>(z >> (8 * j)));
      }
      break;
    default:
      break;
  }
}

void ext_read(const unsigned char* data, uint64_t size, uint64_t* pos, int form, int width, uint64_t n,
              long long* out) {
  // Needs *pos <= size, otherwise the subtraction wraps. *pos moves only once all n values are
  // read, so a failure leaves it unchanged.
  const uint64_t left = size - *pos;
  const unsigned char* p = data + *pos;
  if (form == 0) {
    if (left < n) fail("external block too short");
    for (uint64_t i = 0; i < n; ++i) out[i] = p[i];
    *pos += n;
    return;
  }
  if (form == 1) {
    uint64_t at = 0;
    for (uint64_t i = 0; i < n; ++i) {
      uint64_t z = 0;
      for (unsigned k = 0;; ++k) {
        if (at == left) fail("external block too short");
        unsigned b = p[at++];
        if (k == 9) {
          if (b & 0x80) fail("bad external varint");
          z |= static_cast<uint64_t>(b & 1) << 63;
          break;
        }
        z |= static_cast<uint64_t>(b & 0x7F) << (7 * k);
        if (b < 0x80) break;
      }
      out[i] = unzigzag(z);
    }
    *pos += at;
    return;
  }
  const uint64_t w = static_cast<uint64_t>(width);
  // Dividing avoids the overflow that n * w could have with a huge n. The width must not be zero
  // here.
  if (left / w < n) fail("external block too short");
  for (uint64_t i = 0; i < n; ++i) {
    uint64_t z = 0;
    for (uint64_t j = 0; j < w; ++j) {
      uint64_t byte;
      if (form == 2) {
        byte = p[i * w + j];
      } else if (form == 3) {
        byte = p[j * n + i];
      } else {
        byte = p[i * w + (w - 1 - j)];
      }
      z |= byte << (8 * j);
    }
    out[i] = unzigzag(z);
  }
  *pos += n * w;
}

}  // namespace tv
