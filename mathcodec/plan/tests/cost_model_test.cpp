// The cost model's worked values: each pins a term of the estimate (header, table, alphabet,
// bucket raw bits) and the order in which it is summed.
#include <cmath>

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "mathcodec/plan/cost_model.h"
#include "mathcodec/engine/dmath.h"

using namespace mc;

namespace {

double cost(const std::vector<long long>& v, bool bytes = false) { return m2::scost(v.data(), v.size(), bytes); }

std::vector<long long> repeat(long long v, size_t n) { return std::vector<long long>(n, v); }

TEST(StreamCost, WorkedValues) {
  std::vector<long long> alternate, ramp, mostly_zero(99, 0);
  for (int i = 0; i < 100; ++i) alternate.push_back(i % 2);
  for (int i = 0; i < 100; ++i) ramp.push_back(i);
  mostly_zero.push_back(1);
  struct Case {
    const char* name;
    std::vector<long long> values;
    bool bytes;
    double want;
  } cases[] = {
      {"empty", {}, false, 1.0},
      {"equal values", repeat(-77, 40), false, 10.0},
      {"three 100s as bytes", repeat(100, 3), true, 18.0},
      {"one 100 as bytes", {100}, true, 17.0},
      {"five -8s as bytes", repeat(-8, 5), true, 10.0},
      {"alternating", alternate, false, 143.0},
      {"alternating as bytes", alternate, true, 144.0},
      {"ramp", ramp, false, 921.7245892728951},
      {"mostly zero", mostly_zero, false, 46.42235179331382},
      {"mostly zero as bytes", mostly_zero, true, 47.42235179331382},
      {"wide span", {1LL << 40, 3}, false, 96.0},
  };
  for (const Case& c : cases) EXPECT_EQ(cost(c.values, c.bytes), c.want) << c.name;
}

// A wide span goes through the counter and must give what the direct table gives for the same
// histogram: the same values shifted so that the span fits the table.
TEST(StreamCost, CounterPathMatchesTable) {
  std::vector<long long> narrow, wide;
  for (int i = 0; i < 3000; ++i) {
    const long long v = (i * 7919) % 613;
    narrow.push_back(v);
    wide.push_back(v == 612 ? (1LL << 50) : v);
  }
  const double a = cost(narrow), b = cost(wide);
  // Only the alphabet term differs (a span of 2^50 prices a bitmap at K indices of 51 bits).
  EXPECT_GT(b, a);
  m2::Counter& c = m2::counter();
  c.reset(wide.size());
  for (long long v : wide) c.add(v);
  EXPECT_EQ(c.used.size(), 613u);
  EXPECT_EQ(m2::distinct_count(mcvec<long long>(wide)), 613u);
  EXPECT_EQ(cost(narrow), a);  // the direct table was left clean
}

TEST(StreamCost, BitsTail) {
  EXPECT_EQ(m2::bits_tail(mcvec<uint32_t>{5}, 0, true), 17.0);
  EXPECT_EQ(m2::bits_tail(mcvec<uint32_t>{}, 0, false), 9.0);
  // Zero counts stand for no symbol; a count above the dense table's reach takes the direct
  // logarithm; every price stays finite.
  EXPECT_EQ(m2::bits_tail(mcvec<uint32_t>{0, 5, 0}, 0, true), 17.0);
  EXPECT_EQ(m2::bits_tail(mcvec<uint32_t>{3, 0, 5}, 9, false), m2::bits_tail(mcvec<uint32_t>{3, 5}, 9, false));
  const double wide = m2::bits_tail(mcvec<uint32_t>{100000, 1, 1}, 2, false);
  EXPECT_TRUE(std::isfinite(wide));
  EXPECT_GT(wide, 0.0);
}

TEST(StreamCost, CounterGrowsAndWraps) {
  m2::Counter c;
  c.reset(8);
  EXPECT_EQ(c.capacity, 16u);
  c.reset(100);
  EXPECT_EQ(c.capacity, 256u);
  c.reset(3);
  EXPECT_EQ(c.capacity, 256u);
  c.add(5);
  c.add(5);
  c.add(-5);
  ASSERT_EQ(c.used.size(), 2u);
  EXPECT_EQ(c.counts[c.used[0]], 2u);
  c.epoch = 0xFFFFFFFFu;  // the next reset wraps the epoch and clears the stamps
  c.reset(3);
  EXPECT_EQ(c.epoch, 1u);
  for (uint32_t s : c.stamps) EXPECT_EQ(s, 0u);
  c.add(5);
  EXPECT_EQ(c.counts[c.used[0]], 1u);
}

TEST(StreamCost, FixedPointEntropy) {
  EXPECT_EQ(tv::lgq_calc(0), 0u);
  EXPECT_EQ(tv::lgq_calc(2), 65536u);
  EXPECT_EQ(tv::lgq_calc(3), 103872u);
  EXPECT_EQ(tv::lgq_calc(10), 217705u);
  EXPECT_EQ(tv::lgq_calc(1ull << 63), 4128768u);
  EXPECT_EQ(m2::dtx::nlogn_q(4), 4u * 131072u);
  EXPECT_EQ(m2::dtx::h0_bits(mcvec<long long>{0, 1, 1, 2}, 2), 6.0);
  EXPECT_EQ(m2::dtx::h0_bits(mcvec<long long>{7, 7, 7}, 7), 0.0);
  EXPECT_EQ(m2::dtx::h0_bits(mcvec<long long>{}, 0), 0.0);
  mcvec<long long> halves(16, 0);
  for (int i = 8; i < 16; ++i) halves[i] = 1;
  EXPECT_EQ(m2::dtx::h0_bits(halves, 1), 16.0);
  EXPECT_THROW(m2::dtx::h0_bits(mcvec<long long>{3}, 2), std::runtime_error);
  EXPECT_THROW(m2::dtx::h0_bits(mcvec<long long>{-1}, 2), std::runtime_error);
}

}  // namespace
