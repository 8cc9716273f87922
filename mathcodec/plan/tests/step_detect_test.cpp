// Lattice detection: its worked values, the divisor and refinement helpers, and columns that
// must give nothing (too few values, no structure, NaNs and infinities).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "mathcodec/plan/step_detect.h"

using namespace mc;

namespace {

// Each value is computed from `k` directly rather than by repeated addition, so rounding errors do
// not build up along the column.
mcvec<double> lattice(size_t n, double base, double step) {
  mcvec<double> v;
  for (size_t k = 0; k < n; ++k) v.push_back(base + step * static_cast<double>(k));
  return v;
}

TEST(StepDetect, ApproxGcdWorkedValues) {
  EXPECT_EQ(m2::approx_gcd(6, 4, 0.5), 2);
  EXPECT_EQ(m2::approx_gcd(4, 6, 0.5), 2);
  // 0.10000000000000009 is what 1.0 - 3 * 0.3 leaves when the product is rounded first. An exact
  // remainder, as from `std::fmod`, would be 0.10000000000000003, so this line also pins the order
  // of the arithmetic.
  EXPECT_EQ(m2::approx_gcd(1.0, 0.3, 0.01), 0.10000000000000009);
  EXPECT_EQ(m2::approx_gcd(7.5, 0.25, 0.5), 7.5);  // the smaller within the tolerance
}

// The offset is the base reduced by whole steps: 7 becomes 2 for step 5, and 1700000000 becomes 20
// for step 60. That last case needs the wider tolerance because its values lie about 28 million
// steps from 0, which multiplies any error in the step.
TEST(StepDetect, FindsLattices) {
  struct Case {
    const char* name;
    mcvec<double> values;
    bool integers;
    double step, step_tol, offset, offset_tol;
  } cases[] = {
      {"7 + 5k", lattice(400, 7, 5), true, 5.0, 1e-12, 2.0, 1e-9},
      {"5k", lattice(400, 0, 5), true, 5.0, 1e-12, 0.0, 0.0},
      {"0.05k + 0.01", lattice(400, 0.01, 0.05), false, 0.05, 1e-12, 0.01, 1e-9},
      {"1700000000 + 60k", lattice(500, 1700000000, 60), true, 60.0, 1e-12, 20.0, 1e-3},
  };
  for (const Case& c : cases) {
    const m2::Detection d = m2::detect(c.values, c.integers, false);
    ASSERT_TRUE(d.found) << c.name;
    EXPECT_NEAR(d.step, c.step, c.step_tol) << c.name;
    EXPECT_NEAR(d.offset, c.offset, c.offset_tol) << c.name;
    if (c.offset == 0) {
      EXPECT_EQ(d.offset, 0.0) << c.name;
    }
    EXPECT_NEAR(d.score, 1.0, 1e-9) << c.name;
  }
}

TEST(StepDetect, FindsNothing) {
  mcvec<double> mostly_constant(300, 42.0);
  // The ten exceptions run from 47 to 92 in fives, so all 300 values fit 2 + 5k. Fitting a lattice
  // is not enough when nearly every value is the same.
  for (size_t i = 0; i < 10; ++i) mostly_constant[i * 30] = 42.0 + 5.0 * static_cast<double>(i + 1);
  mcvec<double> nonfinite;
  for (size_t i = 0; i < 400; ++i)
    nonfinite.push_back(i % 3 == 0   ? std::numeric_limits<double>::quiet_NaN()
                        : i % 3 == 1 ? std::numeric_limits<double>::infinity()
                                     : -std::numeric_limits<double>::infinity());
  mcvec<double> noise;
  uint64_t s = 12345;
  for (size_t i = 0; i < 400; ++i) {
    s = s * 6364136223846793005ull + 1442695040888963407ull;
    // The top 53 bits convert to a double exactly, giving a uniform value in [0, 1) before
    // scaling.
    noise.push_back(static_cast<double>(s >> 11) * 0x1p-53 * 1000.0 + 0.123);
  }
  struct Case {
    const char* name;
    mcvec<double> values;
    bool integers;
  } cases[] = {
      {"31 values", lattice(31, 7, 5), true},
      {"all zero", mcvec<double>(400, 0.0), false},
      {"consecutive integers", lattice(400, 3, 1), true},
      {"constant but a few", mostly_constant, true},
      {"NaN and infinities", nonfinite, false},
      {"NaN and infinities as integers", nonfinite, true},
      {"uniform noise", noise, false},
  };
  // The 31 values lie on the same lattice that is found with 400, so only their number rules them
  // out.
  for (const Case& c : cases) {
    const m2::Detection d = m2::detect(c.values, c.integers, false);
    EXPECT_FALSE(d.found) << c.name;
    EXPECT_EQ(d.step, 0.0) << c.name;
  }
}

// Whole multiples of the step share one phase and give 1. A hundred phases spread evenly round one
// period cancel out to 0.
TEST(StepDetect, PhaseCoherence) {
  const mcvec<double> multiples = lattice(100, 0, 0.25);
  EXPECT_NEAR(m2::phase_c(multiples.data(), multiples.size(), 0.25), 1.0, 1e-12);
  const mcvec<double> spread = lattice(100, 0, 0.01);  // one period of 1.0, evenly
  EXPECT_NEAR(m2::phase_c(spread.data(), spread.size(), 1.0), 0.0, 1e-9);
}

TEST(StepDetect, RefineProgFitsTheLattice) {
  mcvec<double> v;
  for (size_t k = 0; k < 300; ++k) v.push_back(3.2 + 0.5 * static_cast<double>(k) + (static_cast<double>(k % 7) - 3) * 1e-4);
  // The starting step is 0.0004 too large. At the last value, about 305 steps from 0, that adds up
  // to 0.12, still under half a step, so no value slips to a neighbouring index. The offset starts
  // far off at 99, so a pass shows that the call sets it: 3.2 - 6 * 0.5 = 0.2.
  double step = 0.5004, offset = 99;
  m2::refine_prog(v.data(), v.size(), step, offset);
  EXPECT_NEAR(step, 0.5, 1e-5);
  EXPECT_NEAR(offset, 0.2, 1e-3);  // k counts whole steps from 0
  // Fewer than 8 values on the lattice leave the step alone.
  double lone = 0.5;
  m2::refine_prog(v.data(), 5, lone, offset);
  EXPECT_EQ(lone, 0.5);
}

// A single gap is offered whole and then divided by 2, 3 and 4.
TEST(StepDetect, GenCandidatesOfOneGap) {
  mcvec<double> out;
  m2::gen_candidates(mcvec<double>(std::vector<double>{6.0}), 0.5, 10, 20, out);
  EXPECT_EQ(out, (mcvec<double>(std::vector<double>{6.0, 3.0, 2.0, 1.5})));
  mcvec<double> pair;
  m2::gen_candidates(mcvec<double>(std::vector<double>{6.0, 4.0}), 0.5, 10, 0, pair);
  ASSERT_GE(pair.size(), 1u);
  EXPECT_EQ(pair[0], 2.0);  // the common divisor at the first tolerance
}

// NaN compares false with everything, which breaks the ordering `std::sort` requires, so the
// helper has to place NaNs itself. Their sign does not matter: -nan goes to the end as well.
TEST(StepDetect, SortPutsNanLast) {
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  double v[] = {nan, 1.0, -inf, inf, -nan, 0.5, nan};
  m2::sort_doubles(v, v + 7);
  EXPECT_EQ(v[0], -inf);
  EXPECT_EQ(v[1], 0.5);
  EXPECT_EQ(v[2], 1.0);
  EXPECT_EQ(v[3], inf);
  for (int i = 4; i < 7; ++i) EXPECT_TRUE(std::isnan(v[i]));
}

}  // namespace
