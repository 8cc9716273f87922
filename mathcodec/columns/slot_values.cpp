/*
 * Converts a cell's text to a 64-bit integer and back, with fmt.kind choosing the form. parse_val
 * hands the text to one parser per kind, and render_value to one printer. The integer is a scaled
 * number, a bit pattern, a count of days or a count of seconds, so it means nothing without its
 * Fmt. Printers write at out and return the new end, with no terminator and no bounds check, so
 * the caller must supply enough room. Some parsers accept texts that print differently, and
 * prints_back filters those for two kinds.
 */
#include "mathcodec/columns/slot_values.h"

#include <algorithm>
#include <cstring>

#include "mathcodec/engine/calendar.h"
#include "mathcodec/engine/decimal_conv.h"
#include "mathcodec/engine/soft_float.h"

namespace tv {

namespace {

constexpr uint64_t kNear3e38 = 0x47ec363cbf21f28aull;  // the binary64 value nearest to 3e38

bool is_digit(uint8_t c) { return c >= '0' && c <= '9'; }

// A half-open range whose p the parsers move forward; a text is fully used when done() holds.
struct Span {
  const uint8_t* p;
  const uint8_t* end;
  bool done() const { return p == end; }
};

// Only spaces are dropped, not tabs. A text of spaces alone gives an empty span, which the parsers
// for kinds 0, 1 and 3 refuse.
Span strip_spaces(const uint8_t* text, uint64_t length) {
  const uint8_t* b = text;
  const uint8_t* e = text + length;
  while (b != e && *b == ' ') ++b;
  while (e != b && e[-1] == ' ') --e;
  return {b, e};
}

// A run of decimal digits; count receives its length.
uint64_t read_digits(Span& s, int& count) {
  uint64_t v = 0;
  count = 0;
  while (!s.done() && is_digit(*s.p)) {
    // Nineteen digits still fit in uint64_t. Later ones are counted but not added, so callers must
    // refuse long runs by count before using the result.
    if (count < 19) v = v * 10 + (*s.p - '0');
    ++count;
    ++s.p;
  }
  return v;
}

// Exactly n digits at p.
bool fixed_digits(const uint8_t* p, int n, int32_t& v) {
  // Reads p without a length, so callers check the size of the whole text first.
  v = 0;
  for (int i = 0; i < n; ++i) {
    if (!is_digit(p[i])) return false;
    v = v * 10 + (p[i] - '0');
  }
  return true;
}

bool parse_int(Span s, int64_t& value) {
  bool neg = false;
  if (!s.done() && (*s.p == '+' || *s.p == '-')) neg = *s.p++ == '-';
  int n;
  const uint64_t v = read_digits(s, n);
  // Eighteen digits, leading zeros included, stay below 2^63, so the negation cannot overflow.
  if (n < 1 || n > 18 || !s.done()) return false;
  value = neg ? -static_cast<int64_t>(v) : static_cast<int64_t>(v);
  return true;
}

bool parse_fixed(const Fmt& fmt, Span s, int64_t& value, bool& neg_zero) {
  bool neg = false;
  if (!s.done() && (*s.p == '+' || *s.p == '-')) neg = *s.p++ == '-';
  int ni, nf;
  const uint64_t ip = read_digits(s, ni);
  if (s.done() || *s.p != '.') return false;
  ++s.p;
  const uint64_t fp = read_digits(s, nf);
  // The fraction must have exactly dec digits, while the whole part may be missing. The limit of
  // 18 digits together also bounds the index into kP10.
  if (!s.done() || nf < 1 || nf != fmt.dec || ni + nf > 18) return false;
  // The value counts units of the last decimal: "-12.50" with dec 2 is -1250. For "-0.00" the
  // integer 0 loses the sign, which neg_zero keeps.
  const uint64_t v = ip * mcf::kP10[nf] + fp;
  value = neg ? -static_cast<int64_t>(v) : static_cast<int64_t>(v);
  neg_zero = neg && v == 0;
  return true;
}

bool parse_hex(const Fmt& fmt, Span s, int64_t& value) {
  const int n = static_cast<int>(s.end - s.p);
  // Sixteen digits fill all 64 bits, so "ffffffffffffffff" becomes -1. With a width set, the
  // number of digits must equal it.
  if (n < 1 || n > 16 || (fmt.width != 0 && n != fmt.width)) return false;
  const uint8_t a = fmt.style == 1 ? 'A' : 'a';
  uint64_t v = 0;
  for (; !s.done(); ++s.p) {
    const uint8_t c = *s.p;
    unsigned d;
    if (is_digit(c))
      d = c - '0';
    else if (c >= a && c <= a + 5)
      d = c - a + 10;
    else
      return false;
    v = v << 4 | d;
  }
  value = static_cast<int64_t>(v);
  return true;
}

bool parse_float(const Fmt& fmt, const uint8_t* text, uint64_t length, int64_t& value) {
  // This pass only checks the shape: an optional '-', digits, a point, digits. Exponents, "nan"
  // and "inf" are thus refused here, although render_float prints them.
  Span s{text, text + length};
  if (!s.done() && *s.p == '-') ++s.p;
  int ni, nf;
  read_digits(s, ni);
  if (ni < 1 || s.done() || *s.p != '.') return false;
  ++s.p;
  read_digits(s, nf);
  if (nf < 1 || !s.done()) return false;
  uint64_t bits = 0;
  const char* first = reinterpret_cast<const char*>(text);
  if (mcf::from_chars_impl<false>(first, first + length, bits).ec != 0) return false;
  if (fmt.bits == 64) {
    value = static_cast<int64_t>(bits);
    return true;
  }
  // binary32 reaches about 3.4e38, so this bound keeps the narrowing from overflowing to infinity.
  if ((bits & ~mcf::kSign64) > kNear3e38) return false;
  value = d2f32b(bits);
  return true;
}

bool parse_decimal(const Fmt& fmt, Span s, int64_t& value) {
  const bool neg = !s.done() && *s.p == '-';
  if (neg) ++s.p;
  int ni, nf = 0;
  const uint64_t ip = read_digits(s, ni);
  if (ni < 1 || ni > 18) return false;
  uint64_t fp = 0;
  if (!s.done()) {
    if (*s.p != '.') return false;
    ++s.p;
    fp = read_digits(s, nf);
    if (nf < 1 || !s.done()) return false;
  }
  // A shorter fraction is scaled up to dec digits: "1.5" with dec 3 gives 1 * 1000 + 5 * 100 =
  // 1500. A longer one is refused, which also keeps dec - nf from going negative.
  const int dec = std::clamp(fmt.dec, 0, 18);
  if (nf > dec) return false;
  using u128 = unsigned __int128;
  // Up to 18 digits times 10^18 stays below 10^36, which needs the 128-bit type. The range test
  // follows before narrowing, and negatives may reach 2^63.
  const u128 mag = static_cast<u128>(ip) * mcf::kP10[dec] + static_cast<u128>(fp) * mcf::kP10[dec - nf];
  const u128 limit = neg ? (static_cast<u128>(1) << 63) : (static_cast<u128>(1) << 63) - 1;
  if (mag > limit) return false;
  const uint64_t m = static_cast<uint64_t>(mag);
  value = neg ? static_cast<int64_t>(0 - m) : static_cast<int64_t>(m);
  return true;
}

// YYYY-MM-DD at p.
bool iso_date(const uint8_t* p, int64_t& days) {
  // The caller guarantees at least 10 bytes at p.
  int32_t y, m, d;
  if (p[4] != '-' || p[7] != '-') return false;
  if (!fixed_digits(p, 4, y) || !fixed_digits(p + 5, 2, m) || !fixed_digits(p + 8, 2, d))
    return false;
  return valid_date(y, m, d, days);
}

bool parse_date(const Fmt& fmt, const uint8_t* p, uint64_t length, int64_t& value) {
  if (length != 10) return false;
  if (fmt.style != 1) return iso_date(p, value);
  // Style 1 puts the month first: 03/15/2024 is month 3, day 15.
  int32_t y, m, d;
  if (p[2] != '/' || p[5] != '/') return false;
  if (!fixed_digits(p, 2, m) || !fixed_digits(p + 3, 2, d) || !fixed_digits(p + 6, 4, y))
    return false;
  return valid_date(y, m, d, value);
}

bool parse_date_time(const Fmt& fmt, const uint8_t* p, uint64_t length, int64_t& value) {
  const bool minutes_only = fmt.style == 2;
  const bool spaced = fmt.style == 2 || fmt.style == 3;
  const uint64_t want = minutes_only ? 16 : (spaced ? 19 : 20);
  // The exact length test makes all the fixed offsets below valid.
  if (length != want) return false;
  int64_t days;
  if (!iso_date(p, days)) return false;
  int32_t h, mi, se = 0;
  if (p[10] != (spaced ? ' ' : 'T') || p[13] != ':') return false;
  if (!fixed_digits(p + 11, 2, h) || !fixed_digits(p + 14, 2, mi)) return false;
  if (!minutes_only) {
    if (p[16] != ':' || !fixed_digits(p + 17, 2, se)) return false;
    if (!spaced && p[19] != 'Z') return false;
  }
  // Style 0 skips this test, so 2024-01-01T24:00:00Z yields the first second of the next day. It
  // prints as 2024-01-02T00:00:00Z, and prints_back in parse_val then refuses it.
  if (fmt.style != 0 && (h > 23 || mi > 59 || se > 59)) return false;
  value = days * 86400 + h * 3600 + mi * 60 + se;
  return true;
}

// The kinds whose parser accepts texts that print back differently: such a text is not a value.
bool prints_back(const Fmt& fmt, const uint8_t* text, uint64_t length, int64_t value) {
  // Used for kinds 4 and 7 only, whose printers ignore the width, so a small buffer is enough.
  uint8_t buf[64];
  const uint8_t* end = render_value(fmt, value, false, buf);
  return static_cast<uint64_t>(end - buf) == length && std::memcmp(buf, text, length) == 0;
}

// ---- printing ----

uint8_t* put_uint(uint8_t* out, uint64_t v, int min_digits) {
  uint8_t tmp[24];
  int n = 0;
  // Digits come out last first and are reversed below. The loop runs at least once, so 0 prints as
  // "0"; 7 with min_digits 3 gives "007".
  do {
    tmp[n++] = static_cast<uint8_t>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  for (int i = n; i < min_digits; ++i) *out++ = '0';
  while (n > 0) *out++ = tmp[--n];
  return out;
}

// Unsigned negation also handles -2^63, whose magnitude does not fit in int64_t.
uint64_t magnitude(int64_t v) { return v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v); }

// Space padding of kinds 0 and 1 to the format's width.
uint8_t* pad_to_width(const Fmt& fmt, uint8_t* start, uint8_t* end) {
  const int64_t width = std::clamp(fmt.width, 0, 64);
  const int64_t len = end - start;
  // A text longer than the width is left whole, not cut.
  if (len >= width) return end;
  const int64_t pad = width - len;
  if (fmt.align == 0) {
    // The regions can overlap, hence memmove, and the text has to move before the spaces overwrite
    // its start. With width 6, "-42" becomes "   -42" for align 0 and "-42   " otherwise.
    std::memmove(start + pad, start, static_cast<size_t>(len));
    std::memset(start, ' ', static_cast<size_t>(pad));
  } else {
    std::memset(end, ' ', static_cast<size_t>(pad));
  }
  return start + width;
}

uint8_t* put_sign(const Fmt& fmt, int64_t value, bool neg_zero, uint8_t* out) {
  if (value < 0 || neg_zero)
    *out++ = '-';
  else if (fmt.plus)
    *out++ = '+';
  return out;
}

uint8_t* render_int(const Fmt& fmt, int64_t value, bool neg_zero, uint8_t* out) {
  uint8_t* start = out;
  out = put_sign(fmt, value, neg_zero, out);
  int min_digits = 1;
  if (fmt.zero_pad && fmt.width > 0)
    min_digits = std::max<int>(1, std::min(fmt.width, 64) - static_cast<int>(out - start));
  out = put_uint(out, magnitude(value), min_digits);
  return pad_to_width(fmt, start, out);
}

uint8_t* render_fixed(const Fmt& fmt, int64_t value, bool neg_zero, uint8_t* out) {
  uint8_t* start = out;
  out = put_sign(fmt, value, neg_zero, out);
  const int dec = std::clamp(fmt.dec, 0, 18);
  uint8_t digits[24];
  // Asking for dec digits, plus one with lead0, guarantees a full fraction. For -5 with dec 2 the
  // digits are "005" and the text is "-0.05"; without lead0 they are "05" and the text is "-.05".
  const int n = static_cast<int>(put_uint(digits, magnitude(value), dec + (fmt.lead0 ? 1 : 0)) - digits);
  const int whole = std::max(0, n - dec);
  out = std::copy(digits, digits + whole, out);
  *out++ = '.';
  out = std::copy(digits + whole, digits + n, out);
  return pad_to_width(fmt, start, out);
}

uint8_t* render_hex(const Fmt& fmt, int64_t value, uint8_t* out) {
  const char* alphabet = fmt.style == 1 ? "0123456789ABCDEF" : "0123456789abcdef";
  uint64_t v = static_cast<uint64_t>(value);
  // Starting at 1 lets zero print as "0", and the bound of 16 keeps the shift below 64.
  int n = 1;
  while (n < 16 && (v >> (4 * n)) != 0) ++n;
  for (int i = n; i < std::min(fmt.width, 64); ++i) *out++ = '0';
  for (int i = n - 1; i >= 0; --i) *out++ = static_cast<uint8_t>(alphabet[(v >> (4 * i)) & 15]);
  return out;
}

uint8_t* put_text(uint8_t* out, const char* s) {
  while (*s) *out++ = static_cast<uint8_t>(*s++);
  return out;
}

uint8_t* render_float(const Fmt& fmt, int64_t value, uint8_t* out) {
  // A 32-bit value is widened before its digits are chosen, so they identify the binary64 value:
  // the binary32 nearest to 0.1 prints as 0.10000000149011612.
  const uint64_t bits = fmt.bits == 64 ? static_cast<uint64_t>(value)
                                       : mcf::widen32(static_cast<uint32_t>(value));
  const bool neg = bits & mcf::kSign64;
  const uint64_t mag = bits & ~mcf::kSign64;
  if (mcf::is_nan64(bits)) return put_text(out, "nan");
  if (mag == mcf::kInf64) return put_text(out, neg ? "-inf" : "inf");
  if (mag == 0) return put_text(out, neg ? "-0.0" : "0.0");
  if (neg) *out++ = '-';
  uint64_t digits;
  int32_t exp10;
  mcf::shortest64(mag, digits, exp10);
  uint8_t d[24];
  const int L = static_cast<int>(put_uint(d, digits, 1) - d);
  // N is the place of the decimal point relative to the first digit: 12.5 has digits 125 and exp10
  // -1, so L = 3 and N = 2.
  const int32_t N = L + exp10;
  // Plain notation covers 0.0001, where N is -3, up to 16 whole digits. Beyond that comes an
  // exponent of N - 1 with at least two digits, so 0.00001 prints as 1e-05.
  if (N >= -3 && N <= 16) {
    if (N <= 0) {
      out = put_text(out, "0.");
      for (int i = 0; i < -N; ++i) *out++ = '0';
      return std::copy(d, d + L, out);
    }
    if (exp10 < 0) {
      out = std::copy(d, d + N, out);
      *out++ = '.';
      return std::copy(d + N, d + L, out);
    }
    out = std::copy(d, d + L, out);
    for (int i = 0; i < exp10; ++i) *out++ = '0';
    return put_text(out, ".0");
  }
  *out++ = d[0];
  if (L > 1) {
    *out++ = '.';
    out = std::copy(d + 1, d + L, out);
  }
  *out++ = 'e';
  *out++ = N <= 0 ? '-' : '+';
  const int32_t a = N - 1 < 0 ? 1 - N : N - 1;
  return put_uint(out, static_cast<uint64_t>(a), 2);
}

uint8_t* render_decimal(const Fmt& fmt, int64_t value, uint8_t* out) {
  if (value < 0) *out++ = '-';
  const int dec = std::clamp(fmt.dec, 0, 18);
  const uint64_t mag = magnitude(value);
  out = put_uint(out, mag / mcf::kP10[dec], 1);
  uint8_t frac[24];
  if (dec > 0) put_uint(frac, mag % mcf::kP10[dec], dec);
  // Trailing zeros go down to min_dec; a min_dec beyond dec is made up with zeros.
  const int min_dec = std::clamp(fmt.min_dec, 0, 20);
  // With dec 3, 1500 prints as "1.5" for min_dec 0, "1.50" for 2 and "1.50000" for 5. When nothing
  // is kept the point goes too, so 2000 prints as "2".
  int keep = dec;
  while (keep > min_dec && frac[keep - 1] == '0') --keep;
  if (keep == 0 && min_dec == 0) return out;
  *out++ = '.';
  out = std::copy(frac, frac + std::min(keep, dec), out);
  for (int i = dec; i < min_dec; ++i) *out++ = '0';
  return out;
}

uint8_t* put_year(uint8_t* out, int64_t year) {
  // The sign comes before the zero padding, so year -5 prints as "-0005"; years above 9999 take
  // more digits.
  if (year < 0) *out++ = '-';
  return put_uint(out, magnitude(year), 4);
}

uint8_t* put_iso_date(uint8_t* out, const CivilDate& c) {
  out = put_year(out, c.year);
  *out++ = '-';
  out = put_uint(out, static_cast<uint64_t>(c.month), 2);
  *out++ = '-';
  return put_uint(out, static_cast<uint64_t>(c.day), 2);
}

uint8_t* render_date(const Fmt& fmt, int64_t value, uint8_t* out) {
  const CivilDate c = civil_from_days(value);
  if (fmt.style != 1) return put_iso_date(out, c);
  out = put_uint(out, static_cast<uint64_t>(c.month), 2);
  *out++ = '/';
  out = put_uint(out, static_cast<uint64_t>(c.day), 2);
  *out++ = '/';
  return put_year(out, c.year);
}

uint8_t* render_date_time(const Fmt& fmt, int64_t value, uint8_t* out) {
  int64_t days = value / 86400;
  int64_t sec = value % 86400;
  // Division truncates toward zero, so times before day 0 need a borrow: -1 gives day 0 and second
  // -1, which becomes day -1 and second 86399, or 23:59:59.
  if (sec < 0) {
    sec += 86400;
    --days;
  }
  out = put_iso_date(out, civil_from_days(days));
  *out++ = fmt.style == 0 ? 'T' : ' ';
  out = put_uint(out, static_cast<uint64_t>(sec / 3600), 2);
  *out++ = ':';
  out = put_uint(out, static_cast<uint64_t>(sec / 60 % 60), 2);
  if (fmt.style == 0 || fmt.style == 3) {
    *out++ = ':';
    out = put_uint(out, static_cast<uint64_t>(sec % 60), 2);
  }
  if (fmt.style == 0) *out++ = 'Z';
  return out;
}

}  // namespace

// The binary32 pattern is sign-extended, so -1.0 becomes -1082130432; render_float reads back just
// the low 32 bits.
int64_t d2f32b(uint64_t bits) { return static_cast<int32_t>(mcf::narrow64(bits)); }

bool parse_val(const Fmt& fmt, const uint8_t* text, uint64_t length, int64_t& value,
               bool& neg_zero) {
  // neg_zero is cleared even on failure, while value is written only on success. Kind 2 and
  // unknown kinds have no parser and fail.
  neg_zero = false;
  int64_t v = 0;
  bool nz = false;
  bool ok = false;
  switch (fmt.kind) {
    case 0:
      ok = parse_int(strip_spaces(text, length), v);
      break;
    case 1:
      ok = parse_fixed(fmt, strip_spaces(text, length), v, nz);
      break;
    case 3:
      ok = parse_hex(fmt, strip_spaces(text, length), v);
      break;
    case 4:
      // binary32 cells are rounded twice (to binary64, then to binary32): only a cell that
      // prints back exactly is a value.
      ok = parse_float(fmt, text, length, v) &&
           (fmt.bits == 64 || prints_back(fmt, text, length, v));
      break;
    case 5:
      ok = parse_decimal(fmt, Span{text, text + length}, v);
      break;
    case 6:
      ok = parse_date(fmt, text, length, v);
      break;
    case 7:
      // The "T...Z" form takes any two digits per field and normalises them on printing, and
      // some layouts print another form than they read: keep only texts that print back.
      ok = parse_date_time(fmt, text, length, v) && prints_back(fmt, text, length, v);
      break;
    default:
      break;
  }
  if (!ok) return false;
  value = v;
  neg_zero = nz;
  return true;
}

// neg_zero matters only to the integer and fixed printers; a float carries the sign of zero in its
// bits.
uint8_t* render_value(const Fmt& fmt, int64_t value, bool neg_zero, uint8_t* out) {
  switch (fmt.kind) {
    case 0:
      return render_int(fmt, value, neg_zero, out);
    case 3:
      return render_hex(fmt, value, out);
    case 4:
      return render_float(fmt, value, out);
    case 5:
      return render_decimal(fmt, value, out);
    case 6:
      return render_date(fmt, value, out);
    case 7:
      return render_date_time(fmt, value, out);
    default:  // 1, and tokens, which print as fixed decimals
      return render_fixed(fmt, value, neg_zero, out);
  }
}

}  // namespace tv
