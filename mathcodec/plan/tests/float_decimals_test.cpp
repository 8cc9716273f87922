// Decimal digits of float columns: the digits prices and measures print with, the binary32
// comparison, the 97 % share over the smallest magnitudes, and NaNs kept out of the way.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>

#include "mathcodec/plan/float_decimals.h"

using mc::mcvec;

namespace {

mcvec<long long> doubles(std::initializer_list<double> v) {
  mcvec<long long> out;
  for (double x : v) out.push_back(std::bit_cast<long long>(x));
  return out;
}

mcvec<long long> floats(std::initializer_list<float> v) {
  mcvec<long long> out;
  for (float x : v) out.push_back(std::bit_cast<int32_t>(x));
  return out;
}

// n values k / denominator for k = 1, 2, ... as doubles.
mcvec<long long> fractions(size_t n, double denominator) {
  mcvec<long long> out;
  for (size_t k = 1; k <= n; ++k) out.push_back(std::bit_cast<long long>(static_cast<double>(k) / denominator));
  return out;
}

TEST(FitDecimals, DigitsOfPrintedColumns) {
  struct Case {
    const char* name;
    mcvec<long long> column;
    int width;
    std::optional<int> digits;
  } cases[] = {
      {"tenths", doubles({0.1, 0.2, 0.3, 12.5}), 64, 1},
      {"cents", fractions(1000, 100), 64, 2},
      {"whole numbers", doubles({1, 2, 300, 45}), 64, 0},
      {"zeros are skipped", doubles({0, -0.0, 0.25, 0.75}), 64, 2},
      {"only zeros", doubles({0, -0.0}), 64, std::nullopt},
      {"thirds", fractions(500, 3), 64, std::nullopt},
      {"negative millis", doubles({-0.001, -2.125, 7.5}), 64, 3},
      {"binary32 tenths", floats({0.1f, 0.7f, 1.3f}), 32, 1},
      // The same numbers widened are exact only with all their binary digits.
      {"binary32 tenths read as doubles", doubles({0.1f, 0.7f, 1.3f}), 64, std::nullopt},
      {"infinity alone", doubles({std::numeric_limits<double>::infinity()}), 64, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(m2::dtx::fit_decimals(c.column, c.width), c.digits) << c.name;
}

TEST(FitDecimals, NeedsNinetySevenPercentOfTheSmallestMagnitudes) {
  // 400 smallest magnitudes: multiples of the square root of 2 below 1 spoil them; the large
  // thirds after them never count.
  for (int bad : {12, 13}) {
    mcvec<long long> column = fractions(400 - static_cast<size_t>(bad), 1000);
    for (int k = 0; k < bad; ++k) column.push_back(std::bit_cast<long long>((k + 1) * std::sqrt(2.0) / 1000));
    for (int k = 0; k < 1000; ++k) column.push_back(std::bit_cast<long long>(1000 + k / 3.0));
    EXPECT_EQ(m2::dtx::fit_decimals(column, 64), bad == 12 ? std::optional<int>(3) : std::nullopt) << bad;
  }
}

TEST(FitDecimals, NaNsSortAfterEveryNumber) {
  // 500 NaNs ahead of 400 quarters: the sample is the quarters, so the digits are 2.
  mcvec<long long> column;
  for (int k = 0; k < 500; ++k) column.push_back(std::bit_cast<long long>(std::numeric_limits<double>::quiet_NaN()));
  const mcvec<long long> q = fractions(400, 4);
  column.insert(column.end(), q.begin(), q.end());
  EXPECT_EQ(m2::dtx::fit_decimals(column, 64), 2);
  mcvec<long long> narrow;
  for (int k = 0; k < 500; ++k) narrow.push_back(std::bit_cast<int32_t>(std::numeric_limits<float>::quiet_NaN()));
  for (int k = 1; k <= 400; ++k) narrow.push_back(std::bit_cast<int32_t>(static_cast<float>(k) / 8));
  EXPECT_EQ(m2::dtx::fit_decimals(narrow, 32), 3);
}

}  // namespace
