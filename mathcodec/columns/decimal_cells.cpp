/*
 * Converts number cells between text and a scaled integer F, a print mode and a fine part holding
 * the digits beyond fmt.dec. fp_render joins F and fine into one decimal and prints it directly or
 * by way of a binary32 or binary64 value, as the mode's form says. fp_parse goes the other way: it
 * guesses the decimal behind the text, splits it, and accepts a mode only if fp_render gives back
 * the same bytes. A change to the rendering therefore changes which cells parse and which mode
 * they get. fp_min_dec and fp_dec_to_F supply the exact decimal arithmetic for those guesses.
 */
#include "mathcodec/columns/decimal_cells.h"

#include <algorithm>
#include <cstring>

#include "mathcodec/engine/decimal_conv.h"
#include "mathcodec/engine/soft_float.h"

namespace tv {

namespace {

// Largest magnitude of F that a parsed cell may have, 2^56 - 1.
constexpr int64_t kMaxF = (int64_t{1} << 56) - 1;
constexpr uint64_t kMax17 = 99999999999999999ull;  // 10^17 - 1

// A decimal number in text: an optional sign, digits with at most one point, an optional
// exponent of at most four digits (leading zeros aside), at most 18 significant digits.
struct DecText {
  bool neg = false;
  uint64_t sig = 0;        // the significant digits as an integer
  int nsig = 0;            // significant digits: from the first nonzero one
  int after_point = 0;     // digits after the point
  int trailing_zeros = 0;  // zeros that end the significant digits
  int exp = 0;
};

// The whole range must be consumed, so trailing text fails. "5." and ".5" pass, while "." and "1e"
// do not. For "0.050", sig is 50, nsig 2, after_point 3 and trailing_zeros 1.
bool scan_decimal(const uint8_t* p, const uint8_t* end, DecText& d) {
  if (p != end && (*p == '+' || *p == '-')) d.neg = *p++ == '-';
  bool point = false;
  int digits = 0;
  for (; p != end; ++p) {
    const uint8_t c = *p;
    if (c == '.') {
      if (point) return false;
      point = true;
      continue;
    }
    if (c < '0' || c > '9') break;
    ++digits;
    if (point) ++d.after_point;
    // Zeros before the first nonzero digit have already counted in after_point but take none of
    // the 18 significant places.
    if (d.nsig == 0 && c == '0') continue;
    if (++d.nsig > 18) return false;
    d.sig = d.sig * 10 + (c - '0');
    d.trailing_zeros = c == '0' ? d.trailing_zeros + 1 : 0;
  }
  if (digits == 0) return false;
  if (p != end && (*p == 'e' || *p == 'E')) {
    ++p;
    bool eneg = false;
    if (p != end && (*p == '+' || *p == '-')) eneg = *p++ == '-';
    const uint8_t* first = p;
    while (p != end && *p == '0') ++p;
    int ev = 0, edigits = 0;
    for (; p != end && *p >= '0' && *p <= '9'; ++p) {
      if (++edigits > 4) return false;
      ev = ev * 10 + (*p - '0');
    }
    if (p == first) return false;
    d.exp = eneg ? -ev : ev;
  }
  return p == end;
}

// F' split into F (F' / 10^m rounded half away from zero) and the fine part.
void split(int64_t Fp, int m, int64_t& F, int64_t& fine) {
  // Keeps F * 10^m + fine equal to F', which fp_render relies on. With m = 2, -1250 gives q = -12
  // and r = -50, rounds to F = -13 and leaves fine = 50; fine can thus have the opposite sign to
  // F.
  const int64_t p = static_cast<int64_t>(mcf::kP10[m]);
  int64_t q = Fp / p;
  const int64_t r = Fp % p;
  if (2 * (r < 0 ? -r : r) >= p) q += Fp < 0 ? -1 : 1;
  F = q;
  fine = Fp - q * p;
}

// The extra decimal places of a mode, within the table of powers of ten.
int extra_of(const Fmt& fmt, int mode) { return std::min<int>(fmt.fpm_fine[mode], 15); }

// One unit in the last place up (dir > 0) or down, on the bit pattern.
uint64_t step(uint64_t b, int dir) {
  if (mcf::is_nan64(b)) return b;
  // Either zero steps to the smallest subnormal of the direction's sign, since adding to or
  // subtracting from the pattern would not cross zero.
  if ((b & ~mcf::kSign64) == 0) return dir > 0 ? 1 : mcf::kSign64 | 1;
  const bool neg = b & mcf::kSign64;
  // Magnitude grows with the pattern, so a negative number moves up by decrementing it.
  return (dir > 0) != neg ? b + 1 : b - 1;
}

uint64_t move_ulps(uint64_t b, int u) {
  for (; u > 0; --u) b = step(b, 1);
  for (; u < 0; ++u) b = step(b, -1);
  return b;
}

// Succeeds only when the number uses up all the text and is finite.
bool whole_parse(const uint8_t* text, uint64_t length, uint64_t& bits, bool f32) {
  const char* first = reinterpret_cast<const char*>(text);
  const char* last = first + length;
  const mcf::FcResult r = f32 ? mcf::from_chars_impl<true>(first, last, bits)
                              : mcf::from_chars_impl<false>(first, last, bits);
  if (r.ec != 0 || r.ptr != last) return false;
  return f32 ? (bits & 0x7f800000u) != 0x7f800000u : (bits & mcf::kInf64) != mcf::kInf64;
}

bool same(const uint8_t* a, const uint8_t* a_end, const uint8_t* text, uint64_t length) {
  return static_cast<uint64_t>(a_end - a) == length && std::memcmp(a, text, length) == 0;
}

// The state of one fp_parse call.
struct CellSearch {
  const Fmt& fmt;
  const uint8_t* text;
  uint64_t length;
  int dec;
  int n_modes;

