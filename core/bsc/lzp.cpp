/*
 * Codes long repeats as an escape and a length, without a distance. Encoder and decoder each keep
 * a table from the hash of the last four bytes to a position and update it at the same points,
 * once per token, so both arrive at the same match source. A zero after the escape marks a literal
 * escape byte. The decoder writes the front of the buffer that holds its input at the tail, so the
 * encoder rejects streams whose output would overrun unread input.
 */
#include "core/bsc/lzp.h"

#include <cstring>
#include <memory>
#include <new>

namespace vorn::bsc {
namespace {

// Bytes of context hashed to predict the next position.
constexpr int kContext = 4;

inline uint32_t Load32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

inline uint64_t Load64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

// Reads the four bytes before p, so p must be at least kContext into the buffer.
inline uint32_t HashAt(const uint8_t* p, int bits) {
  return (Load32(p - kContext) * 2654435761u) >> (32 - bits);
}

// Length of the common prefix of a and b, at most limit bytes.
inline int MatchLength(const uint8_t* a, const uint8_t* b, int limit) {
  int len = 0;
  while (len + 8 <= limit) {
    // On a little-endian machine the lowest set bit lies in the first differing byte.
    uint64_t diff = Load64(a + len) ^ Load64(b + len);
    if (diff) return len + (__builtin_ctzll(diff) >> 3);
    len += 8;
  }
  while (len < limit && a[len] == b[len]) ++len;
  return len;
}

// Entries start at zero, which means no candidate: positions stored later begin at kContext.
std::unique_ptr<int32_t[]> NewTable(int bits) {
  return std::unique_ptr<int32_t[]>(new (std::nothrow) int32_t[size_t{1} << bits]());
}

}  // namespace

uint8_t LzpPickEscape(const uint8_t* data, int n) {
  uint32_t count[256] = {};
  for (int i = 0; i < n; ++i) ++count[data[i]];
  int best = 0;
  for (int c = 1; c < 256; ++c)
    if (count[c] < count[best]) best = c;
  return static_cast<uint8_t>(best);
}

int LzpEncode(const uint8_t* in, int n, uint8_t* out, LzpParams params, uint8_t escape) {
  const int minLen = params.minLen;
  if (n < kContext + minLen + 1) return -1;
  auto table = NewTable(params.hashBits);
  if (!table) return -2;

  std::memcpy(out, in, kContext);
  int i = kContext, j = kContext;
  // The decoder writes in front of its unread input; the largest lead of the write
  // position over the read position decides whether that works for this stream.
  int maxLead = 0;
  while (i < n) {
    if (j + 3 >= n) return -1;
    const uint32_t h = HashAt(in + i, params.hashBits);
    const int cand = table[h];
    table[h] = i;
    if (cand > 0 && n - i >= minLen && in[cand + minLen - 1] == in[i + minLen - 1]) {
      const int len = MatchLength(in + cand, in + i, n - i);
      if (len >= minLen) {
        // Starts at 1, as a first length byte of 0 marks an escaped literal. With minLen 16, a
        // length of 270 gives 255 and is written as 255, 0.
        int64_t v = int64_t{len} - minLen + 1;
        if (j + 2 + v / 255 >= n) return -1;
        out[j++] = escape;
        while (v >= 255) {
          out[j++] = 255;
          v -= 255;
        }
        out[j++] = static_cast<uint8_t>(v);
        i += len;
        if (i - j > maxLead) maxLead = i - j;
        continue;
      }
    }
    const uint8_t c = in[i++];
    out[j++] = c;
    if (c == escape) out[j++] = 0;
    if (i - j > maxLead) maxLead = i - j;
  }
  // Reading starts at n - j, so the write position stays behind it only if the largest lead is at
  // most n - j.
  if (j >= n || int64_t{j} + maxLead > n) return -1;
  return j;
}

bool LzpDecodeInPlace(uint8_t* buf, int n, int m, LzpParams params, uint8_t escape) {
  const int minLen = params.minLen;
  if (m < kContext || m > n) return false;
  auto table = NewTable(params.hashBits);
  if (!table) return false;

  int rp = n - m, wp = 0;
  for (int t = 0; t < kContext; ++t) buf[wp++] = buf[rp++];
  while (wp < n) {
    if (rp >= n) return false;
    const uint32_t h = HashAt(buf + wp, params.hashBits);
    const int cand = table[h];
    table[h] = wp;
    const uint8_t c = buf[rp++];
    if (c != escape) {
      // The byte just read frees its slot, so wp may reach rp - 1 but no further.
      if (wp >= rp) return false;
      buf[wp++] = c;
      continue;
    }
    if (rp >= n) return false;
    uint8_t b = buf[rp++];
    if (b == 0) {
      if (wp >= rp) return false;
      buf[wp++] = escape;
      continue;
    }
    int64_t v = b;
    while (b == 255) {
      if (rp >= n) return false;
      b = buf[rp++];
      v += b;
      if (v > n) return false;
    }
    const int64_t len = v + minLen - 1;
    if (cand <= 0 || len > n - wp || wp + len > rp) return false;
    // Goes byte by byte, since the source may overlap the bytes being written and must then repeat
    // them.
    for (int64_t t = 0; t < len; ++t) buf[wp + t] = buf[cand + t];
    wp += static_cast<int>(len);
  }
  return rp == n;
}

}  // namespace vorn::bsc
