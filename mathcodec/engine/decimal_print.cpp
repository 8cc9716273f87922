// Binary64/binary32 values to decimal digits and text: exact scaling, shortest digits, printf's
// general notation and the plain notation.
#include <bit>
#include <cstdint>

#include "mathcodec/engine/big_num.h"
#include "mathcodec/engine/decimal_conv.h"
#include "mathcodec/engine/soft_float.h"

namespace mcf {

namespace {

// Class of a remainder r against a divisor d (r < d).
int class_of_rem(u128 r, u128 d) {
  if (r == 0) return 0;
  const u128 twice = r << 1;  // r < d < 2^127 at every call
  return twice < d ? 1 : (twice == d ? 2 : 3);
}

// floor(E x log10 2) for the binary exponents in use.
int32_t floor_log10_pow2(int32_t E) { return (E * 78913) >> 18; }

// Digit count of v (1 for 0).
int digit_count(uint64_t v) {
  // Stops at 20 digits, the most a 64-bit value can have, since 10^20 would not fit the table's
  // type.
  int n = 1;
  while (n < 20 && v >= kP10[n]) ++n;
  return n;
}

// Writes from the right and pads with zeros on the left, so 5 with a count of 2 becomes "05";
// put_exponent relies on this.
char* put_digits(char* dst, uint64_t v, int count) {
  for (int i = count - 1; i >= 0; --i) {
    dst[i] = static_cast<char>('0' + v % 10);
    v /= 10;
  }
  return dst + count;
}

char* put_u64(char* dst, uint64_t v) { return put_digits(dst, v, digit_count(v)); }

char* put_u128(char* dst, u128 v) {
  char tmp[40];
  int n = 0;
  do {
    tmp[n++] = static_cast<char>('0' + static_cast<int>(v % 10));
    v /= 10;
  } while (v != 0);
  while (n > 0) *dst++ = tmp[--n];
  return dst;
}

// "e", the exponent's sign and at least two digits.
char* put_exponent(char* dst, int32_t x) {
  *dst++ = 'e';
  *dst++ = x < 0 ? '-' : '+';
  const uint64_t a = static_cast<uint64_t>(x < 0 ? -static_cast<int64_t>(x) : x);
  return put_digits(dst, a, digit_count(a) < 2 ? 2 : digit_count(a));
}

// x x 2^e2 / 10^k with Big arithmetic, for one k: 5^|k| is formed once for several x.
class BigScaler {
 public:
  explicit BigScaler(int32_t k) : k_(k) {
    pow5_.set(1);
    pow5_.mul_pow5(k < 0 ? -k : k);
  }

  uint64_t scale(uint64_t x, int32_t e2, int& cls) const {
    // 10^k is 5^k x 2^k, so the power of two is merged into the binary shift and only the power of
    // five needs big arithmetic.
    const int32_t s = e2 - k_;
    if (k_ <= 0) {
      Big N;
      N.mul64(pow5_, x);
      if (s >= 0) {
        N.shl(s);
        cls = 0;
        return N.low64();
      }
      // The highest dropped bit decides half or more, the bits under it whether the fraction is
      // exact: dropping the two bits 11 gives class 3, 10 gives class 2.
      const bool half = N.bit(-s - 1);
      const bool below = N.any_below(-s - 1);
      cls = half ? (below ? 3 : 2) : (below ? 1 : 0);
      N.shr(-s);
      return N.low64();
    }
    Big N, D = pow5_;
    N.set(x);
    if (s >= 0)
      N.shl(s);
    else
      D.shl(-s);
    const uint64_t q = divmod_small(N, D);
    if (N.n == 0) {
      cls = 0;
    } else {
      // Doubling the remainder and comparing it with the divisor places the fraction against one
      // half without another division.
      N.shl(1);
      const int c = N.compare(D);
      cls = c < 0 ? 1 : (c == 0 ? 2 : 3);
    }
    return q;
  }

