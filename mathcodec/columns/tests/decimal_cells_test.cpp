/*
 * Checks the number cells of format kind 5 in both directions: text parsed into a scaled integer
 * F, a print mode and a fine part, and those three rendered back to the same bytes. Tables pin
 * single cases; seeded random runs then compare the renderer with the C library and send printed
 * numbers through parse and render. A format carries its own list of modes, and the mode a parse
 * returns is the index into that list which the render needs.
 */
#include "mathcodec/columns/decimal_cells.h"

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "tests/support/mathcodec/float_operands.h"

namespace {

// One entry of a format's mode list. Form 0 prints the decimal without trailing zeros and 5 keeps
// them; 1 and 2 round it through strtof, 3 and 4 through strtod. Forms 1 and 4 print prec
// significant digits, 2 and 3 the shortest text. The extra digits sit below the format's dec
// places, and ulp counts nextafter steps, which matter to forms 3 and 4 only.
struct Mode {
  int form, prec, extra, ulp;
};

// The position in the list becomes the mode number. The caller keeps the list within the fpm
// arrays; the longest one here has 32 modes.
tv::Fmt cell_fmt(int dec, const std::vector<Mode>& modes) {
  tv::Fmt f;
  f.kind = 5;
  f.dec = dec;
  f.ext = 1;
  f.n_fpm = static_cast<int>(modes.size());
  for (size_t i = 0; i < modes.size(); ++i) {
    f.fpm_form[i] = static_cast<uint8_t>(modes[i].form);
    f.fpm_prec[i] = static_cast<uint8_t>(modes[i].prec);
    f.fpm_fine[i] = static_cast<uint8_t>(modes[i].extra);
    f.fpm_ulp[i] = static_cast<int8_t>(modes[i].ulp);
  }
  return f;
}

// Borrows the bytes of s, so the string has to live until the call that reads them returns.
const uint8_t* U(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

struct Cell {
  bool ok;
  int64_t F;
  int mode;
  int64_t fine;
};

// The outputs start at -7 so that a case can tell one left alone from one set to 0. The default
// hint of -1 names no mode.
Cell parse(const tv::Fmt& f, const std::string& s, int hint = -1) {
  Cell c{false, -7, -7, -7};
  c.ok = tv::fp_parse(f, U(s), s.size(), c.F, c.mode, c.fine, hint);
  return c;
}

// The text has no terminator: its length is the distance from buf to the returned end, and an end
// equal to buf gives an empty string.
std::string render(const tv::Fmt& f, int64_t F, int mode, int64_t fine) {
  uint8_t buf[64];
  uint8_t* end = tv::fp_render(f, F, mode, fine, buf);
  return std::string(reinterpret_cast<char*>(buf), reinterpret_cast<char*>(end));
}

// F is the nearest value at dec places and fine the signed rest. With dec 2 and 3 extra digits,
// 1.23456 is 123 * 1000 + 456, while 1.23556 is 124 * 1000 - 444.
TEST(DecimalCells, ParseCases) {
  const struct {
    const char* what;
    tv::Fmt fmt;
    const char* text;
    bool ok;
    int64_t F;
    int mode;
    int64_t fine;
  } cases[] = {
      {"plain decimal", cell_fmt(1, {{0, 0, 0, 0}}), "2.5", true, 25, 0, 0},
      {"trailing zero needs style 5", cell_fmt(1, {{0, 0, 0, 0}}), "2.50", false, 0, 0, 0},
      {"style 5 extra place", cell_fmt(1, {{0, 0, 0, 0}, {5, 0, 1, 0}}), "2.50", true, 25, 1, 0},
      {"one ulp above 0.3", cell_fmt(1, {{3, 0, 0, 1}}), "0.30000000000000004", true, 3, 0, 0},
      {"float32 print", cell_fmt(1, {{2, 0, 0, 0}}), "0.10000000149011612", true, 1, 0, 0},
      {"printf %.8g", cell_fmt(0, {{4, 8, 0, 0}}), "1.2345679e+08", true, 123456790, 0, 0},
      {"fine part", cell_fmt(2, {{0, 0, 3, 0}}), "1.23456", true, 123, 0, 456},
      {"negative fine part", cell_fmt(2, {{0, 0, 3, 0}}), "1.23556", true, 124, 0, -444},
      {"41 bytes", cell_fmt(0, {{0, 0, 0, 0}}), "12345678901234567890123456789012345678901", false, 0, 0, 0},
      {"empty", cell_fmt(0, {{0, 0, 0, 0}}), "", false, 0, 0, 0},
      {"not a number", cell_fmt(0, {{0, 0, 0, 0}, {3, 0, 0, 0}}), "abc", false, 0, 0, 0},
      {"2^56 is out of range", cell_fmt(0, {{0, 0, 0, 0}}), "72057594037927936", false, 0, 0, 0},
      {"2^56 - 1 is in range", cell_fmt(0, {{0, 0, 0, 0}}), "72057594037927935", true, 72057594037927935, 0, 0},
      {"negative decimal", cell_fmt(2, {{0, 0, 0, 0}}), "-0.05", true, -5, 0, 0},
      {"general form with ulp", cell_fmt(1, {{4, 17, 0, 1}}), "0.30000000000000004", true, 3, 0, 0},
  };
  for (const auto& c : cases) {
    const Cell r = parse(c.fmt, c.text);
    EXPECT_EQ(r.ok, c.ok) << c.what;
    if (c.ok) {
      EXPECT_EQ(r.F, c.F) << c.what;
      EXPECT_EQ(r.mode, c.mode) << c.what;
      EXPECT_EQ(r.fine, c.fine) << c.what;
      // An accepted cell has to print as its own input, byte for byte; a parse that found the
      // right number but the wrong mode would fail here.
      EXPECT_EQ(render(c.fmt, r.F, r.mode, r.fine), c.text) << c.what;
    } else {
      EXPECT_EQ(r.F, -7) << c.what << ": output written on failure";
    }
  }
}

TEST(DecimalCells, HintOrder) {
  // Two modes print 2.5 alike; the hint picks the second when its extra is 0.
  const tv::Fmt f = cell_fmt(1, {{0, 0, 0, 0}, {3, 0, 0, 0}, {5, 0, 1, 0}});
  EXPECT_EQ(parse(f, "2.5").mode, 0);            // the exact shortcut comes first
  EXPECT_EQ(parse(f, "2.5", 1).mode, 0);         // a shortcut ignores the hint
  // All three modes can print 2.5, so the mode returned shows the order of trial: without a usable
  // hint the first in the list wins, and a hint naming a mode without extra places goes before it.
  const tv::Fmt g = cell_fmt(1, {{3, 0, 0, 0}, {4, 17, 0, 0}, {4, 6, 1, 0}});
  EXPECT_EQ(parse(g, "2.5").mode, 0);
  EXPECT_EQ(parse(g, "2.5", 1).mode, 1);
  EXPECT_EQ(parse(g, "2.5", 2).mode, 0);  // hint with extra places: ignored
  EXPECT_EQ(parse(g, "2.5", 9).mode, 0);  // not a mode: ignored
}

TEST(DecimalCells, RenderCases) {
  // The second argument of each render below is an index into this list. F counts hundredths, so
  // 150 is 1.50 and 123456 is 1234.56, which three significant digits turn into 1.23e+03.
  const tv::Fmt f = cell_fmt(2, {{0, 0, 0, 0}, {5, 0, 0, 0}, {1, 6, 0, 0}, {2, 0, 0, 0},
                                 {3, 0, 0, -1}, {4, 3, 0, 0}, {0, 0, 15, 0}});
  EXPECT_EQ(render(f, 150, 0, 0), "1.5");
  EXPECT_EQ(render(f, 150, 1, 0), "1.50");
  EXPECT_EQ(render(f, 10, 2, 0), "0.1");
  EXPECT_EQ(render(f, 10, 3, 0), "0.10000000149011612");
  // The double next below 0.3, from the mode's ulp of -1.
  EXPECT_EQ(render(f, 30, 4, 0), "0.29999999999999993");
  EXPECT_EQ(render(f, 123456, 5, 0), "1.23e+03");
  EXPECT_EQ(render(f, 0, 0, 0), "0");
  EXPECT_EQ(render(f, -3, 3, 0), "-0.029999999329447746");
  EXPECT_EQ(render(f, 5, 6, 0), "0.05");
  // Fifteen extra digits make 17 places in all: 5 * 10^15 + 7 over 10^17.
  EXPECT_EQ(render(f, 5, 6, 7), "0.05000000000000007");
  // Beyond 18 places the decimal text is empty: style 0 prints nothing, the float styles +0.
  EXPECT_EQ(render(cell_fmt(4, {{0, 0, 15, 0}}), 5, 0, 0), "");
  EXPECT_EQ(render(cell_fmt(4, {{4, 6, 15, 0}}), 5, 0, 0), "0");
  // Neither 64 nor -1 is a mode of the format, and the result is an empty text.
  EXPECT_EQ(render(f, 5, 64, 0), "");
  EXPECT_EQ(render(f, 5, -1, 0), "");
  // Damaged values wrap instead of trapping.
  const tv::Fmt g = cell_fmt(0, {{3, 0, 15, 4}});
  // INT64_MAX * 10^15 does not fit 64 bits, so the test bounds the length and leaves the digits
  // open.
  EXPECT_LE(render(g, INT64_MAX, 0, INT64_MAX).size(), 27u);
}

// Every print form against the C library: the decimal read by strtof or strtod, moved with
// nextafter, printed by snprintf's %.*g or std::to_chars' shortest form.
TEST(DecimalCells, RenderAgreesWithLibrary) {
  // A fixed seed makes a failing case repeatable.
  std::mt19937_64 rng(8);
  for (int i = 0; i < 20000; ++i) {
    const int form = static_cast<int>(rng() % 6), prec = static_cast<int>(rng() % 18);
    const int extra = static_cast<int>(rng() % 4), ulp = static_cast<int>(rng() % 9) - 4;
    const int dec = static_cast<int>(rng() % 10);
    const tv::Fmt f = cell_fmt(dec, {{form, prec, extra, ulp}});
    // F stays below 10^13 and extra is at most 3, so the scaled value stays near 10^16 at most,
    // well inside int64_t.
    int64_t F = static_cast<int64_t>(rng() % 10000000000000ull);
    if (rng() % 2) F = -F;
    // With one extra digit a fine part of 499 is worth more than a whole unit of F. The renderer
    // has to add it as a number, not paste its digits behind F.
    const int64_t fine = extra ? static_cast<int64_t>(rng() % 1000) - 500 : 0;
    const int D = dec + extra;
    const int64_t Fp = F * static_cast<int64_t>(std::pow(10, extra)) + fine;
    uint8_t dtext[32];
    // fp_digits fills dtext while the arguments are evaluated, before the constructor reads the
    // bytes, so the order of the two arguments does not matter.
    const std::string exact(reinterpret_cast<char*>(dtext),
                            static_cast<size_t>(tv::fp_digits(Fp, D, form == 0, dtext)));
    char want[64];
    std::string expect;
    if (form == 0 || form == 5) {
      expect = exact;
    } else if (form == 1 || form == 2) {
      // strtof rounds the decimal once; going through strtod first would round twice and could
      // give another float. Widening to double is exact, so form 2 prints the shortest digits of
      // the double: 0.1 becomes 0.10000000149011612.
      const double w = std::strtof(exact.c_str(), nullptr);
      expect = form == 1 ? std::string(want, std::snprintf(want, sizeof want, "%.*g", prec ? prec : 1, w))
                         : std::string(want, std::to_chars(want, want + 64, w).ptr);
    } else {
      double w = std::strtod(exact.c_str(), nullptr);
      // At most one of these two loops runs, depending on the sign of ulp.
      for (int u = ulp; u > 0; --u) w = std::nextafter(w, INFINITY);
      for (int u = ulp; u < 0; ++u) w = std::nextafter(w, -INFINITY);
      expect = form == 4 ? std::string(want, std::snprintf(want, sizeof want, "%.*g", prec ? prec : 1, w))
                         : std::string(want, std::to_chars(want, want + 64, w).ptr);
    }
    ASSERT_EQ(render(f, F, 0, fine), expect) << form << " " << exact << " ulp " << ulp;
  }
}

TEST(DecimalCells, TextHelpers) {
  const struct {
    const char* text;
    bool ok;
    int dec;
  } mins[] = {{"1.50", true, 1}, {"1200", true, 0}, {"1.5e-3", true, 4}, {"0.000", true, 3},
              {"-0.5", true, 1}, {"+2", true, 0},   {"1e00002", true, 0}, {"1e10000", false, 0},
              {"1234567890123456789", false, 0},   {"0.0000000000000000001", false, 0},
              {".", false, 0}, {"1.2.3", false, 0}, {"1e", false, 0},  {"1x", false, 0}};
  // The result is the fewest places that hold the value: 1.50 needs 1, and 1.5e-3, which is
  // 0.0015, needs 4. A zero keeps the places it was written with, so 0.000 gives 3.
  for (const auto& m : mins) {
    int d = -5;
    EXPECT_EQ(tv::fp_min_dec(U(m.text), std::strlen(m.text), d), m.ok) << m.text;
    if (m.ok) {
      EXPECT_EQ(d, m.dec) << m.text;
    }
  }
  const struct {
    const char* text;
    int D;
    bool ok;
    int64_t v;
  } scaled[] = {{"1.5e3", 0, true, 1500},  {"1.25", 1, false, 0},     {"-0.0", 2, true, 0},
                {"-", 0, false, 0},        {"999999999999999999", 0, true, 999999999999999999},
                {"999999999999999999", 1, false, 0}, {"1", 17, true, 100000000000000000},
                {"1", 18, false, 0},       {"0e9999", 5, true, 0},  {"12.340", 2, true, 1234}};
  // Scaling has to be exact: 1.25 at one place would be 12.5 and is refused, while 12.340 at two
  // places loses only a zero. Results of 10^18 are out of range, so 1 passes at 17 places and
  // fails at 18.
  for (const auto& s : scaled) {
    int64_t v = -5;
    EXPECT_EQ(tv::fp_dec_to_F(U(s.text), std::strlen(s.text), s.D, v), s.ok) << s.text;
    if (s.ok) {
      EXPECT_EQ(v, s.v) << s.text;
    }
  }
  uint8_t buf[32];
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), tv::fp_digits(-5, 2, false, buf)), "-0.05");
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), tv::fp_digits(1200, 2, true, buf)), "12");
  // The magnitude 2^63 has no int64_t form, which makes this the edge case for taking the sign
  // off.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), tv::fp_digits(INT64_MIN, 18, false, buf)),
            "-9.223372036854775808");
  EXPECT_EQ(tv::fp_digits(1, 19, false, buf), 0);
}

