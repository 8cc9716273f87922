/*
 * Chooses a value format for sample texts by testing shapes in a fixed order and keeping the first
 * that fits, with tokens (kind 2) as the fallback. infer_fmt works mostly from character shapes;
 * fit_slot_fmt then counts the cells that do not survive parsing and rendering, and drops the
 * format when there are too many. fields_fmt goes through fit_slot_fmt first and, if that yields
 * tokens, tries again on the numeric cells alone.
 */
#include "mathcodec/columns/format_infer.h"

#include <algorithm>

#include "mathcodec/columns/slot_values.h"

namespace m2 {

namespace {

bool digit(char c) { return c >= '0' && c <= '9'; }

bool round_trips(const tv::Fmt& f, std::string_view s) {
  // A longer cell counts as a miss under every format, without being parsed.
  if (s.size() > 192) return false;
  int64_t v = 0;
  bool neg_zero = false;
  if (!tv::parse_val(f, reinterpret_cast<const uint8_t*>(s.data()), s.size(), v, neg_zero)) return false;
  uint8_t buf[1024];
  const uint8_t* end = tv::render_value(f, v, neg_zero, buf);
  return static_cast<size_t>(end - buf) == s.size() && std::equal(s.begin(), s.end(), buf);
}

// A 'D' in the pattern stands for one digit; any other pattern character must match itself.
bool matches(std::string_view s, std::string_view pattern) {
  if (s.size() != pattern.size()) return false;
  for (size_t i = 0; i < s.size(); ++i)
    if (pattern[i] == 'D' ? !digit(s[i]) : s[i] != pattern[i]) return false;
  return true;
}

// The base of every inferred format; only the fixed-decimals branch of infer_fmt changes lead0
// afterwards.
tv::Fmt plain(int kind) {
  tv::Fmt f;
  f.kind = kind;
  f.lead0 = 1;
  return f;
}

tv::Fmt token(int width, int align) {
  tv::Fmt f = plain(2);
  f.width = width;
  f.align = align;
  return f;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

// Sign, then the digits; false when nothing else is there or no digit.
struct Number {
  bool sign = false, plus = false, minus = false, point = false;
  size_t int_digits = 0, frac_digits = 0;
  bool all_zero = true;
};
// True when the whole text was consumed. Digits may be absent on either side, so an empty text or
// a lone sign also passes with both counts at 0, which is why callers test the counts themselves.
// The counts add to what n holds, so n must be fresh. "-0.50" gives minus, point, int_digits 1,
// frac_digits 2 and all_zero false.
bool scan(std::string_view s, Number& n) {
  size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    n.sign = true;
    n.plus = s[i] == '+';
    n.minus = s[i] == '-';
    ++i;
  }
  for (; i < s.size() && digit(s[i]); ++i, ++n.int_digits) n.all_zero &= s[i] == '0';
  if (i < s.size() && s[i] == '.') {
    n.point = true;
    for (++i; i < s.size() && digit(s[i]); ++i, ++n.frac_digits) n.all_zero &= s[i] == '0';
  }
  return i == s.size();
}

bool all(const Cells& t, bool (*test)(std::string_view)) {
  return std::all_of(t.begin(), t.end(), test);
}

}  // namespace

bool is_dt_spm(std::string_view s) { return matches(s, "DDDD-DD-DD DD:DD"); }

bool fmt_mostly(const tv::Fmt& fmt, const Cells& samples) {
  const size_t m = std::min<size_t>(samples.size(), 4000);
  size_t count = 0;
  for (size_t i = 0; i < m; ++i) count += round_trips(fmt, samples[i]);
  // An empty sample passes, since 0 >= 0.
  return static_cast<double>(count) >= 0.98 * static_cast<double>(m);
}

tv::Fmt infer_fmt(const Cells& samples, int width) {
  int align = 1;
  if (width != 0) {
    size_t front = 0, back = 0;
    for (std::string_view s : samples) {
      front += !s.empty() && s.front() == ' ';
      back += !s.empty() && s.back() == ' ';
    }
    // Align is 0 only when more cells start with a space than end with one; a tie gives 1.
    align = front <= back ? 1 : 0;
  }
  const tv::Fmt tok = token(width, align);
  // Empty and "." cells may make up a quarter of a large sample: with 100 cells, 80 others are
  // enough. The format is inferred from those others and marked exc unless it is tokens. The
  // recursion stops after one step, because rest holds no such cell and its size then equals the
  // sample's.
  if (width == 0 && samples.size() >= 64) {
    Cells rest;
    for (std::string_view s : samples)
      if (!s.empty() && s != ".") rest.push_back(s);
    if (!rest.empty() && rest.size() < samples.size() &&
        static_cast<double>(rest.size()) >= 0.75 * static_cast<double>(samples.size())) {
      tv::Fmt f = infer_fmt(rest, 0);
      if (f.kind != 2) f.exc = 1;
      return f;
    }
  }
  Cells t;
  bool trimmed = false;
  for (std::string_view s : samples) {
    t.push_back(trim(s));
    trimmed |= t.back().size() != s.size();
    // One blank cell settles for tokens; past this loop every text has a character, which the
    // reads of s.front() and s[0] below rely on.
    if (t.back().empty()) return tok;
  }
  if (t.empty()) return tok;
  const bool dates_and_decimals = width == 0 && !trimmed;
  const bool integers = width != 0 || !trimmed;
  if (dates_and_decimals) {
    struct Shape {
      bool (*test)(std::string_view);
      int kind, style;
    };
    // Only the character shape is tested, so 9999-99-99 matches as a date here; round trips are
    // counted later, in fit_slot_fmt.
    static const Shape kShapes[] = {
        {[](std::string_view s) { return matches(s, "DDDD-DD-DD"); }, 6, 0},
        {[](std::string_view s) { return matches(s, "DDDD-DD-DDTDD:DD:DDZ"); }, 7, 0},
        {[](std::string_view s) { return matches(s, "DD/DD/DDDD"); }, 6, 1},
        {is_dt_spm, 7, 2},
        {[](std::string_view s) { return s.size() == 19 && is_dt_spm(s.substr(0, 16)) && matches(s.substr(16), ":DD"); }, 7, 3},
    };
    for (const Shape& sh : kShapes)
      if (all(t, sh.test)) {
        tv::Fmt f = plain(sh.kind);
        f.style = sh.style;
        return f;
      }
  }
  bool plus = false;
  for (std::string_view s : t) plus |= s.front() == '+';
  if (all(t, [](std::string_view s) {
        Number n;
        return scan(s, n) && !n.point && n.int_digits > 0;
      })) {
    bool lead_zero = false;
    for (std::string_view s : t) {
      const size_t at = (s[0] == '+' || s[0] == '-') ? 1 : 0;
      // 007 and -05 have a leading zero, a lone 0 does not.
      lead_zero |= s.size() - at >= 2 && s[at] == '0';
    }
    tv::Fmt f = plain(0);
    f.width = width;
    f.plus = plus;
    if (lead_zero) {
      // Zero padding needs a fixed width that every cell fills and one common length after
      // trimming; otherwise the zeros could not be restored from the number, and tokens are used.
      const bool fixed = width != 0 && std::all_of(samples.begin(), samples.end(), [&](std::string_view s) {
        return s.size() == static_cast<size_t>(width);
      }) && std::all_of(t.begin(), t.end(), [&](std::string_view s) { return s.size() == t[0].size(); });
      if (!fixed) return tok;
      f.zero_pad = 1;
      return f;
    }
    return integers ? f : tok;
  }
  Number first;
  if (all(t, [](std::string_view s) {
        Number n;
        return scan(s, n) && n.point && n.frac_digits > 0;
      })) {
    scan(t[0], first);
    bool same = true, nz = false;
    size_t with_int = 0;
    for (std::string_view s : t) {
      Number n;
      scan(s, n);
      same &= n.frac_digits == first.frac_digits;
      // Notes a negative zero such as -0.00, whose sign an integer value alone would lose.
      nz |= n.minus && n.all_zero;
      with_int += n.int_digits > 0;
    }
    // Cells with differing places, such as 1.5 and 1.25, go on to the tests below.
    if (same) {
      tv::Fmt f = plain(1);
      f.width = width;
      f.dec = static_cast<int32_t>(first.frac_digits);
      f.plus = plus;
      f.nz = nz;
      // Decided by vote between 0.5 and .5; half of the cells or more with integer digits set it.
      f.lead0 = 2 * with_int >= t.size();
      return f;
    }
  }
  if (dates_and_decimals) {
    size_t maxd = 0, mind = ~size_t{0};
    bool shaped = true, any_point = false, both_sides = true;
    for (std::string_view s : t) {
      Number n;
      shaped &= scan(s, n) && !n.plus && n.int_digits > 0 && (!n.point || n.frac_digits > 0);
      any_point |= n.point;
      both_sides &= n.point && n.int_digits > 0 && n.frac_digits > 0;
      maxd = std::max(maxd, n.frac_digits);
      mind = std::min(mind, n.frac_digits);
    }
    if (shaped && any_point) {
      if (maxd < 10) {
        tv::Fmt f = plain(5);
        f.dec = static_cast<int32_t>(maxd);
        // 1.5, 2.25 and 3 give dec 2 and min_dec 0, because a cell without a point has no places.
        // If too few cells round trip with the smallest count seen, min_dec 0 is tried.
        f.min_dec = static_cast<int32_t>(mind);
        if (fmt_mostly(f, t)) return f;
        f.min_dec = 0;
        if (fmt_mostly(f, t)) return f;
      } else if (both_sides) {
        // Ten places or more point to printed floats: the default bits of Fmt are tried first,
        // then 64.
        tv::Fmt f = plain(4);
        if (fmt_mostly(f, t)) return f;
        f.bits = 64;
        if (fmt_mostly(f, t)) return f;
      }
    }
  }
  const size_t L = t[0].size();
  bool hex = L >= 8 && L <= 16, letter = false;
  for (std::string_view s : t) {
    hex &= s.size() == L && std::all_of(s.begin(), s.end(), [](char c) { return digit(c) || (c >= 'a' && c <= 'f'); });
    letter |= std::any_of(s.begin(), s.end(), [](char c) { return c >= 'a' && c <= 'f'; });
  }
  if (hex && letter) {
    tv::Fmt f = plain(3);
    f.width = width != 0 ? width : static_cast<int32_t>(L);
    f.zero_pad = 1;
    return f;
  }
  return tok;
}

uint64_t misses(const tv::Fmt& f, const Cells& cells) {
  uint64_t n = 0;
  for (std::string_view s : cells) n += !round_trips(f, s);
  return n;
}

tv::Fmt fit_slot_fmt(const Cells& samples, int width) {
  const tv::Fmt f = infer_fmt(samples, width);
  if (f.kind == 2) return f;
  // Of 200 samples, a format with exceptions may miss 50 and any other 4.
  const double limit = (f.exc ? 0.25 : 0.02) * static_cast<double>(samples.size());
  if (static_cast<double>(misses(f, samples)) > limit) return token(width, 1);
  return f;
}

namespace dtx {

tv::Fmt fields_fmt(const Cells& samples) {
  tv::Fmt f = fit_slot_fmt(samples, 0);
  if (f.kind != 2) return f;
  if (samples.size() >= 16) {
    Cells numbers;
    for (std::string_view s : samples) {
      Number n;
      const size_t at = !s.empty() && s[0] == '-' ? 1 : 0;
      // Keeps plainly written numbers: 0.5 and -12 stay, while +3, .5, 5. and 007 are left out.
      // The int_digits test comes before s[at] is read, so that character exists.
      if (scan(s, n) && !n.plus && n.int_digits > 0 && (!n.point || n.frac_digits > 0) &&
          (n.int_digits == 1 || s[at] != '0'))
        numbers.push_back(s);
    }
    if (numbers.size() < samples.size() &&
        static_cast<double>(numbers.size()) >= 0.85 * static_cast<double>(samples.size())) {
      tv::Fmt g = infer_fmt(numbers, 0);
      if (g.kind != 2) {
        g.exc = 1;
        // The misses are counted over all samples, including the cells left out of the inference.
        if (static_cast<double>(misses(g, samples)) <= 0.15 * static_cast<double>(samples.size())) f = g;
      }
    }
  }
  if (f.kind == 2) {
    f.width = 0;
    f.align = 1;
  }
  return f;
}

}  // namespace dtx
}  // namespace m2
