// Made-up files of fixed-width binary records for the record finders' tests.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "tests/support/mathcodec/test_util.h"

namespace rectest {

using Bytes = std::vector<unsigned char>;

inline void put_le(Bytes& b, uint64_t v, int size) {
  for (int k = 0; k < size; ++k) b.push_back(static_cast<unsigned char>(v >> (8 * k)));
}
inline void put_be(Bytes& b, uint64_t v, int size) {
  for (int k = size; k-- > 0;) b.push_back(static_cast<unsigned char>(v >> (8 * k)));
}
inline void put_f64(Bytes& b, double d) {
  uint64_t v;
  std::memcpy(&v, &d, 8);
  put_le(b, v, 8);
}

// 12 bytes: a 4-byte counter, a 4-byte reading that moves by small steps, a noisy byte and three
// fixed ones.
inline Bytes counter12(size_t rows, uint64_t seed = 3) {
  mctest::Rng rng{seed};
  Bytes b;
  uint32_t value = 70000;
  for (uint32_t r = 0; r < rows; ++r) {
    value += static_cast<uint32_t>(rng.below(5));
    put_le(b, 1000 + r, 4);
    put_le(b, value, 4);
    b.push_back(static_cast<unsigned char>(rng.next()));
    b.push_back(1);
    b.push_back(2);
    b.push_back(3);
  }
  return b;
}

// 6 bytes: a 2-byte big-endian level that wanders slowly, then 4 noisy bytes.
inline Bytes big_endian6(size_t rows) {
  mctest::Rng rng{11};
  Bytes b;
  uint32_t level = 30000;
  for (size_t r = 0; r < rows; ++r) {
    level = level + static_cast<uint32_t>(rng.below(7)) - 3;
    put_be(b, level & 0xffff, 2);
    put_le(b, rng.next(), 4);
  }
  return b;
}

// 16 bytes: an id counting by 7, a float64 price on a 0.01 grid (a random walk), a small count.
inline Bytes prices16(size_t rows) {
  mctest::Rng rng{17};
  Bytes b;
  long long cents = 1234567;
  for (size_t r = 0; r < rows; ++r) {
    cents += static_cast<long long>(rng.below(4001)) - 2000;
    put_le(b, 500 + 7 * r, 4);
    put_f64(b, static_cast<double>(cents) / 100.0);
    put_le(b, rng.below(40), 4);
  }
  return b;
}

// 16 bytes: a float64 that is NaN or an infinity, then a counter.
inline Bytes nonfinite16(size_t rows) {
  Bytes b;
  const double specials[] = {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                             -std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::quiet_NaN()};
  for (size_t r = 0; r < rows; ++r) {
    put_f64(b, specials[r % 4 == 3 ? 3 : (r * 7) % 3]);
    put_le(b, r, 8);
  }
  return b;
}

}  // namespace rectest
