/*
 * Computes the Burrows-Wheeler transform from a suffix array and undoes it by following a
 * successor table from row to row. Both directions derive the segment length from n alone, so the
 * rows noted while transforming are the very starting points the inverse needs. The inverse
 * finishes reading the transform before it writes any text, which is why both may share a buffer.
 */
#include "core/bsc/bwt.h"

#include <divsufsort.h>

#include <memory>
#include <new>

namespace vorn::bsc {
namespace {

constexpr int kMinSegmentShift = 16;
constexpr int kMaxSegmentsLog = 5;

}  // namespace

// bits is log2 of n rounded up, so taking 5 off leaves at most 32 segments. For n = 300000, bits
// is 19 and 14 is raised to 16; for 2^28 the shift is 23.
int BwtSegmentShift(int n) {
  int bits = 0;
  while (bits < 31 && (int64_t{1} << bits) < n) ++bits;
  const int shift = bits - kMaxSegmentsLog;
  return shift < kMinSegmentShift ? kMinSegmentShift : shift;
}

int BwtSegments(int n) {
  const int shift = BwtSegmentShift(n);
  return static_cast<int>((int64_t{n} + (int64_t{1} << shift) - 1) >> shift);
}

bool BwtForward(const uint8_t* text, int n, int32_t* work, uint32_t* rows) {
  if (n < 1) return false;
  if (divsufsort(text, work, n) != 0) return false;
  const uint32_t mask = (uint32_t{1} << BwtSegmentShift(n)) - 1;
  const int shift = BwtSegmentShift(n);
  // Matrix row 0 is the empty suffix; row k + 1 holds suffix work[k]. The last column
  // is written over the suffix array itself: byte w never lies beyond entry k read last.
  uint8_t* last = reinterpret_cast<uint8_t*>(work);
  int w = 0;
  for (int k = 0; k < n; ++k) {
    const uint32_t s = static_cast<uint32_t>(work[k]);
    // Row 0, the empty suffix, is preceded by the last text byte. The row of the whole text has no
    // byte before it and is skipped below, so exactly n bytes come out: banana gives annbaa with
    // rows[0] = 4.
    if (k == 0) last[w++] = text[n - 1];
    if ((s & mask) == 0) rows[s >> shift] = static_cast<uint32_t>(k + 1);
    if (s != 0) last[w++] = text[s - 1];
  }
  return true;
}

bool BwtInverse(const uint8_t* last, int n, const uint32_t* rows, uint32_t* psi, uint8_t* out) {
  if (n < 1) return false;
  const int segments = BwtSegments(n);
  for (int j = 0; j < segments; ++j)
    if (rows[j] < 1 || rows[j] > static_cast<uint32_t>(n)) return false;
  const uint32_t primary = rows[0];

  // First matrix row of each symbol, counted from 1 because row 0 is the empty suffix.
  uint32_t start[257];
  {
    uint32_t count[256] = {};
    for (int i = 0; i < n; ++i) ++count[last[i]];
    uint32_t sum = 1;
    for (int c = 0; c < 256; ++c) {
      start[c] = sum;
      sum += count[c];
    }
    start[256] = sum;
  }
  {
    uint32_t next[256];
    for (int c = 0; c < 256; ++c) next[c] = start[c];
    psi[0] = primary;
    for (uint32_t w = 0; w < primary; ++w) psi[next[last[w]]++] = w;
    // The primary row has no stored byte, so from there on byte w belongs to row w + 1.
    for (uint32_t w = primary; w < static_cast<uint32_t>(n); ++w) psi[next[last[w]]++] = w + 1;
  }

  // First-column symbol of a row: a coarse table narrows the search in start[].
  int tableShift = 0;
  while ((static_cast<int64_t>(n) >> tableShift) >= 65536) ++tableShift;
  std::unique_ptr<uint8_t[]> table(new (std::nothrow) uint8_t[65537]);
  if (!table) return false;
  {
    int sym = 0;
    for (int64_t b = 0; (b << tableShift) <= n; ++b) {
      const uint32_t row = static_cast<uint32_t>(b << tableShift);
      while (sym < 255 && start[sym + 1] <= row) ++sym;
      table[b] = static_cast<uint8_t>(sym);
    }
  }
  // The table gives the symbol at the start of the row's bucket; the loop steps on to the exact
  // one. Every psi value lies in 0..n, so walks from checked rows stay inside both tables.
  auto symbolOf = [&](uint32_t row) {
    unsigned sym = table[row >> tableShift];
    while (sym < 255 && start[sym + 1] <= row) ++sym;
    return static_cast<uint8_t>(sym);
  };

  const int shift = BwtSegmentShift(n);
  const int64_t step = int64_t{1} << shift;
  const int64_t lastLen = n - step * (segments - 1);
  uint32_t row[1 << kMaxSegmentsLog];
  for (int j = 0; j < segments; ++j) row[j] = rows[j];
  for (int64_t t = 0; t < lastLen; ++t) {
    for (int j = 0; j < segments; ++j) {
      const uint32_t r = row[j];
      out[j * step + t] = symbolOf(r);
      row[j] = psi[r];
    }
  }
  // The last segment is complete here; only the longer ones go on.
  for (int64_t t = lastLen; t < step; ++t) {
    for (int j = 0; j < segments - 1; ++j) {
      const uint32_t r = row[j];
      out[j * step + t] = symbolOf(r);
      row[j] = psi[r];
    }
  }
  return true;
}

}  // namespace vorn::bsc