 private:
  int32_t k_;
  Big pow5_;
};

// Whether scale_floor takes a 128-bit path for these arguments.
bool narrow_scale(int32_t e2, int32_t k) {
  // These ranges must match the 128-bit branches of scale_floor. If they drift apart the results
  // stay the same, but shortest could build the power of five three times instead of sharing one
  // BigScaler.
  if (k >= -27 && k <= 0) return true;
  return k >= 1 && k <= 27 && e2 - k >= -64 && e2 - k < 64;
}

// Writes the sign, then the whole text of a zero, an infinity or a NaN; false for any other value,
// whose digits the caller writes.
bool put_sign_and_special(char*& dst, bool negative, bool zero, bool inf, bool nan) {
  // The sign is written even when the function returns false, so callers go on with the magnitude
  // only.
  if (negative) *dst++ = '-';
  const char* text = zero ? "0" : inf ? "inf" : nan ? "nan" : nullptr;
  if (text == nullptr) return false;
  while (*text) *dst++ = *text++;
  return true;
}

}  // namespace

uint64_t scale_floor(uint64_t x, int32_t e2, int32_t k, int& cls) {
  if (k >= -27 && k <= 0) {
    // x is below 2^64 and 5^27 below 2^63, so the product stays below 2^127.
    const u128 p = static_cast<u128>(x) * kP5[-k];
    const int32_t s = e2 - k;
    if (s >= 0) {
      cls = 0;
      return s >= 128 ? 0 : static_cast<uint64_t>(p << s);
    }
    // The product is below 2^127 and is divided by at least 2^128, so a nonzero value is always
    // less than one half.
    if (-s > 127) {
      cls = p != 0 ? 1 : 0;
      return 0;
    }
    const int r = -s;
    const u128 rem = p & ((static_cast<u128>(1) << r) - 1);
    cls = class_of_rem(rem, static_cast<u128>(1) << r);
    return static_cast<uint64_t>(p >> r);
  }
  if (k >= 1 && k <= 27) {
    const int32_t s = e2 - k;
    if (s >= 0 && s < 64) {
      const u128 num = static_cast<u128>(x) << s;
      cls = class_of_rem(num % kP5[k], kP5[k]);
      return static_cast<uint64_t>(num / kP5[k]);
    }
    if (s < 0 && s >= -64) {
      const u128 den = static_cast<u128>(kP5[k]) << -s;
      cls = class_of_rem(x % den, den);
      return static_cast<uint64_t>(x / den);
    }
  }
  return BigScaler(k).scale(x, e2, cls);
}

void shortest(uint64_t m, int32_t e, bool lower_closer, uint64_t& digits, int32_t& exp10) {
  // E is the exponent of the leading bit. With k set 17 below its decimal estimate, the scaled
  // value lies between 10^17 and 2 x 10^18: enough digits to tell neighbours apart, and still one
  // word.
  const int32_t E = e + 63 - std::countl_zero(m);
  const int32_t k = floor_log10_pow2(E) - 17;
  int clo, chi, cv;
  uint64_t lo, hi, v;
  // Working in quarters of a unit makes the midpoints to both neighbours integers: 4m - 2 and 4m +
  // 2, or 4m - 1 below when the lower gap is half as wide. Since m is below 2^62, they fit 64
  // bits.
  const uint64_t ylo = 4 * m - 2 + (lower_closer ? 1 : 0), yhi = 4 * m + 2, yv = 4 * m;
  if (narrow_scale(e - 2, k)) {
    lo = scale_floor(ylo, e - 2, k, clo);
    hi = scale_floor(yhi, e - 2, k, chi);
    v = scale_floor(yv, e - 2, k, cv);
  } else {
    const BigScaler big(k);
    lo = big.scale(ylo, e - 2, clo);
    hi = big.scale(yhi, e - 2, chi);
    v = big.scale(yv, e - 2, cv);
  }
  const bool odd = m & 1;
  // Candidates are the integers above t and up to u. A midpoint that is itself an integer at this
  // scale reads back as m only when m is even, because ties go to even; for odd m both ends are
  // excluded.
  const uint64_t t = lo - 1 + ((clo != 0 || odd) ? 1 : 0);
  const uint64_t u = hi - ((chi == 0 && odd) ? 1 : 0);
  // The number of digits that can go: floor(t / 10^c) < floor(u / 10^c), stepping by tens.
  int c = 0;
  // For 1.0 (m = 2^52, e = -52) k is -17, t is 99999999999999994 and u is 100000000000000011.
  // Seventeen digits can go, since 0 < 1 still holds there, and the result is the digit 1 with
  // exponent 0.
  for (uint64_t tt = t / 10, uu = u / 10; c < 19 && tt < uu; tt /= 10, uu /= 10) ++c;
  uint64_t r;
  if (c >= 1) {
    r = v / kP10[c];
    // Rounds the exact value to the kept digits, ties to even: d is the first digit cut off and z
    // tells whether anything nonzero follows, including the fraction already lost in scaling.
    const uint64_t d = (v / kP10[c - 1]) % 10;
    const bool z = (v % kP10[c - 1]) != 0 || cv != 0;
    if (d > 5 || (d == 5 && (z || (r & 1)))) ++r;
  } else {
    r = v;
    if (cv == 3 || (cv == 2 && (v & 1))) ++r;
  }
  // The nearest candidate can miss the interval where the lower gap is the narrower one, so it is
  // pulled back to the closest digits that still read back correctly.
  const uint64_t rmin = t / kP10[c] + 1, rmax = u / kP10[c];
  if (r < rmin) r = rmin;
  if (r > rmax) r = rmax;
  int32_t x = k + c;
  while (r % 10 == 0) {
    r /= 10;
    ++x;
  }
  digits = r;
  exp10 = x;
}

void shortest64(uint64_t bits, uint64_t& digits, int32_t& exp10) {
  const Unpacked u = unpack64(bits);
  const uint64_t be = (bits >> 52) & 0x7ff;
  // A zero fraction marks a power of two, whose lower neighbour is half as far away. The exponent
  // field must be at least 2, because the smallest normal value has the same spacing below it as
  // above.
  shortest(u.sig, u.exp, (bits & kFrac64) == 0 && be >= 2, digits, exp10);
}

void shortest32(uint32_t bits, uint64_t& digits, int32_t& exp10) {
  const Unpacked u = unpack32(bits);
  const uint32_t be = (bits >> 23) & 0xff;
  shortest(u.sig, u.exp, (bits & kFrac32) == 0 && be >= 2, digits, exp10);
}

char* to_chars64_general(char* dst, uint64_t bits, int precision) {
  const uint64_t mag = bits & ~kSign64;
  if (put_sign_and_special(dst, (bits & kSign64) != 0, mag == 0, mag == kInf64, mag > kInf64)) return dst;
  const int P = precision < 2 ? 1 : (precision > 17 ? 17 : precision);
  const Unpacked u = unpack64(mag);
  const int32_t E = u.exp + 63 - std::countl_zero(u.sig);
  int32_t X = floor_log10_pow2(E);
  int cls;
  uint64_t v = scale_floor(u.sig, u.exp, X - P + 1, cls);
  // The estimate of X comes from the leading bit alone and can be one too low: 12 with P = 1
  // starts at X = 0 and gives 12, not one digit. Scaling again, rather than dividing v, keeps cls
  // right for the new cut.
  if (v >= kP10[P]) {
    ++X;
    v = scale_floor(u.sig, u.exp, X - P + 1, cls);
  }
  if (cls == 3 || (cls == 2 && (v & 1))) ++v;
  // Rounding can carry into a new digit: 9.96 with P = 2 goes from 99 to 100, which becomes 10
  // with X = 1.
  if (v == kP10[P]) {
    v = kP10[P - 1];
    ++X;
  }
  int nd = P;
  if (precision >= 2) {
    while (nd > 1 && v % 10 == 0) {
      v /= 10;
      --nd;
    }
  }
  char d[20];
  put_digits(d, v, nd);
  if (X < -4 || X >= P) {
    *dst++ = d[0];
    if (nd > 1) {
      *dst++ = '.';
      for (int i = 1; i < nd; ++i) *dst++ = d[i];
    }
    return put_exponent(dst, X);
  }
  if (X < 0) {
    *dst++ = '0';
    *dst++ = '.';
    for (int i = 0; i < -X - 1; ++i) *dst++ = '0';
    for (int i = 0; i < nd; ++i) *dst++ = d[i];
    return dst;
  }
  for (int i = 0; i < nd; ++i) {
    if (i == X + 1) *dst++ = '.';
    *dst++ = d[i];
  }
  // Puts back the integer zeros stripped above: 100 has the single digit 1 left and gets two zeros
  // here.
  for (int i = nd; i < X + 1; ++i) *dst++ = '0';
  return dst;
}

char* put_plain(char* dst, uint64_t digits, int32_t exp10, uint64_t sig, int32_t exp2) {
  char d[20];
  const int L = digit_count(digits);
  put_digits(d, digits, L);
  // N is the number of digits before the decimal point, zero or negative when the value is below
  // 0.1 or has none.
  const int32_t N = L + exp10;
  const int32_t ax = N - 1 < 0 ? 1 - N : N - 1;
  // The 4 covers 'e', the sign and two exponent digits. For 123 x 10^-5 scientific takes 8
  // characters ("1.23e-03") and plain 7 ("0.00123"), so plain is chosen.
  const int32_t sci_len = L + (L > 1 ? 1 : 0) + 4 + (ax >= 100 ? 1 : 0);
  const int32_t plain_len = N < 1 ? 2 - exp10 : (exp10 < 0 ? L + 1 : N);
  if (sci_len < plain_len) {
    *dst++ = d[0];
    if (L > 1) {
      *dst++ = '.';
      for (int i = 1; i < L; ++i) *dst++ = d[i];
    }
    return put_exponent(dst, N - 1);
  }
  if (N < 1) {
    *dst++ = '0';
    *dst++ = '.';
    for (int i = 0; i < -N; ++i) *dst++ = '0';
    for (int i = 0; i < L; ++i) *dst++ = d[i];
    return dst;
  }
  if (exp10 < 0) {
    for (int i = 0; i < L; ++i) {
      if (i == N) *dst++ = '.';
      *dst++ = d[i];
    }
    return dst;
  }
  // Integers print their exact binary value, not the short digits filled up with zeros: 2^60 has
  // the digits 1152921504606847 but is written as 1152921504606846976.
  if (exp2 < 0) return put_u64(dst, -exp2 >= 64 ? 0 : sig >> -exp2);
  return put_u128(dst, exp2 >= 128 ? 0 : static_cast<u128>(sig) << exp2);
}

char* put_shortest_plain64(char* dst, uint64_t bits) {
  const uint64_t mag = bits & ~kSign64;
  if (put_sign_and_special(dst, (bits & kSign64) != 0, mag == 0, mag == kInf64, mag > kInf64)) return dst;
  uint64_t digits;
  int32_t exp10;
  shortest64(mag, digits, exp10);
  const Unpacked u = unpack64(mag);
  return put_plain(dst, digits, exp10, u.sig, u.exp);
}

char* put_shortest_plain32(char* dst, uint32_t bits) {
  const uint32_t mag = bits & ~kSign32;
  if (put_sign_and_special(dst, (bits & kSign32) != 0, mag == 0, mag == kInf32, mag > kInf32)) return dst;
  uint64_t digits;
  int32_t exp10;
  // The digits come from the binary32 spacing, so the value nearest 0.1 prints as "0.1" and not
  // with the longer digits of its binary64 equivalent.
  shortest32(mag, digits, exp10);
  const Unpacked u = unpack32(mag);
  return put_plain(dst, digits, exp10, u.sig, u.exp);
}

}  // namespace mcf
