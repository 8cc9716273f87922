/*
 * Estimates the Shannon entropy of a buffer in bits per byte, from 0 to 8, by counting byte
 * values. Long buffers are sampled, which bounds the work.
 */
#include "core/sampled_entropy.h"

#include <cmath>

namespace vorn {

double SampledEntropy(const uint8_t* data, size_t n) {
  constexpr size_t kWindow = 4096;
  constexpr size_t kWindows = 64;
  uint64_t counts[256] = {};
  uint64_t total = 0;
  auto count = [&](const uint8_t* p, size_t k) {
    for (size_t i = 0; i < k; ++i) ++counts[p[i]];
    total += k;
  };
  if (n <= kWindow * kWindows) {
    count(data, n);
  } else {
    // The step rounds down, so the last window never passes n; it is at least 4096, so windows do
    // not overlap.
    for (size_t w = 0; w < kWindows; ++w) count(data + (n - kWindow) / (kWindows - 1) * w, kWindow);
  }
  if (total == 0) return 0;
  double bits = 0;
  for (uint64_t c : counts)
    if (c) bits -= static_cast<double>(c) * std::log2(static_cast<double>(c) / static_cast<double>(total));
  return bits / static_cast<double>(total);
}

}  // namespace vorn
