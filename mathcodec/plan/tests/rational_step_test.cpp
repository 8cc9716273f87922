// Rational step search: the worked column 5k with its tie between shifts, and the columns that
// must give nothing.
#include <gtest/gtest.h>

#include <functional>

#include "mathcodec/plan/rational_step.h"

using namespace mc;

namespace {

mcvec<long long> column(size_t n, const std::function<long long(long long)>& value) {
  mcvec<long long> c;
  for (size_t k = 0; k < n; ++k) c.push_back(value(static_cast<long long>(k)));
  return c;
}

struct Case {
  const char* name;
  mcvec<long long> values;
  uint64_t cap;
  bool found;
  int64_t p, q;
};

TEST(RationalStep, Cases) {
  const long long big = (((1ll << 51) / 5) + 1) * 5;  // a multiple of 5 beyond 2^51
  mcvec<long long> beyond = column(400, [](long long k) { return 5 * k; });
  beyond.back() = big;
  const Case cases[] = {
      // Shift -1 passes first at q = 794 (two misses allowed among 400 values); shift 0 passes
      // at q = 2 with p = 10, which is not in lowest terms; shift 1 passes later at 795.
      {"5k", column(400, [](long long k) { return 5 * k; }), 200000, true, 3969, 794},
      {"seven distinct values", column(1000, [](long long k) { return 5 * (k % 7); }), 200000, false, 0, 0},
      {"a value beyond 2^51", beyond, 200000, false, 0, 0},
      {"cap 0", column(400, [](long long k) { return 5 * k; }), 0, false, 0, 0},
      {"consecutive integers", column(400, [](long long k) { return k; }), 200000, false, 0, 0},
      {"empty", {}, 200000, false, 0, 0},
  };
  for (const Case& c : cases) {
    m2::g_rat_cap = c.cap;
    int64_t p = -1, q = -1;
    EXPECT_EQ(m2::rat_candidate(c.values, p, q), c.found) << c.name;
    EXPECT_FALSE(m2::g_int_tolerant) << c.name;
    if (c.found) {
      EXPECT_EQ(p, c.p) << c.name;
      EXPECT_EQ(q, c.q) << c.name;
    } else {
      EXPECT_EQ(p, -1) << c.name << ": untouched on failure";
      EXPECT_EQ(q, -1) << c.name;
    }
  }
  mc::ResetState();
}

}  // namespace
