/*
 * Estimates match shares by walking each window once with one table from the hash of 4 bytes to
 * the last position that had it. A hit is compared byte for byte, extended and stepped over;
 * anything else is one literal. The table is kept from window to window, so later ones can match
 * bytes of earlier ones.
 */
#include "core/sampled_matches.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace vorn {
namespace {

constexpr size_t kWindow = 32 << 10;
constexpr size_t kWindows = 16;
constexpr int kHashBits = 16;
constexpr size_t kShort = 16;

uint32_t Hash4(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return (v * 2654435761u) >> (32 - kHashBits);
}

}  // namespace

MatchShares SampledMatches(const uint8_t* data, size_t n) {
  MatchShares shares;
  if (n < 4) return shares;
  constexpr size_t kNone = SIZE_MAX;
  std::vector<size_t> last(size_t{1} << kHashBits, kNone);  // by hash: the last position with it
  uint64_t literals = 0, short_bytes = 0, parsed = 0;
  const size_t windows = n <= kWindow * kWindows ? 1 : kWindows;
  const size_t width = windows == 1 ? n : kWindow;
  for (size_t w = 0; w < windows; ++w) {
    // For 3 MiB the stride is 3112960 / 15 = 207530, so the last window ends 10 bytes before the
    // block does. Above 512 KiB the stride is at least 32768, so windows do not overlap.
    const size_t start = windows == 1 ? 0 : (n - kWindow) / (kWindows - 1) * w;
    const size_t end = start + width;
    size_t i = start;
    while (i + 4 <= end) {
      size_t& slot = last[Hash4(data + i)];
      const size_t before = slot;
      slot = i;
      if (before != kNone && std::memcmp(data + before, data + i, 4) == 0) {
        size_t length = 4;
        while (i + length < end && data[before + length] == data[i + length]) ++length;
        if (length < kShort) short_bytes += length;
        i += length;
      } else {
        ++literals;
        ++i;
      }
    }
    literals += end - i;
    parsed += end - start;
  }
  shares.literals = static_cast<double>(literals) / static_cast<double>(parsed);
  shares.short_matches = static_cast<double>(short_bytes) / static_cast<double>(parsed);
  return shares;
}

}  // namespace vorn
