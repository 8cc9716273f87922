/*
 * Holds the integer implementation of floating-point arithmetic to exact bits, first on chosen
 * cases and then against the machine on generated operands. Operands and results travel as bit
 * patterns, so the sign of a zero and the payload of a NaN stay visible. The tables fix which NaN
 * comes back from add and fmod; the hardware comparison skips NaN results there and relies on
 * those tables.
 */
#include "mathcodec/engine/soft_float.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>

#include "tests/support/mathcodec/float_operands.h"

namespace {

uint64_t B(double d) { return std::bit_cast<uint64_t>(d); }
uint32_t B32(float f) { return std::bit_cast<uint32_t>(f); }
// The pattern 1 is the smallest subnormal, 2^-1074. One below the pattern of infinity is the
// largest finite value.
constexpr uint64_t kMinSub = 1;
constexpr uint64_t kMaxFinite = 0x7fefffffffffffffull;
constexpr uint64_t kInf = mcf::kInf64;

struct BinCase {
  const char* what;
  uint64_t a, b, want;
};

// Quieting a NaN sets the top fraction bit and keeps sign and payload: 0x7ff0...0123 becomes
// 0x7ff8...0123. With two NaNs the first operand wins, so add is not symmetric there.
TEST(SoftFloat, AddCases) {
  const BinCase cases[] = {
      {"1 + 2^-53 ties to even", B(1.0), B(0x1p-53), B(1.0)},
      {"1 + 3*2^-54 rounds up", B(1.0), B(3 * 0x1p-54), 0x3ff0000000000001ull},
      {"x + -x is +0", B(1.5), B(-1.5), 0},
      {"-0 + -0", B(-0.0), B(-0.0), B(-0.0)},
      {"+0 + -0", B(0.0), B(-0.0), 0},
      {"max + ulp overflows", kMaxFinite, B(0x1p971), kInf},
      {"two smallest subnormals", kMinSub, kMinSub, 2},
      {"inf + -inf", kInf, kInf | mcf::kSign64, mcf::kDefaultNaN},
      {"signalling NaN comes back quiet", 0x7ff0000000000123ull, B(1.0), 0x7ff8000000000123ull},
      {"second NaN quiet with sign", B(1.0), 0xfff0000000000042ull, 0xfff8000000000042ull},
      {"first NaN wins", 0x7ff8000000000001ull, 0x7ff8000000000002ull, 0x7ff8000000000001ull},
      {"x + 0 keeps -x", B(-2.0), 0, B(-2.0)},
      {"0 + x", 0, B(-2.0), B(-2.0)},
      {"inf + finite", kInf, B(-1e308), kInf},
      {"subnormal result", 0x0010000000000000ull, 0x8000000000000001ull, 0x000fffffffffffffull},
  };
  for (const auto& c : cases) EXPECT_EQ(mcf::add(c.a, c.b), c.want) << c.what;
}

TEST(SoftFloat, SqrtAndFmodCases) {
  EXPECT_EQ(mcf::sqrt(B(2.25)), B(1.5));
  EXPECT_EQ(mcf::sqrt(B(2.0)), B(1.4142135623730951));
  // The root of 2^-1074 is exactly 2^-537, a normal number, so a subnormal input must be
  // normalised first.
  EXPECT_EQ(mcf::sqrt(kMinSub), B(0x1p-537));
  // Negative zero is its own root; other negative inputs give the default NaN.
  EXPECT_EQ(mcf::sqrt(B(-0.0)), B(-0.0));
  EXPECT_EQ(mcf::sqrt(B(-1.0)), mcf::kDefaultNaN);
  EXPECT_EQ(mcf::sqrt(kInf | mcf::kSign64), mcf::kDefaultNaN);
  EXPECT_EQ(mcf::sqrt(kInf), kInf);
  EXPECT_EQ(mcf::sqrt(0xfff0000000000005ull), 0xfff8000000000005ull);

  // The result takes the sign of the first operand, even when it is zero: -4 mod 2 is -0. Two NaNs
  // are settled differently from add: the larger payload wins whatever the order, and equal
  // payloads are ANDed, which clears the sign unless both have it.
  const BinCase fm[] = {
      {"5.5 mod 2", B(5.5), B(2.0), B(1.5)},
      {"-5.5 mod 2", B(-5.5), B(2.0), B(-1.5)},
      {"4 mod 2", B(4.0), B(2.0), 0},
      {"-4 mod 2", B(-4.0), B(2.0), B(-0.0)},
      {"1 mod inf", B(1.0), kInf, B(1.0)},
      {"1 mod 0", B(1.0), 0, mcf::kDefaultNaN},
      {"inf mod 1", kInf, B(1.0), mcf::kDefaultNaN},
      {"2^1023 mod smallest subnormal", B(0x1p1023), kMinSub, 0},
      {"small mod big", B(1.0), B(3.0), B(1.0)},
      {"NaN a quieted", 0x7ff0000000000001ull, B(1.0), 0x7ff8000000000001ull},
      {"NaN b quieted", B(1.0), 0xfff0000000000001ull, 0xfff8000000000001ull},
      {"two NaNs: larger payload", 0x7ff0000000000001ull, 0xfff0000000000002ull, 0xfff8000000000002ull},
      {"two NaNs: equal payloads ANDed", 0x7ff8000000000003ull, 0xfff0000000000003ull, 0x7ff8000000000003ull},
  };
  for (const auto& c : fm) EXPECT_EQ(mcf::fmod(c.a, c.b), c.want) << c.what;
}

TEST(SoftFloat, PackAndGapCases) {
  // The arguments are sign bit, exponent, integer significand and a flag for nonzero bits already
  // dropped below it. (2^64 - 1) * 2^960 rounds up to 2^1024, which overflows.
  EXPECT_EQ(mcf::pack64(0, 960, ~0ull, false), kInf);
  // 2^63 * 2^-1138 = 2^-1075 is half the smallest subnormal. The tie goes to the even value 0, but
  // with the flag set the number lies above the half and rounds up.
  EXPECT_EQ(mcf::pack64(0, -1138, 1ull << 63, false), 0u);
  EXPECT_EQ(mcf::pack64(0, -1138, 1ull << 63, true), kMinSub);
  EXPECT_EQ(mcf::pack64(mcf::kSign64, 0, 3, false), B(-3.0));
  EXPECT_EQ(mcf::pack128(0, -64, static_cast<mcf::u128>(1) << 64, false), B(1.0));
  // 2^24 + 1 lies midway between two floats, so the flag alone decides between 16777216 and
  // 16777218.
  EXPECT_EQ(mcf::pack32(0, 0, 16777217, false), B32(16777216.0f));
  EXPECT_EQ(mcf::pack32(0, 0, 16777217, true), B32(16777218.0f));
  EXPECT_EQ(mcf::pack32(0, 200, 1, false), mcf::kInf32);
  EXPECT_EQ(mcf::pack128_32(mcf::kSign32, -64, static_cast<mcf::u128>(3) << 63, false), B32(-1.5f));

  // The gap is the distance from a float to the next one towards +infinity, given as a double.
  // Above 1 the spacing is 2^-23; from -1 the step goes towards zero, where floats lie twice as
  // close.
  EXPECT_EQ(mcf::f32_gap_up(B32(1.0f)), B(0x1p-23));
  EXPECT_EQ(mcf::f32_gap_up(B32(-1.0f)), B(0x1p-24));
  EXPECT_EQ(mcf::f32_gap_up(0), B(0x1p-149));
  EXPECT_EQ(mcf::f32_gap_up(0x7f7fffffu), kInf);
  // The next float above -infinity is the lowest finite one, so the gap is +infinity. From
  // +infinity there is no step, and infinity minus infinity gives NaN.
  EXPECT_EQ(mcf::f32_gap_up(0xff800000u), kInf);
  EXPECT_EQ(mcf::f32_gap_up(0x7f800000u), mcf::kDefaultNaN);
  // Widening moves the float's payload up by 29 bits, so 1 becomes 0x20000000, and the NaN is made
  // quiet.
  EXPECT_EQ(mcf::f32_gap_up(0x7f800001u), 0x7ff8000020000000ull);
  EXPECT_EQ(mcf::f32_gap_up(0x80000001u), B(0x1p-149));
}

// The machine's own SSE2 results, for every operand pair whose result is not a NaN (the NaN
// choices are fixed by the cases above, and the hardware picks by operand order).
TEST(SoftFloat, AgreesWithHardware) {
  // The fixed seed makes a failing operand pair appear again on the next run.
  mctest::FloatOperands ops(20261216);
  for (int i = 0; i < 20000; ++i) {
    const uint64_t a = ops.next64(), b = ops.next64();
    const double da = std::bit_cast<double>(a), db = std::bit_cast<double>(b);
    const uint64_t sum = B(da + db);
    if (!mctest::is_nan_bits(sum)) {
      ASSERT_EQ(mcf::add(a, b), sum) << std::hex << a << " " << b;
    }
    const uint64_t root = B(std::sqrt(da));
    if (!mctest::is_nan_bits(root)) {
      ASSERT_EQ(mcf::sqrt(a), root) << std::hex << a;
    }
    const uint64_t rem = B(std::fmod(da, db));
    if (!mctest::is_nan_bits(rem)) {
      ASSERT_EQ(mcf::fmod(a, b), rem) << std::hex << a << " " << b;
    }
  }
  for (int i = 0; i < 20000; ++i) {
    const uint32_t x = ops.next32();
    const float f = std::bit_cast<float>(x);
    if (!mctest::is_nan_bits(B(static_cast<double>(f)))) {
      ASSERT_EQ(mcf::widen32(x), B(static_cast<double>(f))) << std::hex << x;
      // The step is taken in float and the subtraction in double, because the neighbours must be
      // those of the float format.
      const double gap = static_cast<double>(std::nextafter(f, INFINITY)) - static_cast<double>(f);
      if (!mctest::is_nan_bits(B(gap))) {
        ASSERT_EQ(mcf::f32_gap_up(x), B(gap)) << std::hex << x;
      }
    }
    const uint64_t d = ops.next64();
    // No NaN filter applies here: narrowing has a single operand, so its NaN results must match
    // the machine too.
    ASSERT_EQ(mcf::narrow64(d), B32(static_cast<float>(std::bit_cast<double>(d)))) << std::hex << d;
  }
}

}  // namespace
