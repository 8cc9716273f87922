// Step factors: the median's order with NaNs, the choice of partner, the cuts where a converted
// price's rate changes, and the factor that reproduces the stored bits.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>

#include "mathcodec/plan/float_decimals.h"
#include "mathcodec/plan/step_factors.h"

using mc::mcvec;
using m2::dtx::FloatCol;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Clears the low 20 of the 52 fraction bits. Rates built this way have the same form as the
// factors `step_runs` returns, whose low 20 bits are checked to be zero below.
double cleared(double x) { return std::bit_cast<double>(std::bit_cast<uint64_t>(x) & ~((1ull << 20) - 1)); }

// Prices in cents from a seeded generator, as binary64 patterns.
mcvec<long long> prices(size_t n, uint64_t seed) {
  mcvec<long long> out;
  for (size_t i = 0; i < n; ++i) {
    // The high bits of the generator are used because its low bits repeat with short periods.
    // Prices run from 1.00 to 900.99, so all are positive and none is zero.
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    out.push_back(std::bit_cast<long long>(static_cast<double>(100 + (seed >> 33) % 90000) / 100));
  }
  return out;
}

// b times the rate of each row's run, rounded at the width.
mcvec<long long> converted(const mcvec<long long>& b, const mcvec<std::pair<size_t, double>>& rates, int width,
                         int from = 64) {
  // `from` is the width `b` is read at and `width` the one the products are stored at. `rates`
  // must not be empty and must be sorted by starting row, since `r` only moves forward; the first
  // rate applies from row 0 whatever its own start says.
  mcvec<long long> out;
  size_t r = 0;
  for (size_t i = 0; i < b.size(); ++i) {
    while (r + 1 < rates.size() && rates[r + 1].first <= i) ++r;
    out.push_back(m2::dtx::float_pattern(m2::dtx::float_at(b, i, from) * rates[r].second, width));
  }
  return out;
}

// NaNs count as values above all others instead of being dropped: 1, 2, 3, 4, 5, NaN, NaN has its
// middle at 4. An even count averages the two middle values, and an empty input gives 0.
TEST(StepFactors, MedianOrdersNaNsLast) {
  struct Case {
    const char* name;
    mcvec<double> v;
    double median;
  } cases[] = {
      {"none", {}, 0},
      {"odd", {3, 1, 2}, 2},
      {"even", {4, 1, 3, 2}, 2.5},
      {"a NaN above the middle", {kNaN, 1, 2}, 2},
      {"NaNs first in the input", {kNaN, kNaN, 5, 1, 3, 2, 4}, 4},
      {"infinities are numbers", {kInf, -kInf, 1}, 1},
  };
  for (const Case& c : cases) EXPECT_EQ(m2::dtx::median_of(c.v), c.median) << c.name;
  // Here the middle of 1, NaN, NaN is itself a NaN, which never equals anything, so this case
  // cannot go through the table above.
  EXPECT_TRUE(std::isnan(m2::dtx::median_of({kNaN, kNaN, 1})));
}

TEST(StepFactors, RunsFollowTheRateChanges) {
  const double r1 = cleared(0.9137), r2 = cleared(0.7822), r3 = cleared(1.0411);
  for (int width : {64, 32}) {
    // The partner is read at the width of the scaled column.
    const mcvec<long long> b = converted(prices(700, 7), {{0, 1.0}}, width);
    const mcvec<long long> a = converted(b, {{0, r1}, {300, r2}, {520, r3}}, width, width);
    const FloatCol fa{&a, width, 2}, fb{&b, width, 2};
    // The unrelated column is listed first, so index 1 can only come from comparing the
    // candidates.
    mcvec<long long> noisy = prices(700, 99);
    const auto p = m2::dtx::step_partner(fa, {FloatCol{&noisy, 64, 2}, fb});
    ASSERT_TRUE(p) << width;
    EXPECT_EQ(p->index, 1u) << width;
    const auto runs = m2::dtx::step_runs(fa, fb, *p);
    ASSERT_TRUE(runs) << width;
    EXPECT_EQ(runs->starts, (mcvec<long long>{0, 300, 520})) << width;
    ASSERT_EQ(runs->factors.size(), 3u);
    const double want[] = {r1, r2, r3};
    for (size_t k = 0; k < 3; ++k) {
      const double f = runs->factors[k];
      EXPECT_EQ(std::bit_cast<uint64_t>(f) & 0xFFFFF, 0u);
      // At width 32 every product was rounded to 24 significant bits before the factor was derived
      // from it, so the band is wider than at width 64.
      EXPECT_NEAR(f / want[k], 1, width == 32 ? 0x1p-20 : 0x1p-25) << width << " run " << k;
    }
  }
}