  // Accepts F' under the mode when F is in range and the mode prints the cell back exactly.
  bool accept(int64_t Fp, int mode, int64_t& F, int& out_mode, int64_t& fine) const {
    // Local copies keep the caller's outputs untouched when the mode is refused, so the search can
    // go on to the next one.
    int64_t f, fn;
    split(Fp, extra_of(fmt, mode), f, fn);
    if (f > kMaxF || f < -kMaxF) return false;
    uint8_t buf[48];
    if (!same(buf, fp_render(fmt, f, mode, fn, buf), text, length)) return false;
    F = f;
    out_mode = mode;
    fine = fn;
    return true;
  }
};

}  // namespace

// Writes value / 10^D and returns the byte count, 0 with nothing written when D is outside 0 to
// 18. With D = 3, 1250 gives "1.250", or "1.25" when trimmed, and a trimmed 2000 gives "2" without
// a point.
int fp_digits(int64_t value, int D, bool trim, uint8_t* out) {
  if (D < 0 || D > 18) return 0;
  uint8_t* p = out;
  if (value < 0) *p++ = '-';
  // Negating as unsigned also covers the lowest int64 value.
  const uint64_t mag = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  const uint64_t ip = mag / mcf::kP10[D];
  uint64_t fp = mag % mcf::kP10[D];
  uint8_t tmp[24];
  int n = 0;
  uint64_t v = ip;
  do {
    tmp[n++] = static_cast<uint8_t>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  while (n > 0) *p++ = tmp[--n];
  int keep = D;
  if (trim) {
    if (fp == 0) keep = 0;
    while (keep > 0 && fp % 10 == 0) {
      fp /= 10;
      --keep;
    }
  }
  if (keep > 0) {
    *p++ = '.';
    // Filling from the right pads the fraction with its leading zeros: 5 in two places becomes
    // "05".
    for (int i = keep - 1; i >= 0; --i) {
      p[i] = static_cast<uint8_t>('0' + fp % 10);
      fp /= 10;
    }
    p += keep;
  }
  return static_cast<int>(p - out);
}

bool fp_min_dec(const uint8_t* text, uint64_t length, int& decimals) {
  DecText d;
  if (!scan_decimal(text, text + length, d)) return false;
  // "1.50" needs 1 decimal and "1.5e-3" needs 1 + 3 = 4, while "1200" comes out negative and is
  // raised to 0. A zero has no significant digits to trim, so "0.00" keeps its 2 written places.
  const int r = d.nsig == 0 ? d.after_point : d.after_point - d.trailing_zeros - d.exp;
  const int v = std::max(0, r);
  if (v >= 19) return false;
  decimals = v;
  return true;
}

// Gives the number times 10^D only when that is an exact integer of at most 18 digits. "-0" gives
// plain 0, so its sign is lost.
bool fp_dec_to_F(const uint8_t* text, uint64_t length, int D, int64_t& value) {
  DecText d;
  if (!scan_decimal(text, text + length, d)) return false;
  uint64_t v = d.sig;
  // Powers of ten still owed to the digits: "1.5" with D = 3 has n = 2 and gives 1500, and "1.50"
  // with D = 1 has n = -1 and gives 15. Both loops stop at once for zero, whatever its exponent.
  int64_t n = static_cast<int64_t>(d.exp) + D - d.after_point;
  for (; n < 0 && v != 0; ++n) {
    if (v % 10 != 0) return false;
    v /= 10;
  }
  for (; n > 0 && v != 0; --n) {
    if (v > kMax17) return false;
    v *= 10;
  }
  if (v > kMax17 * 10 + 9) return false;
  value = d.neg ? -static_cast<int64_t>(v) : static_cast<int64_t>(v);
  return true;
}

// Returns the end of the text, or `out` itself for a mode outside 0 to 63. Only form 0 trims
// trailing zeros; form 5 prints all D places.
uint8_t* fp_render(const Fmt& fmt, int64_t F, int mode, int64_t fine, uint8_t* out) {
  if (mode < 0 || mode >= 64) return out;
  const int style = fmt.fpm_form[mode];
  const int m = extra_of(fmt, mode);
  const int D = fmt.dec + m;
  // Wrapping arithmetic: the values of a damaged column print as something, never trap.
  const int64_t Fp =
      m > 0 ? static_cast<int64_t>(static_cast<uint64_t>(F) * mcf::kP10[m] + static_cast<uint64_t>(fine))
            : F;
  uint8_t dec_text[48];
  const int n = fp_digits(Fp, D, style == 0, dec_text);
  const char* first = reinterpret_cast<const char*>(dec_text);
  char* dst = reinterpret_cast<char*>(out);
  switch (style) {
    case 1:
    case 2: {
      // The decimal is rounded to binary32 and printed as the binary64 of equal value, so 0.1 in
      // form 2 comes out as 0.10000000149011612.
      uint64_t b32 = 0;
      mcf::from_chars_impl<true>(first, first + n, b32);
      const uint64_t w = mcf::widen32(static_cast<uint32_t>(b32));
      dst = style == 1 ? mcf::to_chars64_general(dst, w, fmt.fpm_prec[mode])
                       : mcf::put_shortest_plain64(dst, w);
      return reinterpret_cast<uint8_t*>(dst);
    }
    case 3:
    case 4: {
      uint64_t b = 0;
      mcf::from_chars_impl<false>(first, first + n, b);
      b = move_ulps(b, fmt.fpm_ulp[mode]);
      dst = style == 4 ? mcf::to_chars64_general(dst, b, fmt.fpm_prec[mode])
                       : mcf::put_shortest_plain64(dst, b);
      return reinterpret_cast<uint8_t*>(dst);
    }
    default:  // 0 and 5: the decimal itself
      return std::copy(dec_text, dec_text + n, out);
  }
}

// Tries two direct guesses first, then every mode. On failure F, mode and fine keep their old
// values.
bool fp_parse(const Fmt& fmt, const uint8_t* text, uint64_t length, int64_t& F, int& mode,
              int64_t& fine, int hint) {
  if (length == 0 || length > 40) return false;
  const CellSearch cs{fmt, text, length, std::clamp(fmt.dec, 0, 18), std::clamp(fmt.n_fpm, 0, 64)};

  int d0 = -1;
  if (!fp_min_dec(text, length, d0)) d0 = -1;

  // The binary32 reading and its shortest text.
  uint64_t b32 = 0;
  const bool has32 = whole_parse(text, length, b32, true);
  uint8_t s32[32];
  uint64_t s32_len = 0;
  int d32 = -1;
  if (has32) {
    s32_len = static_cast<uint64_t>(
        reinterpret_cast<uint8_t*>(mcf::put_shortest_plain32(reinterpret_cast<char*>(s32),
                                                             static_cast<uint32_t>(b32))) -
        s32);
    if (!fp_min_dec(s32, s32_len, d32)) d32 = -1;
  }

  // Takes the text as the decimal itself and looks for a trimming mode with exactly the extra
  // places needed. With dec = 2, "1.2345" has e = 2 and Fp = 12345, which splits into F = 123 and
  // fine = 45.
  auto exact_shortcut = [&]() {
    if (d0 < 0) return false;
    const int e = std::max(0, d0 - cs.dec), D = cs.dec + e;
    if (D > 18) return false;
    int64_t Fp;
    if (!fp_dec_to_F(text, length, D, Fp)) return false;
    for (int i = 0; i < cs.n_modes; ++i)
      if (fmt.fpm_form[i] == 0 && extra_of(fmt, i) == e && cs.accept(Fp, i, F, mode, fine))
        return true;
    return false;
  };
  auto binary32_shortcut = [&]() {
    if (d32 < 0) return false;
    const int e = std::max(0, d32 - cs.dec);
    int64_t Fp;
    if (!fp_dec_to_F(s32, s32_len, cs.dec + e, Fp)) return false;
    for (int i = 0; i < cs.n_modes; ++i)
      if ((fmt.fpm_form[i] == 1 || fmt.fpm_form[i] == 2) && extra_of(fmt, i) == e &&
          cs.accept(Fp, i, F, mode, fine))
        return true;
    return false;
  };
  // The reading with fewer decimals goes first, the text itself on a tie. "0.10000000149011612"
  // needs 17 places as written but 1 as binary32.
  if (d0 <= d32 || d32 == -1) {
    if (exact_shortcut() || binary32_shortcut()) return true;
  } else {
    if (binary32_shortcut() || exact_shortcut()) return true;
  }

  // General search.
  uint64_t b64 = 0;
  const bool has64 = whole_parse(text, length, b64, false);
  auto try_mode = [&](int i) {
    const int D = cs.dec + extra_of(fmt, i);
    int64_t Fp;
    switch (fmt.fpm_form[i]) {
      case 1:
      case 2:
        if (!has32 || !fp_dec_to_F(s32, s32_len, D, Fp)) return false;
        break;
      case 3:
      case 4: {
        if (!has64) return false;
        char s64[32];
        // Takes back the steps fp_render will add. For fpm_ulp = 1, "0.30000000000000004" moves
        // down to 0.3, whose short text fits in one decimal.
        const uint64_t v = move_ulps(b64, -fmt.fpm_ulp[i]);
        const char* end = mcf::put_shortest_plain64(s64, v);
        if (!fp_dec_to_F(reinterpret_cast<uint8_t*>(s64), static_cast<uint64_t>(end - s64), D, Fp))
          return false;
        break;
      }
      default:
        if (!fp_dec_to_F(text, length, D, Fp)) return false;
        break;
    }
    return cs.accept(Fp, i, F, mode, fine);
  };
  // The hint jumps the queue only when it has no extra places, so it cannot displace a mode with
  // fewer. The loops then go by rising extra places and mode number, up to the 15 that extra_of
  // allows.
  const bool use_hint = hint >= 0 && hint < cs.n_modes && extra_of(fmt, hint) == 0;
  if (use_hint && try_mode(hint)) return true;
  for (int e = 0; e <= 15; ++e)
    for (int i = 0; i < cs.n_modes; ++i)
      if (extra_of(fmt, i) == e && !(use_hint && i == hint) && try_mode(i)) return true;
  return false;
}

}  // namespace tv
