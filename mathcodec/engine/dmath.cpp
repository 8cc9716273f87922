/*
 * Computes each function by reducing its argument to a small range and summing a series with a
 * fixed number of terms. ln and pow build on log2, pow also on exp2, and atan2 on atan, so a
 * change in one moves the others. The grouping of the operations decides the rounding, and even an
 * algebraically equal rewrite can change result bits. The lgq pair uses integers only.
 */
#include "mathcodec/engine/dmath.h"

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
  // Subnormals have no implicit leading bit, so they are scaled into the normal range first and
  // the 52 is taken off the exponent again.
  if (x < 2.2250738585072014e-308) {  // subnormal
    x *= 4503599627370496.0;          // 2^52
    extra = 52;
  }
  uint64_t bits = std::bit_cast<uint64_t>(x);
  int e = static_cast<int>((bits >> 52) & 0x7FF) - 1023 - extra;
  double b = std::bit_cast<double>((bits & 0x000FFFFFFFFFFFFFull) | 0x3FF0000000000000ull);
  double d = b;
  // Halving mantissas above the square root of 2 keeps d near 1 and r within about 0.172, where
  // the series converges quickly.
  if (b > 1.4142135623730951) {
    d = b / 2;
    e += 1;
  }
  double r = (d - 1) / (d + 1);
  double r2 = r * r;
  double p = r;
  double sum = 0;
  // Sums r^k / k over odd k; twice that sum is the natural logarithm of d, and the factor 1 / ln 2
  // turns it into base 2.
  for (int k = 1; k <= 27; k += 2) {
    sum += p / k;
    p *= r2;
  }
  double y = sum * 2;
  y = y * 1.4426950408889634;
  return y + e;
}

double ln(double x) {
  if (x != x || x <= 0 || x == std::numeric_limits<double>::infinity()) return log2(x);
  return log2(x) * 0.6931471805599453;
}

namespace {

// 2^e for e in [-1022, 1023], from its exponent bits.
double pow2(int e) { return std::bit_cast<double>(static_cast<uint64_t>(e + 1023) << 52); }

// The turn count nearest to x / 2pi subtracted from x; 0 when that count is out of reach or x is
// NaN.
double reduce(double x) {
  const double q = x / 6.283185307179586;
  const double a = q < 0 ? -q : q;
  // Written as a negated test so that NaN is caught too; the limit also keeps the cast to int64_t
  // in range.
  if (!(a < 9e15)) return 0.0;
  const double n = static_cast<double>(static_cast<int64_t>(a + 0.5));
  const double k = q < 0 ? -n : n;
  return x + k * -6.283185307179586;
}

}  // namespace

double exp2(double x) {
  if (x != x) return x;
  if (x > 1023) return std::numeric_limits<double>::infinity();
  if (x < -1074) return 0.0;
  const double t = static_cast<double>(static_cast<int64_t>(x < 0 ? -x : x));
  // Floors x, since the cast truncates: -2.5 gives t = 2 and k = -3, leaving a fraction of 0.5.
  const double k = x >= 0 ? t : (-x == t ? -t : -1.0 - t);
  const double f = (x - k) * 0.6931471805599453;
  double sum = f + 1.0;
  double term = (f * f) * 0.5;
  sum = sum + term;
  for (int j = 3; j <= 21; ++j) {
    term = (f * term) / static_cast<double>(j);
    sum = sum + term;
  }
  const int e = static_cast<int>(k);
  // pow2 cannot form exponents below -1022, so the result is built 2^60 too large and then
  // multiplied by 2^-60, which rounds into the subnormal range just once.
  if (e <= -1023) return (sum * pow2(e + 60)) * 8.673617379884035e-19;
  return sum * pow2(e);
}

double pow(double a, double b) {
  // Tested first, so that a zero exponent gives 1 even when a is NaN.
  if (b == 0) return 1.0;
  if (a == 0) return b > 0 ? 0.0 : std::numeric_limits<double>::infinity();
  if (a < 0 || a != a || b != b) return std::numeric_limits<double>::quiet_NaN();
  return exp2(b * log2(a));
}

double cos(double x) {
  const double y = reduce(x);
  const double s = y * y;
  double term = s * -0.5;
  double sum = term + 1.0;
  for (int j = 2; j <= 17; ++j) {
    // Each term comes from the one before, the negative divisor alternating the signs.
    term = (s * term) / static_cast<double>(-(2 * j - 1) * (2 * j));
    sum = sum + term;
  }
  return sum;
}

double sin(double x) {
  const double y = reduce(x);
  const double s = y * y;
  double term = (s * y) / -6.0;
  double sum = y + term;
  for (int j = 2; j <= 17; ++j) {
    term = (s * term) / static_cast<double>(-(2 * j) * (2 * j + 1));
    sum = sum + term;
  }
  return sum;
}

double atan(double x) {
  if (x != x) return x;
  const double a = -x > x ? -x : x;
  // Uses atan(a) = pi/2 - atan(1/a) to stay within 0 to 1. Above tan(pi/8) a further turn by pi/4
  // keeps w within about 0.414; z = 1 gives w = 0 and exactly the offset.
  const double z = a > 1 ? 1 / a : a;
  double w = z, offset = 0.0;
  if (z > 0.41421356237309503) {
    w = (z + -1.0) / (z + 1.0);
    offset = 0.7853981633974483;
  }
  const double s = w * w;
  double sum = w + 0.0;
  double term = w;
  for (int k = 1; k <= 24; ++k) {
    term = s * -term;
    sum = sum + term / static_cast<double>(2 * k + 1);
  }
  double r = offset + sum;
  if (a > 1) r = 1.5707963267948966 - r;
  return x < -x ? -r : r;
}

double atan2(double y, double x) {
  if (x != x || y != y) return std::numeric_limits<double>::quiet_NaN();
  if (x == 0) return y > 0 ? 1.5707963267948966 : y < 0 ? -1.5707963267948966 : 0.0;
  const double r = atan(y / x);
  if (x > 0) return r;
  // The quotient loses the quadrant: for y = 1, x = -1 the arctangent is -pi/4, and adding pi
  // gives 3pi/4.
  return (y >= 0 ? 3.141592653589793 : -3.141592653589793) + r;
}

}  // namespace dmath

namespace tv {

uint32_t lgq_calc(uint64_t x) {
  if (x < 2) return 0;
  int e = 63 - std::countl_zero(x);
  // m holds x / 2^e, a number in [1, 2), with 62 fraction bits.
  uint64_t m = e <= 62 ? x << (62 - e) : x >> (e - 62);
  uint32_t frac = 0;
  for (int i = 0; i < 16; ++i) {
    // The constant is the square root of 2 at that scale, so the bit tells whether squaring m
    // reaches 2. For x = 3, m = 1.5 gives bit 1 and is squared and halved to 1.125.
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
    // The last index is included because lgq serves x = 65536 from the table.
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
