/*
 * Computes base-2 logarithms by plain arithmetic in a fixed order, with no call to a math
 * library's logarithm. log2 splits a double into exponent and mantissa and sums a series for the
 * mantissa, while lgq_calc yields its fraction bit by bit in integers. lgq answers small arguments
 * from a table filled once by lgq_calc.
 */
#include "mathcodec/plan/dmath.h"

#include <bit>
#include <cstring>
#include <limits>
#include <memory>

namespace dmath {

double log2(double x) {
  if (x != x || x < 0) return std::numeric_limits<double>::quiet_NaN();
  if (x == 0) return -std::numeric_limits<double>::infinity();
  if (x == std::numeric_limits<double>::infinity()) return x;
  int extra = 0;
  if (x < 2.2250738585072014e-308) {  // subnormal
    x *= 4503599627370496.0;          // 2^52
    extra = 52;
  }
  uint64_t bits = std::bit_cast<uint64_t>(x);
  int e = static_cast<int>((bits >> 52) & 0x7FF) - 1023 - extra;
  double b = std::bit_cast<double>((bits & 0x000FFFFFFFFFFFFFull) | 0x3FF0000000000000ull);
  double d = b;
  if (b > 1.4142135623730951) {
    d = b / 2;
    e += 1;
  }
  // ln d = 2 (r + r^3/3 + r^5/5 + ...); halving large mantissas above keeps |r| under 0.172, so
  // the terms shrink fast.
  double r = (d - 1) / (d + 1);
  double r2 = r * r;
  double p = r;
  double sum = 0;
  for (int k = 1; k <= 27; k += 2) {
    sum += p / k;
    p *= r2;
  }
  double y = sum * 2;
  y = y * 1.4426950408889634;
  return y + e;
}

}  // namespace dmath

namespace tv {

uint32_t lgq_calc(uint64_t x) {
  if (x < 2) return 0;
  int e = 63 - std::countl_zero(x);
  uint64_t m = e <= 62 ? x << (62 - e) : x >> (e - 62);
  uint32_t frac = 0;
  for (int i = 0; i < 16; ++i) {
    // m is the mantissa scaled by 2^62; above sqrt 2 its square reaches 2, which makes the next
    // fraction bit 1.
    unsigned bit = m > 0x5A827999FCEF3242ull;
    frac = frac << 1 | bit;
    unsigned __int128 sq = static_cast<unsigned __int128>(m) * m;
    m = static_cast<uint64_t>(sq >> (62 + bit));
  }
  return static_cast<uint32_t>(e) * 65536u + frac;
}

namespace {
constexpr uint32_t kLgqMemo = 65536;
const uint32_t* lgq_table() {
  static const std::unique_ptr<uint32_t[]> table = [] {
    std::unique_ptr<uint32_t[]> t(new uint32_t[kLgqMemo + 1]);
    for (uint32_t i = 0; i <= kLgqMemo; ++i) t[i] = lgq_calc(i);
    return t;
  }();
  return table.get();
}
}  // namespace

uint32_t lgq(uint64_t x) {
  static const uint32_t* table = lgq_table();
  return x <= kLgqMemo ? table[x] : lgq_calc(x);
}

}  // namespace tv
