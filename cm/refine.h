// Refine rows: the interpolating map from a mixer's output (a stretch value)
// to the final 16-bit probability. A row has 16 nodes for the stretch values
// -1920 + 256k; each node holds a 24-bit probability of a 1 in its upper bits
// and a hit count in its low byte.
#pragma once

#include <algorithm>
#include <cstdint>

#include "core/invariant.h"

namespace qelrefine {

constexpr int kNodes = 16;

constexpr uint32_t kStartNodes[kNodes] = {
    0x00243a40, 0x00626240, 0x010abe40, 0x02d00a40, 0x07810240, 0x136b7140, 0x2eb37040, 0x60a68140,
    0x9f597f40, 0xd14c9040, 0xec948f40, 0xf87efe40, 0xfd2ff640, 0xfef54240, 0xff9d9e40, 0xffdbc640,
};

struct alignas(64) Row {
  uint32_t node[kNodes];
};

inline void reset(Row* rows, size_t count) {
  for (size_t i = 0; i < count; ++i) std::copy(kStartNodes, kStartNodes + kNodes, rows[i].node);
}

// The mixer output clamped to the rows' range.
inline int32_t clamp_mix(int32_t x) { return std::clamp(x, -1920, 1919); }

// 16-bit probability of a 1 for the clamped mix c.
inline uint32_t probability(const Row& r, int32_t c) {
  AVELOR_ASSERT(c >= -1920 && c <= 1919);  // beyond, the nodes read are not the row's
  const int32_t j = (c + 1920) >> 8, f = (c + 1920) & 255;
  const int32_t lo = int32_t(r.node[j] >> 16), hi = int32_t(r.node[j + 1] >> 16);
  return uint32_t(lo + (((hi - lo) * f) >> 8));
}

// Moves the node nearest to c towards the coded bit; the step shrinks as its count grows.
inline void update(Row* r, int32_t c, unsigned bit) {
  AVELOR_ASSERT(c >= -1920 && c <= 1919);
  uint32_t& node = r->node[(c + 2048) >> 8];
  const uint32_t count = node & 255;
  const int64_t target = bit ? 0xfffeff00 : 0x000100ff;
  const uint32_t step = uint32_t((target - int64_t(node)) >> ((count >> 5) + 2)) & 0xffffff00u;
  node = node + (count < 255 ? 1u : 0u) + step;
}

}  // namespace qelrefine