// Cells printed by printf at every precision and float32 values printed by their shortest
// digits: every one whose decimal fits the format is found, and renders back exactly.
TEST(DecimalCells, FindsPrintfAndFloat32Cells) {
  // Entry 0 stays unused so that a precision indexes the list directly.
  std::vector<tv::Fmt> by_prec(18);
  for (int p = 1; p <= 17; ++p) {
    std::vector<Mode> modes;
    // With dec 3, extras 0 to 15 cover 3 to 18 places, the most fp_digits can write.
    for (int e = 0; e <= 15; ++e) modes.push_back({4, p, e, 0});
    by_prec[p] = cell_fmt(3, modes);
  }
  mctest::FloatOperands ops(5);
  char text[64];
  int found = 0;
  for (int i = 0; i < 3000; ++i) {
    const double x = ops.next_finite(8);
    const int prec = 1 + i % 17;
    const int n = std::snprintf(text, sizeof text, "%.*g", prec, x);
    const tv::Fmt& gf = by_prec[prec];
    const Cell c = parse(gf, std::string(text, n));
    // Expected when the parsed value's shortest decimal has at most 18 places and 17 digits.
    const double y = std::strtod(text, nullptr);
    char sh[64];
    char* end = std::to_chars(sh, sh + sizeof sh, y, std::chars_format::scientific).ptr;
    *end = 0;
    const int exp10 = std::atoi(std::strchr(sh, 'e') + 1);
    // Counts the digits after the leading one: 1.25e-03 has 2, and with the exponent that makes 2
    // + 3 = 5 places.
    const int digits = static_cast<int>(std::strchr(sh, 'e') - sh) - (std::strchr(sh, '.') ? 2 : 1);
    const int places = std::max(0, digits - exp10);
    // |y| * 1000 is about F at dec 3, and 7.2e16 lies just under 2^56, where parse stops
    // accepting.
    const bool fits = places <= 18 && std::fabs(y) * 1000 < 7.2e16;
    if (fits) {
      ASSERT_TRUE(c.ok) << text;
      ++found;
    }
    if (c.ok) {
      ASSERT_EQ(render(gf, c.F, c.mode, c.fine), std::string(text, n)) << text;
    }
  }
  // Without a lower bound, a run in which few values fit would pass while checking next to
  // nothing.
  EXPECT_GT(found, 2000);

  std::vector<Mode> f32;
  // Modes 0 to 15 print the plain decimal and 16 to 31 the float32 value, each set with 0 to 15
  // extra digits.
  for (int e = 0; e <= 15; ++e) f32.push_back({0, 0, e, 0});
  for (int e = 0; e <= 15; ++e) f32.push_back({2, 0, e, 0});
  const tv::Fmt ff = cell_fmt(2, f32);
  int shortest_found = 0, widened_found = 0;
  for (int i = 0; i < 3000; ++i) {
    const float x = static_cast<float>(ops.next_finite(5));
    // Fixed notation keeps exponents out of the text, which form 0 never prints.
    char* end = std::to_chars(text, text + sizeof text, x, std::chars_format::fixed).ptr;
    const std::string s(text, end);
    const Cell c = parse(ff, s);
    if (s.size() <= 20) {
      ASSERT_TRUE(c.ok) << s;
      ++shortest_found;
    }
    if (c.ok) {
      ASSERT_EQ(render(ff, c.F, c.mode, c.fine), s);
    }
    // The same value printed through its binary64 widening.
    end = std::to_chars(text, text + sizeof text, static_cast<double>(x), std::chars_format::fixed).ptr;
    const std::string w(text, end);
    const Cell cw = parse(ff, w);
    // A widened value may need more places than the format has, so a miss is allowed here and only
    // the total is bounded.
    if (cw.ok) {
      ASSERT_EQ(render(ff, cw.F, cw.mode, cw.fine), w);
      ++widened_found;
    }
  }
  EXPECT_GT(shortest_found, 2500);
  EXPECT_GT(widened_found, 2000);
}

}  // namespace
