/*
 * Samples the logistic curve in 24-bit fixed point, rounds it down to 16 bits for squash and
 * inverts it by binary search for stretch, which relies on the samples being in ascending order.
 */
#include "cm/logistic.h"

#include <algorithm>
#include <vector>

namespace qeltab {
namespace {

// e^(-1/256) with 52 fraction bits.
constexpr uint64_t kStep = 0xFF007FD55FFDD;

// 2^64 / b rounded half up.
uint32_t reciprocal(uint64_t a) {
  // Both terms have 40 fraction bits here. For a = 2^52, b is 2^41 and the result 2^23, one half.
  uint64_t b = (a >> 12) + (uint64_t(1) << 40);
  uint64_t q = (uint64_t(1) << 63) / b;
  uint64_t r = (uint64_t(1) << 63) % b;
  return uint32_t(2 * q + (2 * r >= b ? 1 : 0));
}

}  // namespace

Logistic::Logistic() {
  // T[i] = 2^24 / (1 + e^(-(i - 2048) / 256)).
  std::vector<uint32_t> t(4096);
  uint64_t a = uint64_t(1) << 52;
  for (int i = 2048; i <= 4095; ++i) {
    t[i] = reciprocal(a);
    t[4096 - i] = (uint32_t(1) << 24) - t[i];
    a = uint64_t((unsigned __int128)a * kStep >> 52);
  }
  // The loop leaves a at the value for i = 4096, the mirror of index 0.
  t[0] = (uint32_t(1) << 24) - reciprocal(a);

  for (int j = 0; j < 4096; ++j) {
    uint32_t v = t[j] + 128;
    squash[j] = v <= 8191 ? 32 : uint16_t(std::min<uint32_t>(v >> 8, 65504));
  }

  for (int j = 0; j < 4096; ++j) {
    // The middle of probability step j on the 24-bit scale; j = 2048 lands nearest t[2048], so its
    // stretch is 0.
    uint64_t target = 4096 * uint64_t(j) + 2048;
    int lo = int(std::lower_bound(t.begin(), t.end(), target) - t.begin());
    if (lo == 4096) lo = 4095;
    if (lo == 0) {
      stretch[j] = -2047;
      continue;
    }
    int64_t d_prev = int64_t(target) - t[lo - 1];
    int64_t d_cur = int64_t(t[lo]) - int64_t(target);
    if (d_prev > d_cur) {
      stretch[j] = int16_t(lo - 2048);
    } else {
      stretch[j] = lo - 1 == 0 ? -2047 : int16_t(lo - 1 - 2048);
    }
  }
}

}  // namespace qeltab
