/*
 * Follows symbol counts to the price of coding them. normalize scales counts to a power-of-two
 * total, quant_freq coarsens the result, table_cost predicts the bits hp_table writes for it, and
 * ent_bits_t prices the symbols themselves. best_bucket_plan combines such costs into a plan for a
 * histogram. The frequencies must keep their exact total through these steps, and a symbol that
 * occurs must never drop to zero.
 */
#include <cmath>
#include <numeric>

#include <gtest/gtest.h>

#include "mathcodec/engine/plan_costs.h"
#include "tests/support/mathcodec/test_util.h"

using namespace mc;

namespace {

using mctest::message_of;
using U = mcvec<unsigned int>;

U norm(std::vector<unsigned long long> c, int log) {
  U out;
  normalize(c.data(), c.size(), log, out);
  return out;
}

TEST(Normalize, WorkedExamples) {
  // Each symbol's share of 4 is 1.33, which rounds down to 1; the unit left over goes to the
  // first.
  EXPECT_EQ(norm({1, 1, 1}, 2), (U{2, 1, 1}));
  EXPECT_EQ(norm({3, 1}, 12), (U{3072, 1024}));
  EXPECT_EQ(norm({0, 5, 0}, 12), (U{0, 4096, 0}));
  // Every present symbol needs at least 1, and 5000 of them don't fit in 4096. Empty and all-zero
  // counts raise the same message.
  EXPECT_EQ(message_of([] { norm(std::vector<unsigned long long>(5000, 1), 12); }),
            "alphabet too large for the table");
  EXPECT_EQ(message_of([] { norm({}, 12); }), "alphabet too large for the table");
  EXPECT_EQ(message_of([] { norm({0, 0}, 12); }), "alphabet too large for the table");
}

TEST(Normalize, ExactTotalsAndPresentSymbolsKept) {
  mctest::Rng rng{5};
  for (int iter = 0; iter < 200; ++iter) {
    const int log = 10 + static_cast<int>(rng.below(7));
    const uint64_t n = 1 + rng.below(iter % 5 ? 80 : 6000);
    std::vector<unsigned long long> c(n);
    uint64_t present = 0;
    for (auto& x : c) {
      x = rng.below(3) ? 0 : 1 + (rng.next() >> rng.below(64)) % 100000;
      present += x != 0;
    }
    // normalize would throw on these inputs, so they are left out.
    if (present == 0 || present > (1ull << log)) continue;
    U f = norm(c, log);
    ASSERT_EQ(std::accumulate(f.begin(), f.end(), 0ull), 1ull << log);
    for (uint64_t i = 0; i < n; ++i) ASSERT_EQ(f[i] != 0, c[i] != 0) << i;
  }
}

TEST(QuantFreq, RoundsAllButTheLargest) {
  U q;
  ASSERT_TRUE(tv::quant_freq(U{3000, 1000, 96}, 2, 12, q));
  // 1000 rounds to 1024 and 96 stays. The largest entry absorbs the change to keep the total: 4096
  // - 1024 - 96 = 2976.
  EXPECT_EQ(q, (U{2976, 1024, 96}));
  U in = {1234, 2000, 862};
  ASSERT_TRUE(tv::quant_freq(in, 15, 12, q));
  EXPECT_EQ(q, in);
  // The others rounded up beyond the total.
  EXPECT_FALSE(tv::quant_freq(U{7, 7, 7, 7, 7, 7, 7, 7, 9}, 0, 6, q));
}

TEST(TableCost, EqualsTheWriterToTheBit) {
  EXPECT_EQ(tv::table_cost(U{4096}, 0), 13.0);
  EXPECT_EQ(tv::table_cost(U{6, 1, 1}, 1), 17.0);
  mctest::Rng rng{9};
  for (int iter = 0; iter < 300; ++iter) {
    const uint64_t n = 1 + rng.below(iter % 7 ? 81 : 4000);
    const unsigned add = iter & 1;
    std::vector<unsigned long long> c(n);
    // With add set every count is at least 1, so zero frequencies reach the table only in the
    // other rounds.
    for (auto& x : c) x = (add || rng.below(3)) ? 1 + rng.below(1 + (rng.next() % 5000)) : 0;
    if (std::accumulate(c.begin(), c.end(), 0ull) == 0) c[0] = 1;
    const int log = n > 4096 ? 16 : 12;
    U f = norm(c, log);
    for (int k : {2, 3, 4, 6, 15}) {
      U q;
      // A refused quantisation leaves no valid table to compare, so this k is passed over.
      if (!tv::quant_freq(f, k, log, q)) continue;
      mcvec<unsigned char> bytes;
      BW w{&bytes};
      tv::hp_table(w, q, add);
      // Bit counts are whole numbers that a double holds exactly, so no tolerance is needed.
      ASSERT_EQ(tv::table_cost(q, add), static_cast<double>(w.bits())) << iter << " k " << k;
    }
  }
}

TEST(EntropyBits, IdealCodeLengths) {
  std::vector<unsigned long long> one = {0, 9, 0};
  // A symbol that owns the whole total costs nothing, however often it occurs.
  EXPECT_EQ(tv::ent_bits_t(one.data(), U{0, 4096, 0}, 12), 0.0);
  std::vector<unsigned long long> c = {3, 1};
  EXPECT_DOUBLE_EQ(tv::ent_bits_t(c.data(), U{2048, 2048}, 12), 4.0);
  // Three symbols of probability 3/4 cost about 0.415 bits each and one of 1/4 costs 2, about
  // 3.245 in all.
  EXPECT_DOUBLE_EQ(tv::ent_bits_t(c.data(), U{3072, 1024}, 12), 3 * (12 - std::log2(3072.0)) + 2.0);
}

TEST(BucketPlan, SingleBucketAndGeneralHistograms) {
  unsigned long long h[81] = {};
  h[17 + 20] = 50;  // 50 values of 21-bit magnitude
  SPlan p;
  double cost = tv::best_bucket_plan(h, 50 * 20, 50, 1 << 20, (1 << 21) - 1, p);
  EXPECT_EQ(p.mode, 3);
  EXPECT_EQ(p.lo, 37);
  EXPECT_EQ(p.hi, 37);
  EXPECT_EQ(p.freqs, U{4096});
  // 13 is the table cost of {4096} pinned above and 1000 is the 50 * 20 raw bits passed in. The
  // single bucket adds no entropy bits.
  EXPECT_EQ(cost, static_cast<double>(3 + tv::num_bits(50) + 14 + 13 + 1000));

  unsigned long long g[81] = {};
  g[0] = 100;
  g[3] = 7;
  g[17] = 1;
  g[30] = 40;
  SPlan q;
  double c2 = tv::best_bucket_plan(g, 13 * 40, 148, -100, 100, q);
  // The range runs from the first to the last bucket in use. Empty ones between them, such as 16,
  // stay in the table with frequency 0.
  EXPECT_EQ(q.lo, 0);
  EXPECT_EQ(q.hi, 30);
  EXPECT_EQ(std::accumulate(q.freqs.begin(), q.freqs.end(), 0u), 4096u);
  EXPECT_EQ(q.freqs[16], 0u);
  // The 520 raw bits are a floor for the cost. The upper bound allows four bits for each of the
  // 148 values and 200 for the rest.
  EXPECT_GT(c2, 13.0 * 40);
  EXPECT_LT(c2, 13.0 * 40 + 148 * 4 + 200);
}

}  // namespace
