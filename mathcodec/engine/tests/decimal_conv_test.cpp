/*
 * Tests decimal parsing and printing of binary64 and binary32 values that are handled as integer
 * bit patterns. Fixed cases pin the edges: range errors, ties, partial matches and the switch
 * between fixed and scientific form. Loops over seeded operands then compare the results with
 * strtod, strtof, printf and std::to_chars. Shortest digits and their power of ten feed the plain
 * printer, and the round-trip test reads its output back through the parser, so a fault in one
 * stage can show up in the tests of the next. Comparing bits instead of floats keeps -0 apart from
 * 0 and lets NaN equal itself.
 */
#include "mathcodec/engine/decimal_conv.h"

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "mathcodec/engine/soft_float.h"
#include "tests/support/mathcodec/float_operands.h"
#include "tests/support/mathcodec/std_shortest.h"

namespace {

uint64_t B(double d) { return std::bit_cast<uint64_t>(d); }

struct Parsed {
  int ec;
  size_t used;
  uint64_t bits;
};

template <bool F32>
Parsed parse(const std::string& s) {
  // A marker value: when parsing fails, the parser must leave it untouched, and ParseCases checks
  // that it does.
  uint64_t bits = 0xdeadbeefull;
  const mcf::FcResult r = mcf::from_chars_impl<F32>(s.data(), s.data() + s.size(), bits);
  return {r.ec, static_cast<size_t>(r.ptr - s.data()), bits};
}

// The printer returns the end of what it wrote, and the string is built from that range.
std::string general(double d, int prec) {
  char buf[32];
  return std::string(buf, mcf::to_chars64_general(buf, B(d), prec));
}

std::string plain(uint64_t digits, int32_t exp10, uint64_t sig, int32_t exp2) {
  char buf[32];
  return std::string(buf, mcf::put_plain(buf, digits, exp10, sig, exp2));
}

TEST(DecimalConv, ParseCases) {
  struct Case {
    const char* text;
    int ec;
    size_t used;
    uint64_t bits;  // checked on success
  } cases[] = {
      {"-0", 0, 2, 0x8000000000000000ull},
      {"0e999999999", 0, 11, 0},
      {"1e309", 34, 5, 0},
      {"1e311", 34, 5, 0},
      {"2.4703282292062327e-324", 34, 23, 0},
      {"2.4703282292062328e-324", 0, 23, 1},
      {"INFINITY", 0, 8, mcf::kInf64},
      {"infinit", 0, 3, mcf::kInf64},
      {"nan(x_1)", 0, 8, mcf::kNaN},
      {"nan(", 0, 3, mcf::kNaN},
      {"nan(a b)", 0, 3, mcf::kNaN},
      {"-nan", 0, 4, 0xfff8000000000000ull},
      {"+1", 22, 0, 0},
      {" 1", 22, 0, 0},
      {".", 22, 0, 0},
      {"-", 22, 0, 0},
      {"e5", 22, 0, 0},
      {"5.", 0, 2, B(5.0)},
      {".5", 0, 2, B(0.5)},
      {"1e", 0, 1, B(1.0)},
      {"1e+", 0, 1, B(1.0)},
      {"1.5e-3x", 0, 6, B(1.5e-3)},
      {"1..5", 0, 2, B(1.0)},
      {"0.1", 0, 3, B(0.1)},
      {"1.7976931348623157e308", 0, 22, 0x7fefffffffffffffull},
      {"1e-400", 34, 6, 0},
      {"00000000000000000000000000001", 0, 29, B(1.0)},
  };
  // The codes 22 and 34 are EINVAL and ERANGE on Linux. On a range error the whole number still
  // counts as used, while invalid text uses nothing. Otherwise the longest valid prefix counts:
  // "infinit" stops after "inf", and "1e+" after "1". The two values near 2.47e-324 lie on either
  // side of half the smallest subnormal, so one underflows and the other rounds up to bits 1.
  for (const auto& c : cases) {
    const Parsed p = parse<false>(c.text);
    EXPECT_EQ(p.ec, c.ec) << c.text;
    EXPECT_EQ(p.used, c.used) << c.text;
    EXPECT_EQ(p.bits, c.ec == 0 ? c.bits : 0xdeadbeefull) << c.text;
  }
  EXPECT_EQ(parse<true>("-nan").bits, 0xffc00000u);
  // 16777217 is 2^24 + 1, halfway between two binary32 values, and the tie goes to the even one,
  // 2^24.
  EXPECT_EQ(parse<true>("16777217").bits, 0x4b800000u);
  EXPECT_EQ(parse<true>("1e39").ec, 34);
  EXPECT_EQ(parse<true>("0.1").bits, std::bit_cast<uint32_t>(0.1f));
  // Just above a binary32 midpoint, but at the midpoint after rounding to binary64 first: a
  // double rounding would go to even (down); the direct rounding goes up.
  EXPECT_EQ(parse<true>("1.00000005960464477539062500000000001").bits, 0x3f800001u);
}

// A value whose deciding digit lies past the 800 kept digits.
TEST(DecimalConv, StickyDigitBeyond800) {
  // The midpoint between 1 and its successor, 1 + 2^-53, written out exactly, then padded.
  char buf[1200];
  // Needs a long double wider than binary64, as 2^-53 would otherwise be rounded away before
  // printing. The 53 decimals of the sum fit into 60, and the loop below strips the zeros.
  std::snprintf(buf, sizeof buf, "%.60Lf", 1.0L + 0x1p-53L);
  std::string mid = buf;
  while (!mid.empty() && mid.back() == '0') mid.pop_back();
  // The first 800 digits equal those of the midpoint; just the final 1 tells that the value is
  // above it and must round up.
  std::string above = mid + std::string(1000 - mid.size(), '0') + "1";
  std::string below = mid;
  // The last digit of the midpoint is a 5, so lowering it needs no borrow. The nines bring the
  // value as close to the midpoint from below as the length allows.
  below.back() = static_cast<char>(below.back() - 1);
  below += std::string(1000 - below.size(), '9');
  for (const std::string& s : {mid, above, below}) {
    EXPECT_EQ(parse<false>(s).bits, B(std::strtod(s.c_str(), nullptr))) << s.size();
    EXPECT_EQ(parse<false>(s).used, s.size());
  }
  EXPECT_EQ(parse<false>(above).bits, 0x3ff0000000000001ull);
  EXPECT_EQ(parse<false>(mid).bits, 0x3ff0000000000000ull);
}

// strtod / strtof on printed random values, exact midpoints and random digit strings.
TEST(DecimalConv, ParseAgreesWithStrtod) {
  mctest::FloatOperands ops(7);
  char buf[1100];
  auto check = [&](const char* s) {
    const Parsed p = parse<false>(s);
    char* end;
    const double d = std::strtod(s, &end);
    if (p.ec == 0) {
      ASSERT_EQ(p.bits, B(d)) << s;
      ASSERT_EQ(p.used, static_cast<size_t>(end - s)) << s;
    } else {
      ASSERT_EQ(p.ec, 34) << s;
      // The shift drops the sign, so -0 counts as zero too. A range error is right only where
      // strtod ends at zero or infinity.
      ASSERT_TRUE(B(d) << 1 == 0 || std::isinf(d)) << s;
    }
    const Parsed q = parse<true>(s);
    const float f = std::strtof(s, &end);
    if (q.ec == 0)
      ASSERT_EQ(q.bits, std::bit_cast<uint32_t>(f)) << s;
    else
      ASSERT_TRUE(f == 0 || std::isinf(f)) << s;
  };
  for (int i = 0; i < 3000; ++i) {
    uint64_t b = ops.next64();
    if (mctest::is_nan_bits(b) || ((b >> 52) & 0x7ff) == 0x7ff) continue;
    const int prec = static_cast<int>(ops.rng()() % 20);
    // Low precisions print a different number than b, which does no harm: both parsers read the
    // same text.
    std::snprintf(buf, sizeof buf, "%.*e", prec, std::bit_cast<double>(b));
    check(buf);
    // Exact midpoint with the next value up, in long double, printed in full.
    if (((b >> 52) & 0x7ff) != 0 && ((b >> 52) & 0x7ff) < 0x7fe) {
      const long double lo = std::bit_cast<double>(b);
      const long double hi = std::bit_cast<double>(b + 1);
      std::snprintf(buf, sizeof buf, "%.800Le", (lo + hi) / 2);
      check(buf);
    }
    // Exact binary32 midpoints, in double.
    const uint32_t x = ops.next32() & 0x7f7fffffu;
    if (x < 0x7f7fffffu) {
      const double m = (static_cast<double>(std::bit_cast<float>(x)) +
                        static_cast<double>(std::bit_cast<float>(x + 1))) / 2;
      std::snprintf(buf, sizeof buf, "%.120e", m);
      check(buf);
    }
    // Random digit strings with random points and exponents.
    std::string s;
    const int nd = 1 + static_cast<int>(ops.rng()() % 40);
    for (int k = 0; k < nd; ++k) s += static_cast<char>('0' + ops.rng()() % 10);
    // The point may land before the first digit or after the last, so forms such as ".5" and "5."
    // occur.
    if (ops.rng()() % 2) s.insert(ops.rng()() % (s.size() + 1), ".");
    s += "e" + std::to_string(static_cast<int>(ops.rng()() % 700) - 350);
    check(s.c_str());
  }
}

TEST(DecimalConv, ShortestCases) {
  uint64_t d;
  int32_t x;
  // The result is digits times a power of ten: 1 and -1 stand for 0.1.
  mcf::shortest64(B(0.1), d, x);
  EXPECT_EQ(d, 1u);
  EXPECT_EQ(x, -1);
  mcf::shortest64(1, d, x);
  EXPECT_EQ(d, 5u);
  EXPECT_EQ(x, -324);
  mcf::shortest64(B(0x1p70), d, x);
  EXPECT_EQ(d, 11805916207174113u);
  EXPECT_EQ(x, 5);
  // Takes the significand with its hidden bit set and the power of two that scales it: the
  // exponent field of 0.1f is 123, and 123 - 150 is -27.
  mcf::shortest((std::bit_cast<uint32_t>(0.1f) & 0x7fffff) | 0x800000, -27, false, d, x);
  EXPECT_EQ(d, 1u);
  EXPECT_EQ(x, -1);
}

using mctest::std_shortest;

TEST(DecimalConv, ShortestAgreesWithToChars) {
  mctest::FloatOperands ops(11);
  for (int i = 0; i < 20000; ++i) {
    // The sign is cleared, and zero, infinity and NaN are skipped, as the comparison is about
    // finite positive values.
    const uint64_t b = ops.next64() & ~mcf::kSign64;
    if (b == 0 || b >= mcf::kInf64) continue;
    uint64_t d, sd;
    int32_t x, sx;
    mcf::shortest64(b, d, x);
    std_shortest(std::bit_cast<double>(b), sd, sx);
    ASSERT_EQ(d, sd) << std::hex << b;
    ASSERT_EQ(x, sx) << std::hex << b;
    const uint32_t f = ops.next32() & 0x7fffffffu;
    if (f == 0 || f >= mcf::kInf32) continue;
    mcf::shortest32(f, d, x);
    std_shortest(std::bit_cast<float>(f), sd, sx);
    ASSERT_EQ(d, sd) << std::hex << f;
    ASSERT_EQ(x, sx) << std::hex << f;
  }
}

TEST(DecimalConv, GeneralCases) {
  EXPECT_EQ(general(0.1, 17), "0.10000000000000001");
  EXPECT_EQ(general(1e-5, 6), "1e-05");
  EXPECT_EQ(general(100, 2), "1e+02");
  EXPECT_EQ(general(0.0001, 1), "0.0001");
  EXPECT_EQ(general(-0.0, 6), "-0");
  // 9.5 is an exact tie at one digit. Rounding to even gives 10, and the carry raises the exponent
  // to 1, which no longer fits precision 1 in fixed form.
  EXPECT_EQ(general(9.5, 1), "1e+01");
  EXPECT_EQ(general(123456789, 8), "1.2345679e+08");
  // Precision 0 acts as 1.
  EXPECT_EQ(general(0.5, 0), "0.5");
  // A precision of 30 is cut to 17 digits, where printf would go on. That is why the comparison
  // with printf below stays within 1 to 17.
  EXPECT_EQ(general(1e300, 30), "1.0000000000000001e+300");
  char buf[32];
  EXPECT_EQ(std::string(buf, mcf::to_chars64_general(buf, 0xfff8000000000000ull, 6)), "-nan");
  EXPECT_EQ(std::string(buf, mcf::to_chars64_general(buf, mcf::kInf64, 6)), "inf");
}

TEST(DecimalConv, GeneralAgreesWithPrintf) {
  mctest::FloatOperands ops(13);
  char want[64];
  for (int i = 0; i < 20000; ++i) {
    uint64_t b = ops.next64();
    if (mctest::is_nan_bits(b)) continue;
    const int prec = 1 + i % 17;
    std::snprintf(want, sizeof want, "%.*g", prec, std::bit_cast<double>(b));
    ASSERT_EQ(general(std::bit_cast<double>(b), prec), want) << std::hex << b << " " << prec;
  }
}

TEST(DecimalConv, PlainCases) {
  EXPECT_EQ(plain(1, -3, 0, 0), "0.001");
  EXPECT_EQ(plain(1, -7, 0, 0), "1e-07");
  EXPECT_EQ(plain(12345, -2, 0, 0), "123.45");
  // The last two arguments give the exact value, 2^52 * 2^18 = 2^70. Fixed form prints its true
  // digits instead of padding 11805916207174113 with five zeros. At 22 characters it ties with the
  // scientific form, and fixed wins.
  EXPECT_EQ(plain(11805916207174113, 5, 1ull << 52, 18), "1180591620717411303424");
  EXPECT_EQ(plain(1, 21, 0, 0), "1e+21");
  EXPECT_EQ(plain(1, 0, 1ull << 52, -52), "1");
  // This lies below the binary64 range, so the digits and the exponent alone decide the output.
  EXPECT_EQ(plain(123, -400, 0, 0), "1.23e-398");
  char buf[32];
  EXPECT_EQ(std::string(buf, mcf::put_shortest_plain64(buf, B(-0.0))), "-0");
  EXPECT_EQ(std::string(buf, mcf::put_shortest_plain64(buf, B(0.30000000000000004))),
            "0.30000000000000004");
  EXPECT_EQ(std::string(buf, mcf::put_shortest_plain32(buf, std::bit_cast<uint32_t>(0.1f))), "0.1");
}

// Plain printing of shortest digits is std::to_chars' shortest form (the shorter of fixed and
// scientific, fixed on a tie, integers written out exactly) and reads back to the same value.
TEST(DecimalConv, PlainRoundTrips) {
  mctest::FloatOperands ops(17);
  char buf[40], want[40];
  for (int i = 0; i < 20000; ++i) {
    const uint64_t b = ops.next64();
    if (mctest::is_nan_bits(b) || (b & ~mcf::kSign64) == mcf::kInf64) continue;
    char* end = mcf::put_shortest_plain64(buf, b);
    // Holds every printed value to 27 characters, which leaves room in the 32-byte buffers used
    // elsewhere in these tests.
    ASSERT_LE(end - buf, 27);
    char* wend = std::to_chars(want, want + sizeof want, std::bit_cast<double>(b)).ptr;
    ASSERT_EQ(std::string(buf, end), std::string(want, wend));
    uint64_t back = 0;
    ASSERT_EQ(mcf::from_chars_impl<false>(buf, end, back).ec, 0) << std::string(buf, end);
    ASSERT_EQ(back, b) << std::string(buf, end);
    const uint32_t f = ops.next32();
    if ((f & 0x7fffffffu) < 0x7f800000u) {
      end = mcf::put_shortest_plain32(buf, f);
      wend = std::to_chars(want, want + sizeof want, std::bit_cast<float>(f)).ptr;
      ASSERT_EQ(std::string(buf, end), std::string(want, wend));
    }
  }
}

// The result is the floor of m * 2^e2 / 10^e10 for the first three arguments, so a negative third
// one multiplies. The class describes the fraction that was cut off: 1 for below one half, as in
// 0.1, 2 for exactly one half, as in 2.5, and 3 for above, as in 1.75. A caller can round from
// this without the lost digits.
TEST(DecimalConv, ScaleFloorClasses) {
  int cls;
  EXPECT_EQ(mcf::scale_floor(5, -1, 0, cls), 2u);  // 2.5
  EXPECT_EQ(cls, 2);
  EXPECT_EQ(mcf::scale_floor(7, -2, 0, cls), 1u);  // 1.75
  EXPECT_EQ(cls, 3);
  EXPECT_EQ(mcf::scale_floor(1, 0, 1, cls), 0u);  // 0.1
  EXPECT_EQ(cls, 1);
  EXPECT_EQ(mcf::scale_floor(15, 0, 1, cls), 1u);  // 1.5 through 5^1 * 2^1
  EXPECT_EQ(cls, 2);
  EXPECT_EQ(mcf::scale_floor(1, 200, 44, cls), 16069380442589902u);  // 2^200 / 10^44, Big path
  EXPECT_EQ(cls, 3);
  EXPECT_EQ(mcf::scale_floor(3, -40, -30, cls), 2728484105318784713u);  // Big path, 763/1024
  EXPECT_EQ(cls, 3);
  // 10^28 / 2^30 reduces to 5^28 / 4, which ends in .25 and so falls into class 1; the floor still
  // fits 64 bits.
  EXPECT_EQ(mcf::scale_floor(1, -30, -28, cls), 9313225746154785156u);  // 5^28 / 4
  EXPECT_EQ(cls, 1);
}

}  // namespace
