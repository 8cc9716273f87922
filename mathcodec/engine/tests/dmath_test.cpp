// The deterministic functions at the values that pin their operation order: each result is
// exact to the bit, including where it differs from the correctly rounded one.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>

#include "mathcodec/engine/dmath.h"

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The call is stored unevaluated so that it runs inside the loop, next to its own check. A NaN in
// want stands for any NaN result, not for one bit pattern.
struct Case {
  const char* name;
  std::function<double()> call;
  double want;
};

// A new row needs the value the function really returns, not the correctly rounded one: exp2(0.5)
// is pinned at 1.4142135623730954, while the double nearest to the square root of 2 is
// 1.4142135623730951.
TEST(Dmath, EdgeValues) {
  const Case cases[] = {
      {"log2(8)", [] { return dmath::log2(8.0); }, 3.0},
      {"log2(3)", [] { return dmath::log2(3.0); }, 1.5849625007211563},
      {"log2(2^-1074)", [] { return dmath::log2(std::ldexp(1.0, -1074)); }, -1074.0},
      {"log2(0)", [] { return dmath::log2(0.0); }, -kInf},
      {"log2(inf)", [] { return dmath::log2(kInf); }, kInf},
      {"log2(-1)", [] { return dmath::log2(-1.0); }, kNaN},
      {"ln(2)", [] { return dmath::ln(2.0); }, 0.6931471805599453},
      {"ln(0)", [] { return dmath::ln(0.0); }, -kInf},
      {"ln(NaN)", [] { return dmath::ln(kNaN); }, kNaN},
      {"exp2(0.5)", [] { return dmath::exp2(0.5); }, 1.4142135623730954},
      {"exp2(1024)", [] { return dmath::exp2(1024.0); }, kInf},
      {"exp2(-1075)", [] { return dmath::exp2(-1075.0); }, 0.0},
      {"exp2(-1074)", [] { return dmath::exp2(-1074.0); }, std::ldexp(1.0, -1074)},
      {"exp2(-3)", [] { return dmath::exp2(-3.0); }, 0.125},
      {"exp2(NaN)", [] { return dmath::exp2(kNaN); }, kNaN},
      {"pow(2, 10)", [] { return dmath::pow(2.0, 10.0); }, 1024.0},
      {"pow(0, -1)", [] { return dmath::pow(0.0, -1.0); }, kInf},
      {"pow(0, 2)", [] { return dmath::pow(0.0, 2.0); }, 0.0},
      {"pow(-2, 2)", [] { return dmath::pow(-2.0, 2.0); }, kNaN},
      {"pow(NaN, 0)", [] { return dmath::pow(kNaN, 0.0); }, 1.0},
      {"pow(2, NaN)", [] { return dmath::pow(2.0, kNaN); }, kNaN},
      {"cos(1)", [] { return dmath::cos(1.0); }, 0.5403023058681397},
      {"sin(1)", [] { return dmath::sin(1.0); }, 0.8414709848078965},
      {"cos(NaN)", [] { return dmath::cos(kNaN); }, 1.0},
      {"sin(NaN)", [] { return dmath::sin(kNaN); }, 0.0},
      {"cos(1e17)", [] { return dmath::cos(1e17); }, 1.0},
      {"sin(1e17)", [] { return dmath::sin(1e17); }, 0.0},
      {"atan(1)", [] { return dmath::atan(1.0); }, 0.7853981633974483},
      {"atan(NaN)", [] { return dmath::atan(kNaN); }, kNaN},
      {"atan2(1, -1)", [] { return dmath::atan2(1.0, -1.0); }, 2.356194490192345},
      {"atan2(0, 0)", [] { return dmath::atan2(0.0, 0.0); }, 0.0},
      {"atan2(-1, 0)", [] { return dmath::atan2(-1.0, 0.0); }, -1.5707963267948966},
      {"atan2(1, 0)", [] { return dmath::atan2(1.0, 0.0); }, 1.5707963267948966},
      {"atan2(NaN, 1)", [] { return dmath::atan2(kNaN, 1.0); }, kNaN},
  };
  for (const Case& c : cases) {
    const double got = c.call();
    // NaN compares unequal to itself, so it gets its own branch, which accepts whatever sign and
    // payload come back. The other branch compares bits because == treats 0.0 and -0.0 as equal
    // and would miss a wrong sign of zero.
    if (std::isnan(c.want))
      EXPECT_TRUE(std::isnan(got)) << c.name << " gave " << got;
    else
      EXPECT_EQ(std::bit_cast<uint64_t>(got), std::bit_cast<uint64_t>(c.want))
          << c.name << " gave " << got << ", want " << c.want;
  }
}

// Away from the edges the series agree with the library to a few units in the last place.
TEST(Dmath, CloseToTheLibrary) {
  // Rounding builds up in x over the steps, but both sides receive the same x, so it doesn't
  // affect the comparison.
  for (double x = -20.0; x <= 20.0; x += 0.37) {
    EXPECT_NEAR(dmath::cos(x), std::cos(x), 1e-14) << x;
    EXPECT_NEAR(dmath::sin(x), std::sin(x), 1e-14) << x;
    EXPECT_NEAR(dmath::atan(x), std::atan(x), 1e-15) << x;
    // The results run from about 2^-20 to 2^20, so the ratio is bounded; one absolute bound could
    // not suit both ends.
    EXPECT_NEAR(dmath::exp2(x) / std::exp2(x), 1.0, 1e-14) << x;
    // The second argument falls from 21.5 to about -18.5 and changes sign at x = 1.5, which takes
    // the point through the fourth, first and second quadrants.
    EXPECT_NEAR(dmath::atan2(x, 1.5 - x), std::atan2(x, 1.5 - x), 1e-14) << x;
  }
  // Multiplying by 7.3 spreads the points evenly over the exponents, about 700 of them between
  // 1e-300 and 1e300.
  for (double x = 1e-300; x < 1e300; x *= 7.3) {
    // The bound scales with the logarithm; the added 1e-15 keeps it above zero where x is near 1
    // and the logarithm vanishes.
    EXPECT_NEAR(dmath::ln(x), std::log(x), 1e-12 * std::fabs(std::log(x)) + 1e-15) << x;
    EXPECT_NEAR(dmath::pow(x, 0.25) / std::pow(x, 0.25), 1.0, 1e-13) << x;
  }
}

}  // namespace
