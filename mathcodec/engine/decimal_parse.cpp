// Correctly rounded decimal text to binary64 and binary32.
#include <bit>
#include <cstdint>

#include "mathcodec/engine/big_num.h"
#include "mathcodec/engine/decimal_conv.h"
#include "mathcodec/engine/soft_float.h"

namespace mcf {

namespace {

// A midpoint between two neighbouring binary64 values has fewer than 800 significant digits, so
// digits beyond these matter only by being nonzero.
constexpr int kKeptDigits = 800;

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

bool starts_with_ci(const char* p, const char* last, const char* word) {
  for (; *word; ++word, ++p)
    if (p == last || lower(*p) != *word) return false;
  return true;
}

bool nan_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

template <bool F32>
uint64_t round_to(bool neg, int32_t e, u128 m, bool sticky) {
  if constexpr (F32)
    return pack128_32(neg ? kSign32 : 0, e, m, sticky);
  else
    return pack128(neg ? kSign64 : 0, e, m, sticky);
}

// The digits d[0..n) (most significant first, no leading or trailing zeros) times 10^x.
template <bool F32>
uint64_t convert(bool neg, const char* d, int n, int32_t x) {
  // Nineteen digits fit in 64 bits and 5^27 is below 2^63, so 128-bit arithmetic is enough. Only
  // the power of five is multiplied or divided; the matching power of two goes into the exponent.
  if (n <= 19 && x >= -27 && x <= 27) {
    uint64_t v = 0;
    for (int i = 0; i < n; ++i) v = v * 10 + static_cast<uint64_t>(d[i] - '0');
    if (x >= 0) return round_to<F32>(neg, x, static_cast<u128>(v) * kP5[x], false);
    // With the top bit of v set, the quotient has more than 64 bits even for 5^27, and the
    // remainder is needed only as the sticky bit.
    const int s = std::countl_zero(v);
    const u128 num = static_cast<u128>(v << s) << 64;
    const uint64_t den = kP5[-x];
    return round_to<F32>(neg, x - s - 64, num / den, num % den != 0);
  }
  Big N;
  N.set(0);
  int i = 0;
  for (; i + 9 <= n; i += 9) {
    uint32_t chunk = 0;
    for (int j = 0; j < 9; ++j) chunk = chunk * 10 + static_cast<uint32_t>(d[i + j] - '0');
    N.muladd32(1000000000u, chunk);
  }
  if (i < n) {
    uint32_t chunk = 0, scale = 1;
    for (; i < n; ++i) {
      chunk = chunk * 10 + static_cast<uint32_t>(d[i] - '0');
      scale *= 10;
    }
    N.muladd32(scale, chunk);
  }
  if (x >= 0) {
    N.mul_pow5(x);
    const int bl = N.bit_length();
    const int drop = bl > 64 ? bl - 64 : 0;
    const bool sticky = N.any_below(drop);
    return round_to<F32>(neg, x + drop, N.bits_at(drop), sticky);
  }
  Big D;
  D.set(1);
  D.mul_pow5(-x);
  // Gives N 63 bits more than D, which puts the quotient between 2^62 and 2^64: it fits one word
  // and has bits to spare for rounding.
  const int shift = D.bit_length() + 63 - N.bit_length();
  bool sticky = false;
  if (shift >= 0) {
    N.shl(shift);
  } else {
    // The bits about to be shifted out must be recorded before the shift, or an inexact value
    // could pass for a tie.
    sticky = N.any_below(-shift);
    N.shr(-shift);
  }
  const uint64_t q = divmod_small(N, D);
  sticky = sticky || N.n != 0;
  return round_to<F32>(neg, x - shift, q, sticky);
}

}  // namespace

template <bool F32>
FcResult from_chars_impl(const char* first, const char* last, uint64_t& out) {
  const char* p = first;
  const bool neg = p != last && *p == '-';
  if (neg) ++p;
  if (p == last) return {first, 22};

  const uint64_t sign = neg ? (F32 ? kSign32 : kSign64) : 0;
  if (starts_with_ci(p, last, "inf")) {
    p += starts_with_ci(p, last, "infinity") ? 8 : 3;
    out = sign | (F32 ? kInf32 : kInf64);
    return {p, 0};
  }
  if (starts_with_ci(p, last, "nan")) {
    p += 3;
    if (p != last && *p == '(') {
      const char* q = p + 1;
      while (q != last && nan_char(*q)) ++q;
      // An unclosed bracket is not consumed: "nan(ab" ends right after "nan".
      if (q != last && *q == ')') p = q + 1;
    }
    out = sign | (F32 ? (kInf32 | kQuiet32) : (kInf64 | kQuiet64));
    return {p, 0};
  }

  char digits[kKeptDigits + 1];
  int n = 0;
  int64_t x = 0;  // decimal exponent of the last kept digit
  bool any_digit = false, point = false, dropped_nonzero = false;
  for (; p != last; ++p) {
    const char c = *p;
    if (c == '.') {
      if (point) break;
      point = true;
      continue;
    }
    if (c < '0' || c > '9') break;
    any_digit = true;
    // Leading zeros are not stored, but after the point they still lower the exponent: "0.05"
    // becomes the digit 5 with x = -2.
    if (n == 0 && c == '0') {
      if (point) --x;
    } else if (n < kKeptDigits) {
      digits[n++] = c;
      if (point) --x;
    } else {
      dropped_nonzero = dropped_nonzero || c != '0';
      if (!point) ++x;
    }
  }
  if (!any_digit) return {first, 22};

  if (p != last && (*p == 'e' || *p == 'E')) {
    const char* q = p + 1;
    bool eneg = false;
    if (q != last && (*q == '+' || *q == '-')) eneg = *q++ == '-';
    // The exponent counts only if a digit follows; "1e+" is read as 1 and ends before the 'e'.
    if (q != last && *q >= '0' && *q <= '9') {
      int64_t ev = 0;
      for (; q != last && *q >= '0' && *q <= '9'; ++q)
        if (ev < 100000000) ev = ev * 10 + (*q - '0');
      x += eneg ? -ev : ev;
      p = q;
    }
  }

  if (n == 0) {
    out = sign;
    return {p, 0};
  }
  // One extra digit 1 stands for the whole nonzero tail, enough to push an apparent tie upwards;
  // the array has a spare slot for it.
  if (dropped_nonzero) {
    digits[n++] = '1';
    --x;
  }
  while (digits[n - 1] == '0') {
    --n;
    ++x;
  }
  // The value lies in [10^(n+x-1), 10^(n+x)), so these limits are far outside binary64. They also
  // keep x within int32_t and the big numbers small.
  if (n + x > 310 || n + x < -330) return {p, 34};

  const uint64_t r = convert<F32>(neg, digits, n, static_cast<int32_t>(x));
  const uint64_t mag = r & ~sign;
  if (mag == 0 || mag == (F32 ? kInf32 : kInf64)) return {p, 34};
  out = r;
  return {p, 0};
}

template FcResult from_chars_impl<false>(const char*, const char*, uint64_t&);
template FcResult from_chars_impl<true>(const char*, const char*, uint64_t&);

}  // namespace mcf
