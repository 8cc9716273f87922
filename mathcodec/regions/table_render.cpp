// The printer of table cell numbers: integers, fixed decimals of 1 to 6 places and decimals of
// at most 6 places straight into the output, two digits a step; every other format through the
// general printer, which gives the same bytes.
#include "mathcodec/columns/slot_values.h"
#include "mathcodec/engine/soft_float.h"
#include "mathcodec/regions/table.h"

namespace m2 {

namespace {

constexpr char kDig2[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

int digit_count(uint64_t x) {
  if (x == 0) return 1;
  const int b = 64 - __builtin_clzll(x | 1);
  const int k = (b * 1233) >> 12;
  return k + (k < 20 && x >= mcf::kP10[k] ? 1 : 0);
}

// Writes exactly `n` digits of x (its low n digits, zeros in front).
void put_digits(uint8_t* out, uint64_t x, int n) {
  uint8_t* p = out + n;
  for (; n >= 2; n -= 2) {
    const uint64_t q = x / 100;
    const size_t d = static_cast<size_t>(x - q * 100) * 2;
    *--p = static_cast<uint8_t>(kDig2[d + 1]);
    *--p = static_cast<uint8_t>(kDig2[d]);
    x = q;
  }
  if (n == 1) *--p = static_cast<uint8_t>('0' + x % 10);
}

uint64_t magnitude(int64_t v) { return v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v); }

}  // namespace

template <int N>
uint8_t* fixed_digits(uint64_t mag, bool neg, bool plus, bool lead_zero, uint8_t* out) {
  if (neg || plus) *out++ = neg ? '-' : '+';
  const int n = digit_count(mag), width = N + (lead_zero ? 1 : 0);
  const int total = n < width ? width : n;
  uint8_t digits[24];
  put_digits(digits, mag, total);
  for (int i = 0; i < total - N; ++i) *out++ = digits[i];
  *out++ = '.';
  for (int i = total - N; i < total; ++i) *out++ = digits[i];
  return out;
}

template uint8_t* fixed_digits<1>(uint64_t, bool, bool, bool, uint8_t*);
template uint8_t* fixed_digits<2>(uint64_t, bool, bool, bool, uint8_t*);
template uint8_t* fixed_digits<3>(uint64_t, bool, bool, bool, uint8_t*);
template uint8_t* fixed_digits<4>(uint64_t, bool, bool, bool, uint8_t*);
template uint8_t* fixed_digits<5>(uint64_t, bool, bool, bool, uint8_t*);
template uint8_t* fixed_digits<6>(uint64_t, bool, bool, bool, uint8_t*);

uint8_t* table_render(const tv::Fmt& fmt, int64_t v, bool neg_zero, uint8_t* out) {
  const uint64_t mag = magnitude(v);
  if (fmt.kind == 0 && fmt.width == 0 && !fmt.zero_pad && !fmt.plus) {
    if (v < 0 || neg_zero) *out++ = '-';
    const int n = digit_count(mag);
    put_digits(out, mag, n);
    return out + n;
  }
  if (fmt.kind == 1 && fmt.width == 0) {
    const bool neg = v < 0 || neg_zero, plus = fmt.plus != 0, lead = fmt.lead0 != 0;
    switch (fmt.dec) {
      case 1:
        return fixed_digits<1>(mag, neg, plus, lead, out);
      case 2:
        return fixed_digits<2>(mag, neg, plus, lead, out);
      case 3:
        return fixed_digits<3>(mag, neg, plus, lead, out);
      case 4:
        return fixed_digits<4>(mag, neg, plus, lead, out);
      case 5:
        return fixed_digits<5>(mag, neg, plus, lead, out);
      case 6:
        return fixed_digits<6>(mag, neg, plus, lead, out);
      default:
        break;
    }
  }
  // A decimal shows its places down to the last one that is not 0, and at least min_dec.
  if (fmt.kind == 5 && fmt.ext == 0 && fmt.dec >= 0 && fmt.dec <= 6 && fmt.min_dec >= 0 && fmt.min_dec <= fmt.dec) {
    const int d = fmt.dec;
    if (v < 0) *out++ = '-';
    const uint64_t q = mag / mcf::kP10[d], r = mag % mcf::kP10[d];
    const int n = digit_count(q);
    put_digits(out, q, n);
    out += n;
    if (d == 0) return out;
    uint8_t frac[8];
    put_digits(frac, r, d);
    int m = d;
    while (m > fmt.min_dec && frac[m - 1] == '0') --m;
    if (m == 0) return out;
    *out++ = '.';
    for (int i = 0; i < m; ++i) *out++ = frac[i];
    return out;
  }
  return tv::render_value(fmt, v, neg_zero, out);
}

}  // namespace m2