TEST(StepFactors, PartnerChoice) {
  const mcvec<long long> b = prices(400, 3);
  const mcvec<long long> a = converted(b, {{0, 1.5}}, 64);
  mcvec<long long> mostly_negative = b;
  // Apart from these 21 rows the column is `b` itself, with a perfectly steady ratio, so it is
  // turned down for its share of positive rows alone.
  for (size_t i = 0; i < 21; ++i) mostly_negative[i] = std::bit_cast<long long>(-1.0);  // 94.75 % positive
  const mcvec<long long> noisy = prices(400, 11);
  const FloatCol fa{&a, 64, 2};
  struct Case {
    const char* name;
    mcvec<FloatCol> candidates;
    std::optional<size_t> partner;
  } cases[] = {
      {"no candidate", {}, std::nullopt},
      {"too few positive rows", {FloatCol{&mostly_negative, 64, 2}}, std::nullopt},
      {"the steadier ratio", {FloatCol{&noisy, 64, 2}, FloatCol{&b, 64, 2}}, 1},
      {"equal medians keep the first", {FloatCol{&b, 64, 2}, FloatCol{&b, 64, 2}}, 0},
  };
  for (const Case& c : cases) {
    const auto p = m2::dtx::step_partner(fa, c.candidates);
    // Mapping to an optional index lets one comparison cover both the wrong partner and a partner
    // where none is expected.
    EXPECT_EQ(p ? std::optional<size_t>(p->index) : std::nullopt, c.partner) << c.name;
  }
}

// `step_partner` picks the best of what it is given, so a lone unrelated column is still returned.
// It is `step_runs` that refuses the ratio, and a caller has to check both results.
TEST(StepFactors, UnsteadyRatioAndSingleRun) {
  const mcvec<long long> b = prices(300, 5);
  const mcvec<long long> noisy = prices(300, 6);
  const FloatCol fb{&b, 64, 2};
  const FloatCol fn{&noisy, 64, 2};
  const auto p = m2::dtx::step_partner(fn, {fb});
  ASSERT_TRUE(p);
  EXPECT_FALSE(m2::dtx::step_runs(fn, fb, *p));
  const mcvec<long long> a = converted(b, {{0, cleared(2.54)}}, 64);
  const FloatCol fa{&a, 64, 2};
  const auto q = m2::dtx::step_partner(fa, {fb});
  ASSERT_TRUE(q);
  const auto runs = m2::dtx::step_runs(fa, fb, *q);
  ASSERT_TRUE(runs);
  EXPECT_EQ(runs->starts, mcvec<long long>{0});
  EXPECT_EQ(runs->factors.size(), 1u);
}

TEST(StepFactors, NonFiniteValuesStayDefined) {
  // Infinities and NaNs among the values: defined runs, nothing undefined on the way.
  mcvec<long long> b = prices(300, 8);
  mcvec<long long> a = converted(b, {{0, 3.0}}, 64);
  // This touches rows 0, 37, 74 and so on up to 296. Even rows divide infinity by infinity and odd
  // ones NaN by infinity, so the ratio is a NaN at all nine.
  for (size_t i = 0; i < 300; i += 37) {
    a[i] = std::bit_cast<long long>(i % 2 ? kNaN : kInf);
    b[i] = std::bit_cast<long long>(kInf);
  }
  const FloatCol fa{&a, 64, 2}, fb{&b, 64, 2};
  const auto p = m2::dtx::step_partner(fa, {fb});
  ASSERT_TRUE(p);
  const auto runs = m2::dtx::step_runs(fa, fb, *p);
  ASSERT_TRUE(runs);
  // A row whose value is a NaN breaks the ratio and stands alone; every other run has factor 3.
  const mcvec<long long>& st = runs->starts;
  ASSERT_EQ(st.size(), runs->factors.size());
  EXPECT_EQ(st[0], 0);
  for (size_t k = 0; k < st.size(); ++k) {
    // The last run has no following start, so it ends at the row count. The check below then also
    // shows that starts strictly increase and no run is empty.
    const long long end = k + 1 < st.size() ? st[k + 1] : 300;
    EXPECT_LT(st[k], end);
    // Runs of a single row are left out because a row holding a NaN has no meaningful factor to
    // compare with 3.
    if (end - st[k] > 1) {
      EXPECT_NEAR(runs->factors[k], 3.0, 1e-6) << k;
    }
  }
}

}  // namespace
