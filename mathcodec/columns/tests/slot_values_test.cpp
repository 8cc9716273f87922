/*
 * Checks the conversion between printed slot texts and the 64-bit integers that stand for them, as
 * steered by a tv::Fmt. Fixed tables pin exact texts and values, a walk over the calendar compares
 * day numbers with std::chrono, and generated values go from integer to text and back. The tests
 * reach parse_val and render_value through two small wrappers; the parsing one seeds its results
 * so that a write, or the lack of one, shows up. The negative-zero flag travels beside the value
 * from parser to printer, because an integer 0 has no sign.
 */
#include "mathcodec/columns/slot_values.h"

#include <gtest/gtest.h>

#include <bit>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>

#include "mathcodec/engine/calendar.h"

namespace {

// Sets the kind alone; the other fields keep what constructing a tv::Fmt gives them, so a test
// names just the fields it cares about.
tv::Fmt fmt_of(int kind) {
  tv::Fmt f;
  f.kind = kind;
  return f;
}

struct Parse {
  bool ok;
  int64_t value;
  bool neg_zero;
};

Parse parse(const tv::Fmt& f, const std::string& s) {
  // The two results must behave differently on failure: -777 has to survive, while neg_zero starts
  // true and has to come back false. Starting the flag at false would hide a parser that does not
  // clear it.
  Parse p{false, -777, true};
  p.ok = tv::parse_val(f, reinterpret_cast<const uint8_t*>(s.data()), s.size(), p.value, p.neg_zero);
  return p;
}

std::string render(const tv::Fmt& f, int64_t v, bool neg_zero = false) {
  // The text ends where the returned pointer says, so no terminator is needed. The widest format
  // in PrintCases, 64, fills this buffer to its last byte.
  uint8_t buf[64];
  uint8_t* end = tv::render_value(f, v, neg_zero, buf);
  return std::string(reinterpret_cast<char*>(buf), reinterpret_cast<char*>(end));
}

struct Case {
  const char* what;
  tv::Fmt fmt;
  const char* text;
  bool ok;
  // Compared only when ok is true. Rows that must fail carry a 0 here, yet the test then expects
  // the seed -777.
  int64_t value;
  bool neg_zero;
  const char* printed;  // nullptr: not checked
};

// The setter is a plain function pointer, so a lambda passed here cannot capture anything.
tv::Fmt with(int kind, void (*set)(tv::Fmt&)) {
  tv::Fmt f = fmt_of(kind);
  set(f);
  return f;
}

TEST(SlotValues, Cases) {
  const tv::Fmt k0 = fmt_of(0);
  const tv::Fmt k0pad = with(0, [](tv::Fmt& f) { f.zero_pad = 1, f.width = 3; });
  const tv::Fmt k0plus = with(0, [](tv::Fmt& f) { f.plus = 1; });
  // Align 1 puts the fill behind the text: -3 at width 5 is followed by three spaces.
  const tv::Fmt k0w = with(0, [](tv::Fmt& f) { f.width = 5, f.align = 1; });
  // The value is held in units of the last of the dec places, so .50 is 50 and -1.50 is -150. The
  // parser wants exactly two places here: 1.5 and 12. are both refused.
  const tv::Fmt k1 = with(1, [](tv::Fmt& f) { f.dec = 2; });
  const tv::Fmt k1lead = with(1, [](tv::Fmt& f) { f.dec = 2, f.lead0 = 1, f.width = 7; });
  const tv::Fmt k3up = with(3, [](tv::Fmt& f) { f.style = 1; });
  // The width binds the parser too: with width 4, ff is refused for having too few digits while
  // 00ff reads as 255.
  const tv::Fmt k3w = with(3, [](tv::Fmt& f) { f.width = 4; });
  const tv::Fmt k4d = with(4, [](tv::Fmt& f) { f.bits = 64; });
  // With bits left alone, kind 4 holds a 32-bit float pattern, sign-extended, and prints it
  // widened to double. The float for 0.1 widens to 0.10000000149011612, so that text is read,
  // while 0.1 itself is refused because it would not print back.
  const tv::Fmt k4f = fmt_of(4);
  // Kind 5 takes up to dec places and drops trailing zeros when printing: 12.50 reads as 12500 and
  // prints as 12.5.
  const tv::Fmt k5 = with(5, [](tv::Fmt& f) { f.dec = 3; });
  const tv::Fmt k5min = with(5, [](tv::Fmt& f) { f.dec = 3, f.min_dec = 2; });
  // Eight places bring values to the limits of int64_t: -92233720368.54775808 is exactly
  // INT64_MIN, while 123456789012 would need 12345678901200000000, which is past INT64_MAX.
  const tv::Fmt k5d8 = with(5, [](tv::Fmt& f) { f.dec = 8; });
  const tv::Fmt k6 = fmt_of(6);
  const tv::Fmt k6us = with(6, [](tv::Fmt& f) { f.style = 1; });
  // Kind 7 counts seconds as day number times 86400 plus the time of day. 2024-01-01 is day
  // 738886, so 12:34:56 on that day is 63839750400 + 45296 = 63839795696.
  const tv::Fmt k7 = fmt_of(7);
  const tv::Fmt k7s2 = with(7, [](tv::Fmt& f) { f.style = 2; });
  const tv::Fmt k7s3 = with(7, [](tv::Fmt& f) { f.style = 3; });
  const tv::Fmt k7s1 = with(7, [](tv::Fmt& f) { f.style = 1; });
  // A text with sensible digits may still have to fail because its value would print differently:
  // 24:00:00 is the same second as 00:00:00 of the next day, and 99 seconds would carry into the
  // minutes.
  const Case cases[] = {
      {"leading zeros", k0, "007", true, 7, false, "7"},
      {"zero padded", k0pad, "007", true, 7, false, "007"},
      {"spaces stripped", k0, " 42 ", true, 42, false, "42"},
      {"-0 is plain 0", k0, "-0", true, 0, false, "0"},
      {"plus read", k0, "+5", true, 5, false, "5"},
      {"plus printed", k0plus, "+5", true, 5, false, "+5"},
      {"19 digits", k0, "1234567890123456789", false, 0, false, nullptr},
      {"18 digits", k0, "-123456789012345678", true, -123456789012345678, false, nullptr},
      {"no digits", k0, "-", false, 0, false, nullptr},
      {"width behind", k0w, "-3", true, -3, false, "-3   "},
      {"fixed negative zero", k1lead, "-0.00", true, 0, true, "  -0.00"},
      {"fixed without lead zero", k1, ".50", true, 50, false, ".50"},
      {"fixed one place short", k1, "1.5", false, 0, false, nullptr},
      {"fixed no places", k1, "12.", false, 0, false, nullptr},
      {"fixed lead zero and width", k1lead, "0.50", true, 50, false, "   0.50"},
      {"fixed negative", k1, "-1.50", true, -150, false, "-1.50"},
      {"hex upper", k3up, "FF", true, 255, false, "FF"},
      {"hex wrong case", k3up, "ff", false, 0, false, nullptr},
      {"hex width", k3w, "00ff", true, 255, false, "00ff"},
      {"hex short of width", k3w, "ff", false, 0, false, nullptr},
      {"hex 16 digits", fmt_of(3), "ffffffffffffffff", true, -1, false, "ffffffffffffffff"},
      {"hex 17 digits", fmt_of(3), "0ffffffffffffffff", false, 0, false, nullptr},
      {"double 1.5", k4d, "1.5", true, 0x3ff8000000000000, false, "1.5"},
      {"double exponent", k4d, "1e5", false, 0, false, nullptr},
      {"double no fraction", k4d, "1.", false, 0, false, nullptr},
      {"double no integer", k4d, ".5", false, 0, false, nullptr},
      {"double plus", k4d, "+1.0", false, 0, false, nullptr},
      {"double -0.0", k4d, "-0.0", true, static_cast<int64_t>(0x8000000000000000ull), false, "-0.0"},
      {"double 123.0", k4d, "123.0", true, 0x405ec00000000000, false, "123.0"},
      {"double underflow", k4d, "0.000000000000000000000000000000000000000000000000000000000000000"
                                "000000000000000000000000000000000000000000000000000000000000000"
                                "000000000000000000000000000000000000000000000000000000000000000"
                                "000000000000000000000000000000000000000000000000000000000000000"
                                "000000000000000000000000000000000000000000000000000000000000000"
                                "00000000000001", false, 0, false, nullptr},
      {"float widened print", k4f, "0.10000000149011612", true, 0x3dcccccd, false, nullptr},
      {"float that does not print back", k4f, "0.1", false, 0, false, nullptr},
      {"float rounded twice", k4f, "1.00000005960464477539062500000000001", false, 0, false, nullptr},
      {"float at its widened print", k4f, "1.0000001192092896", true, 0x3f800001, false, nullptr},
      {"float above 3e38", k4f, "340000000000000000000000000000000000000.0", false, 0, false, nullptr},
      {"float negative", k4f, "-1.5", true, static_cast<int32_t>(0xbfc00000u), false, "-1.5"},
      {"decimal 12", k5, "12", true, 12000, false, "12"},
      {"decimal 12.5", k5, "12.5", true, 12500, false, "12.5"},
      {"decimal 12.50", k5, "12.50", true, 12500, false, "12.5"},
      {"decimal min places", k5min, "12.5", true, 12500, false, "12.50"},
      {"decimal too many places", k5, "1.2345", false, 0, false, nullptr},
      {"decimal no integer", k5, "-.5", false, 0, false, nullptr},
      {"decimal no integer 2", k5, ".5", false, 0, false, nullptr},
      {"decimal overflow", k5d8, "123456789012", false, 0, false, nullptr},
      {"decimal fits", k5d8, "-92233720368.54775808", true, INT64_MIN, false, "-92233720368.54775808"},
      {"decimal -0", k5, "-0", true, 0, false, "0"},
      {"date", k6, "2024-02-29", true, 738945, false, "2024-02-29"},
      {"date not leap", k6, "2023-02-29", false, 0, false, nullptr},
      {"date month 13", k6, "2024-13-01", false, 0, false, nullptr},
      {"date year 0", k6, "0000-01-01", false, 0, false, nullptr},
      {"date first day", k6, "0001-01-01", true, 1, false, "0001-01-01"},
      {"date last day", k6, "9999-12-31", true, 3652059, false, "9999-12-31"},
      {"date epoch", k6, "1970-01-01", true, 719163, false, "1970-01-01"},
      {"date US", k6us, "02/29/2024", true, 738945, false, "02/29/2024"},
      {"date US wrong separators", k6us, "02-29-2024", false, 0, false, nullptr},
      {"date time", k7, "2024-01-01T12:34:56Z", true, 63839795696, false, "2024-01-01T12:34:56Z"},
      {"date time 24:00 does not print back", k7, "2024-01-01T24:00:00Z", false, 0, false, nullptr},
      {"date time 99 seconds", k7, "2024-01-01T12:34:99Z", false, 0, false, nullptr},
      {"date time spaced 24:00", k7s3, "2024-01-01 24:00:00", false, 0, false, nullptr},
      {"date time spaced", k7s3, "2024-01-01 23:59:59", true, 63839836799, false, nullptr},
      {"date time minutes", k7s2, "2024-01-01 12:34", true, 63839795640, false, nullptr},
      {"layout that prints otherwise", k7s1, "2024-01-01T12:34:56Z", false, 0, false, nullptr},
      {"token never parses", fmt_of(2), "abc", false, 0, false, nullptr},
  };
  for (const Case& c : cases) {
    const Parse p = parse(c.fmt, c.text);
    EXPECT_EQ(p.ok, c.ok) << c.what;
    if (c.ok) {
      EXPECT_EQ(p.value, c.value) << c.what;
      EXPECT_EQ(p.neg_zero, c.neg_zero) << c.what;
      const std::string back = render(c.fmt, p.value, p.neg_zero);
      // With a null printed, the input text itself is the expected output, so such a row still
      // checks that printing undoes parsing.
      EXPECT_EQ(back, c.printed ? c.printed : c.text) << c.what;
    } else {
      EXPECT_EQ(p.value, -777) << c.what << ": value written on failure";
      EXPECT_FALSE(p.neg_zero) << c.what;
    }
  }
}

TEST(SlotValues, PrintCases) {
  tv::Fmt f = fmt_of(5);
  f.dec = 2;
  f.min_dec = 4;  // more places than the value has: made up with zeros
  // At two places 1250 stands for 12.50, and min_dec raises that to four places. With dec = 0
  // further down, the value has no places of its own and all four zeros are made up.
  EXPECT_EQ(render(f, 1250), "12.5000");
  f.dec = 0;
  EXPECT_EQ(render(f, 12), "12.0000");
  const tv::Fmt k0 = fmt_of(0);
  // The printer obeys the flag for kind 0 as well, although parsing -0 with that kind gives a
  // plain 0 with the flag clear.
  EXPECT_EQ(render(k0, 0, true), "-0");
  // The magnitude 9223372036854775808 does not fit in int64_t, so a printer that simply negated
  // the value would overflow.
  EXPECT_EQ(render(k0, INT64_MIN), "-9223372036854775808");
  tv::Fmt k1 = fmt_of(1);
  EXPECT_EQ(render(k1, 5), "5.");
  EXPECT_EQ(render(fmt_of(2), 5), "5.");
  tv::Fmt k4d = fmt_of(4);
  k4d.bits = 64;
  // The rows sit on both sides of the switch to exponent form: 1e15 and 0.0001 are still written
  // out, 1e16 and 0.00001 are not.
  const struct {
    double v;
    const char* text;
  } floats[] = {{1e16, "1e+16"},     {123, "123.0"},      {0.0001, "0.0001"}, {0.00001, "1e-05"},
                {1e15, "1000000000000000.0"}, {-2.5e-300, "-2.5e-300"}, {1.7976931348623157e308, "1.7976931348623157e+308"}};
  for (const auto& x : floats) EXPECT_EQ(render(k4d, std::bit_cast<int64_t>(x.v)), x.text);
  // This pattern has its sign bit set, yet a nan prints without a sign, unlike the infinity after
  // it.
  EXPECT_EQ(render(k4d, std::bit_cast<int64_t>(std::bit_cast<double>(0xfff8000000000000ull))), "nan");
  EXPECT_EQ(render(k4d, std::bit_cast<int64_t>(-HUGE_VAL)), "-inf");
  EXPECT_EQ(render(fmt_of(4), 0x3dcccccd), "0.10000000149011612");
  EXPECT_EQ(tv::d2f32b(std::bit_cast<uint64_t>(-1.5)), static_cast<int32_t>(0xbfc00000u));
  // The payload of a nan is not carried over: the result is the plain quiet nan.
  EXPECT_EQ(tv::d2f32b(0x7ff0000000000001ull), 0x7fc00000);
  // Damaged day numbers print as something, never out of bounds.
  EXPECT_EQ(render(fmt_of(6), 0), "0000-12-31");
  // Day 0 is 0000-12-31 and year 0 is a leap year, so day -366 is the last day of year -1. Another
  // 34 days back gives November 27.
  EXPECT_EQ(render(fmt_of(6), -400), "-0001-11-27");
  EXPECT_LE(render(fmt_of(7), INT64_MIN).size(), 64u);
  EXPECT_LE(render(fmt_of(6), INT64_MAX).size(), 64u);
  tv::Fmt wide = fmt_of(3);
  wide.width = 64;
  EXPECT_EQ(render(wide, 1).size(), 64u);
}

// Every date of years 1 to 9999 against std::chrono; every 97th through parse and print.
TEST(SlotValues, DayNumbersAgreeWithChrono) {
  using namespace std::chrono;
  constexpr int64_t kEpoch = 719163;  // day number of 1970-01-01
  const tv::Fmt k6 = fmt_of(6);
  // Runs in step with d. 0001-01-01 lies 719162 days before the epoch, so the first pass checks
  // -719162 + 719163 = 1. The loop verifies this count against chrono before using it to judge
  // valid_date.
  int64_t expect = 1;
  for (sys_days d = sys_days{year{1} / January / 1}; d <= sys_days{year{9999} / December / 31};
       d += days{1}, ++expect) {
    const year_month_day ymd{d};
    ASSERT_EQ(d.time_since_epoch().count() + kEpoch, expect);
    int64_t n = 0;
    ASSERT_TRUE(tv::valid_date(static_cast<int>(ymd.year()), static_cast<int>(unsigned(ymd.month())),
                               static_cast<int>(unsigned(ymd.day())), n));
    ASSERT_EQ(n, expect);
    const tv::CivilDate c = tv::civil_from_days(n);
    ASSERT_EQ(c.year, static_cast<int>(ymd.year()));
    ASSERT_EQ(c.month, static_cast<int>(unsigned(ymd.month())));
    ASSERT_EQ(c.day, static_cast<int>(unsigned(ymd.day())));
    if (expect % 97 == 0) {
      const std::string text = render(k6, n);
      const Parse p = parse(k6, text);
      ASSERT_TRUE(p.ok) << text;
      ASSERT_EQ(p.value, n);
    }
  }
  EXPECT_EQ(expect - 1, 3652059);
}

// Generated values of every kind print to a text that parses back to the same value and prints
// the same again. Documented exceptions: kind 0 and 1 widths and padding are the caller's
// business (the parser strips spaces), and kind 7 layouts other than 0, 2 and 3.
TEST(SlotValues, RenderThenParse) {
  // The fixed seed gives the same 20000 cases on each run, so a failure can be repeated.
  std::mt19937_64 rng(3);
  for (int i = 0; i < 20000; ++i) {
    tv::Fmt f = fmt_of(static_cast<int>(rng() % 8));
    // Kind 2 prints but does not parse, so its share of the draws goes to kind 1.
    if (f.kind == 2) f.kind = 1;
    int64_t v = static_cast<int64_t>(rng());
    switch (f.kind) {
      case 0:  // zero padding stays within the 18 digits the parser reads
        v %= 1000000000000000ll;
        f.plus = rng() % 2;
        f.zero_pad = rng() % 2;
        f.width = static_cast<int>(rng() % 19);
        break;
      case 1:
        f.dec = 1 + static_cast<int>(rng() % 17);
        v %= 1000000000000000000ll;
        f.lead0 = rng() % 2;
        f.plus = rng() % 2;
        f.width = static_cast<int>(rng() % 24);
        f.align = static_cast<int>(rng() % 4);
        break;
      case 3:
        f.style = rng() % 2;
        if (rng() % 2) v &= 0xffff;
        break;
      case 4:
        f.bits = rng() % 2 ? 64 : 32;
        // The parser returns 32-bit patterns sign-extended, so v must have that form too or the
        // comparison of values would fail.
        if (f.bits == 32) v = static_cast<int32_t>(v);
        break;
      case 5:
        f.dec = static_cast<int>(rng() % 19);
        // Stays at or below dec. More places than dec would be printed as extra zeros, and the
        // parser refuses a text with too many places.
        f.min_dec = static_cast<int>(rng() % (f.dec + 1));
        v %= rng() % 2 ? 100000 : 1000000000000000000ll;
        break;
      case 6:
        f.style = rng() % 2;
        v = 1 + static_cast<int64_t>(rng() % 3652059);
        break;
      case 7: {
        const int styles[] = {0, 2, 3};
        f.style = styles[rng() % 3];
        // Day 1 starts at second 86400, hence the offset. The range runs from 0001-01-01 00:00:00
        // to 9999-12-31 23:59:59.
        v = static_cast<int64_t>(rng() % (3652059ull * 86400)) + 86400;
        // Style 2 prints no seconds, so a value between two minutes could not come back.
        if (f.style == 2) v -= v % 60;
        break;
      }
    }
    const std::string text = render(f, v);
    const Parse p = parse(f, text);
    if (f.kind == 4) {
      const uint64_t mag = static_cast<uint64_t>(v) & 0x7fffffffffffffffull;
      const uint64_t inf_bits = 0x7ff0000000000000ull;
      const uint32_t mag32 = static_cast<uint32_t>(v) & 0x7fffffffu;
      // With the sign masked off, a pattern above that of infinity is a nan. Both cases need their
      // own test, because the words nan and inf contain no e for the exponent check to find.
      const bool nan = f.bits == 64 ? mag > inf_bits : mag32 > 0x7f800000u;
      const bool inf = f.bits == 64 ? mag == inf_bits : mag32 == 0x7f800000u;
      // nan, inf and exponent forms are printed but not read; everything else reads back.
      if (nan || inf || text.find('e') != std::string::npos) {
        ASSERT_FALSE(p.ok) << text;
        continue;
      }
    }
    ASSERT_TRUE(p.ok) << f.kind << " " << text;
    ASSERT_EQ(p.value, v) << f.kind << " " << text;
    // Printing with the parsed flag also catches a flag set by mistake, since a 0 would then gain
    // a minus sign.
    ASSERT_EQ(render(f, p.value, p.neg_zero), text);
  }
}

}  // namespace
