/*
 * Does rounding, addition, square root, remainder and width conversion of binary floating point on
 * integer bit patterns. An operation first settles NaN, infinity and zero, then splits its
 * operands into integer significands and exponents and works on those. A finite nonzero result
 * passes, with its exponent and a sticky flag, through one rounding core that normalises, handles
 * overflow and subnormals and assembles the bits. The special cases have to come first, because
 * unpacking assumes finite input and the core a nonzero significand.
 */
#include "mathcodec/engine/soft_float.h"

#include <algorithm>
#include <bit>

namespace mcf {

// 5^27 is the largest power of five that fits 64 bits. The extern declaration in the header gives
// this const array external linkage.
const uint64_t kP5[28] = {
    1ull,
    5ull,
    25ull,
    125ull,
    625ull,
    3125ull,
    15625ull,
    78125ull,
    390625ull,
    1953125ull,
    9765625ull,
    48828125ull,
    244140625ull,
    1220703125ull,
    6103515625ull,
    30517578125ull,
    152587890625ull,
    762939453125ull,
    3814697265625ull,
    19073486328125ull,
    95367431640625ull,
    476837158203125ull,
    2384185791015625ull,
    11920928955078125ull,
    59604644775390625ull,
    298023223876953125ull,
    1490116119384765625ull,
    7450580596923828125ull,
};

// 10^19 is the last power of ten below 2^64.
const uint64_t kP10[20] = {
    1ull,
    10ull,
    100ull,
    1000ull,
    10000ull,
    100000ull,
    1000000ull,
    10000000ull,
    100000000ull,
    1000000000ull,
    10000000000ull,
    100000000000ull,
    1000000000000ull,
    10000000000000ull,
    100000000000000ull,
    1000000000000000ull,
    10000000000000000ull,
    100000000000000000ull,
    1000000000000000000ull,
    10000000000000000000ull,
};

namespace {

// The two target formats of the rounding core.
struct Format {
  int32_t overflow_e;  // normalised exponent from which the result is infinite
  int32_t bias;        // biased exponent = e + bias
  int32_t flush_e;     // at or below it, the whole significand is below the sticky position
  int guard;           // bits below the last kept bit
  uint64_t inf;
  int frac_bits;
};
// The exponents refer to a 64-bit significand whose top bit is set. 1.0 is then 2^63 x 2^-63, so e
// = -63 and e + 1086 = 1023; e = 961 means at least 2^1024 and overflows.
constexpr Format kF64{961, 1086, -1149, 11, kInf64, 52};
constexpr Format kF32{65, 190, -253, 40, kInf32, 23};

// Moves the top bit of m to bit 63, shifts back down for a subnormal result, then rounds. For m =
// 1 and e = 0 in binary64, e becomes -63, b is 1023, q is 2^52 and the result is
// 0x3ff0000000000000.
uint64_t round_core(const Format& f, uint64_t sign, int32_t e, uint64_t m, bool sticky) {
  const int lz = std::countl_zero(m);
  e -= lz;
  // Bit 0 is far below the half position, so the sticky flag there only tells a tie from a value
  // just above it.
  uint64_t w = (m << lz) | (sticky ? 1 : 0);
  if (e >= f.overflow_e) return sign | f.inf;
  int32_t b = e + f.bias;
  if (b <= 0) {
    // At b = -63 the shift below would be 64, which C++ leaves undefined, so the significand
    // shrinks to a bare sticky bit. Above that, s is at most 63.
    if (e <= f.flush_e) {
      w = w != 0;
    } else {
      const int s = 1 - b;
      // Bits shifted out are folded into bit 0, so a subnormal is rounded once, from the full
      // value.
      const bool lost = (w & ((1ull << s) - 1)) != 0;
      w = (w >> s) | (lost ? 1 : 0);
    }
    b = 0;
  }
  const uint64_t q = w >> f.guard;
  const uint64_t low = w & ((1ull << f.guard) - 1);
  const uint64_t half = 1ull << (f.guard - 1);
  const uint64_t up = (low > half || (low == half && (q & 1))) ? 1 : 0;
  // A normal q still has its leading bit at frac_bits, and adding it raises the exponent field
  // from b - 1 to b. A carry from rounding moves up in the same way: the largest subnormal becomes
  // the smallest normal, and the largest finite value becomes infinity.
  uint64_t r = q + up + (b != 0 ? static_cast<uint64_t>(b - 1) << f.frac_bits : 0);
  return sign | std::min(r, f.inf);
}

// The 128-bit forms reduce to the 64-bit one: the top 64 bits, the rest as sticky.
uint64_t reduce128(int32_t& e, u128 m, bool& sticky) {
  const uint64_t hi = static_cast<uint64_t>(m >> 64);
  if (hi == 0) return static_cast<uint64_t>(m);
  // n counts the bits above the low 64, so the shift keeps 64 significant bits and e grows to
  // match. Both e and sticky change in the caller, which therefore reduces before it calls the
  // rounding core.
  const int n = 64 - std::countl_zero(hi);
  if ((m & ((static_cast<u128>(1) << n) - 1)) != 0) sticky = true;
  e += n;
  return static_cast<uint64_t>(m >> n);
}

// Integer square root (floor) of m x 2^64 for m in [2^52, 2^54).
uint64_t isqrt_shifted(uint64_t m, bool& inexact) {
  // A 29-bit start from m x 2^10, exact by integer Newton steps.
  const uint64_t y = m << 10;
  // y lies in [2^62, 2^64), so x starts at 2^32, above the root, and falls until a step no longer
  // lowers it.
  uint64_t x = 1ull << ((64 - std::countl_zero(y) + 1) / 2);
  for (;;) {
    const uint64_t nx = (x + y / x) / 2;
    if (nx >= x) break;
    x = nx;
  }
  // n is y x 2^54, so its root is the root of y times 2^27; hence the shift by 27 below.
  const u128 n = static_cast<u128>(m) << 64;
  uint64_t l = (x + 1) << 27;  // above the root: Newton steps from above stay above
  // The loops after these two steps correct l to the floor, so the result does not depend on how
  // close the steps came.
  for (int i = 0; i < 2; ++i) l = static_cast<uint64_t>((l + n / l) / 2);
  while (static_cast<u128>(l) * l > n) --l;
  while (static_cast<u128>(l + 1) * (l + 1) <= n) ++l;
  inexact = static_cast<u128>(l) * l != n;
  return l;
}

}  // namespace

uint64_t pack64(uint64_t sign, int32_t e, uint64_t m, bool sticky) {
  return round_core(kF64, sign, e, m, sticky);
}

uint64_t pack128(uint64_t sign, int32_t e, u128 m, bool sticky) {
  const uint64_t w = reduce128(e, m, sticky);
  return round_core(kF64, sign, e, w, sticky);
}

uint32_t pack32(uint32_t sign, int32_t e, uint64_t m, bool sticky) {
  return static_cast<uint32_t>(round_core(kF32, sign, e, m, sticky));
}

uint32_t pack128_32(uint32_t sign, int32_t e, u128 m, bool sticky) {
  const uint64_t w = reduce128(e, m, sticky);
  return static_cast<uint32_t>(round_core(kF32, sign, e, w, sticky));
}

// A zero exponent field has no implicit bit and shares the exponent of field 1, -1074. 1.0 gives
// 2^52 and -52.
Unpacked unpack64(uint64_t a) {
  const int32_t be = static_cast<int32_t>((a >> 52) & 0x7ff);
  const uint64_t frac = a & kFrac64;
  if (be == 0) return {frac, -1074};
  return {frac | (1ull << 52), be - 1075};
}

Unpacked unpack32(uint32_t a) {
  const int32_t be = static_cast<int32_t>((a >> 23) & 0xff);
  const uint64_t frac = a & kFrac32;
  if (be == 0) return {frac, -149};
  return {frac | (1ull << 23), be - 150};
}

uint64_t add(uint64_t a, uint64_t b) {
  if (is_nan64(a)) return a | kQuiet64;
  if (is_nan64(b)) return b | kQuiet64;
  if (is_inf64(a)) {
    if (is_inf64(b) && ((a ^ b) & kSign64)) return kDefaultNaN;
    return a;
  }
  if (is_inf64(b)) return b;
  const uint64_t ma = a & ~kSign64, mb = b & ~kSign64;
  // Two zeros give -0 only when both are negative, which the AND of the words yields.
  if (ma == 0) return mb != 0 ? b : (a & b);
  if (mb == 0) return a;
  // Without the sign, bit patterns order as magnitudes do. Taking the larger first keeps diff and
  // the difference of the significands from going negative.
  const uint64_t big = ma >= mb ? a : b;
  const uint64_t small = ma >= mb ? b : a;
  const Unpacked ub = unpack64(big), us = unpack64(small);
  // Ten spare low bits catch what alignment shifts out, and the sum of two 63-bit values still
  // fits 64 bits.
  const uint64_t bs = ub.sig << 10;
  uint64_t ss = us.sig << 10;
  const int32_t diff = ub.exp - us.exp;
  if (diff >= 64) {
    ss = ss != 0;
  } else if (diff > 0) {
    const bool lost = (ss & ((1ull << diff) - 1)) != 0;
    ss = (ss >> diff) | (lost ? 1 : 0);
  }
  const uint64_t sign = big & kSign64;
  if (!((a ^ b) & kSign64)) return pack64(sign, ub.exp - 10, bs + ss, false);
  // Equal magnitudes give +0 here, since the rounding core cannot take a zero significand.
  if (bs == ss) return 0;
  return pack64(sign, ub.exp - 10, bs - ss, false);
}

uint64_t sqrt(uint64_t a) {
  if (is_nan64(a)) return a | kQuiet64;
  if ((a & ~kSign64) == 0) return a;
  if (a & kSign64) return kDefaultNaN;
  if (a == kInf64) return a;
  Unpacked u = unpack64(a);
  // Moves the leading bit to bit 52, also for subnormals. The exponent must be even to be halved,
  // so an odd one passes a factor of two to m.
  const int shift = std::countl_zero(u.sig) - 11;
  uint64_t m = u.sig << shift;
  int32_t d = u.exp - shift;
  if (d & 1) {
    m <<= 1;
    d -= 1;
  }
  bool inexact = false;
  const uint64_t l = isqrt_shifted(m, inexact);
  // m x 2^d is (m x 2^64) x 2^(d - 64), whose root has the exponent d / 2 - 32. For 4.0, m is 2^52
  // and d is -50; l is 2^58 and the result is 2^58 x 2^-57 = 2.
  return pack64(0, d / 2 - 32, l, inexact);
}

uint64_t fmod(uint64_t a, uint64_t b) {
  if (is_nan64(a)) {
    if (!is_nan64(b)) return a | kQuiet64;
    const uint64_t qa = a | kQuiet64, qb = b | kQuiet64;
    // The larger fraction wins, and equal fractions stay negative only if both are, so swapping
    // two NaNs does not change the result.
    const uint64_t fa = qa & kFrac64, fb = qb & kFrac64;
    if (fa > fb) return qa;
    if (fb > fa) return qb;
    return qa & qb;
  }
  if (is_nan64(b)) return b | kQuiet64;
  if (is_inf64(a) || (b & ~kSign64) == 0) return kDefaultNaN;
  if (is_inf64(b) || (a & ~kSign64) < (b & ~kSign64)) return a;
  const Unpacked ua = unpack64(a), ub = unpack64(b);
  uint64_t r = ua.sig % ub.sig;
  int32_t diff = ua.exp - ub.exp;
  // r is below 2^53, so a shift of up to 11 bits stays within 64. For 7 and 3, diff is 1 and the
  // loop ends with 2^51 at exponent -51, which is 1.
  while (diff > 0 && r != 0) {
    const int s = std::min(diff, 11);
    r = (r << s) % ub.sig;
    diff -= s;
  }
  const uint64_t sign = a & kSign64;
  if (r == 0) return sign;
  return pack64(sign, ub.exp, r, false);
}

uint64_t widen32(uint32_t x) {
  const uint64_t sign = static_cast<uint64_t>(x & kSign32) << 32;
  const uint32_t mag = x & ~kSign32;
  // Infinity and NaN share this path: a zero fraction gives infinity. 29 is the difference between
  // 52 and 23 fraction bits.
  if (mag >= kInf32) return sign | kInf64 | (static_cast<uint64_t>(mag & kFrac32) << 29);
  if (mag == 0) return sign;
  const Unpacked u = unpack32(x);
  return pack64(sign, u.exp, u.sig, false);  // exact: binary64 holds every binary32 value
}

uint32_t narrow64(uint64_t a) {
  const uint32_t sign = static_cast<uint32_t>(a >> 32) & kSign32;
  // The quiet bit also keeps the fraction nonzero when the payload lies in the 29 dropped bits;
  // the word would otherwise read as infinity.
  if (is_nan64(a)) return sign | kInf32 | kQuiet32 | static_cast<uint32_t>((a & kFrac64) >> 29);
  if (is_inf64(a)) return sign | kInf32;
  if ((a & ~kSign64) == 0) return sign;
  const Unpacked u = unpack64(a);
  return pack32(sign, u.exp, u.sig, false);
}

uint64_t f32_gap_up(uint32_t x) {
  if (is_nan32(x)) return widen32(x) | kQuiet64;
  if (x == kInf32) return kDefaultNaN;
  // Adjacent words are adjacent values, but the next larger value of a negative one has the
  // smaller magnitude. Both zeros step to the smallest subnormal, and the largest finite value
  // steps to infinity, so its gap is infinite.
  uint32_t y;
  if ((x & ~kSign32) == 0)
    y = 1;
  else if (x & kSign32)
    y = x - 1;
  else
    y = x + 1;
  return add(widen32(y), widen32(x) ^ kSign64);
}

}  // namespace mcf
