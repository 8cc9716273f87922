/*
 * Tests the distinct-value table of an integer column through both of its builds, the offset table
 * for narrow ranges and the hash table for wide ones. The local build() takes the range from the
 * data and thereby settles which one runs; `direct` tells which it was. A Dict is filled first and
 * asked for indices afterwards.
 */
#include <algorithm>
#include <map>

#include <gtest/gtest.h>

#include "tests/support/mathcodec/test_util.h"
#include "mathcodec/engine/value_dict.h"

using namespace mc;

namespace {

// An empty column gets the range 0 to 0, which takes the direct path and finds no values.
bool build(Dict& d, const std::vector<long long>& v, uint64_t limit) {
  d.limit = limit;
  long long mn = v.empty() ? 0 : *std::min_element(v.begin(), v.end());
  long long mx = v.empty() ? 0 : *std::max_element(v.begin(), v.end());
  return d.build(v.data(), v.size(), mn, mx);
}

TEST(ValueDict, SmallColumns) {
  Dict empty;
  EXPECT_TRUE(build(empty, {}, 10));
  EXPECT_TRUE(empty.values.empty());

  Dict d;
  std::vector<long long> v = {5, -3, 5, 7};
  ASSERT_TRUE(build(d, v, 65536));
  EXPECT_EQ(d.direct, 1);
  EXPECT_EQ(std::vector<long long>(d.values), (std::vector<long long>{-3, 5, 7}));
  EXPECT_EQ(std::vector<unsigned long long>(d.counts), (std::vector<unsigned long long>{1, 2, 1}));
  std::vector<unsigned> idx;
  for (long long x : v) idx.push_back(d.index_of(x));
  EXPECT_EQ(idx, (std::vector<unsigned>{1, 0, 1, 2}));

  Dict one;
  ASSERT_TRUE(build(one, std::vector<long long>(100, 42), 1));
  EXPECT_EQ(one.values.size(), 1u);
  EXPECT_EQ(one.counts[0], 100u);
  EXPECT_EQ(one.index_of(42), 0u);

  Dict wide;
  // The range 2^40 + 1 is too wide for a direct table.
  ASSERT_TRUE(build(wide, {1LL << 40, 0, -1, 1LL << 40}, 10));
  EXPECT_EQ(wide.direct, 0);
  EXPECT_EQ(std::vector<long long>(wide.values), (std::vector<long long>{-1, 0, 1LL << 40}));
  EXPECT_EQ(wide.index_of(1LL << 40), 2u);
  EXPECT_EQ(wide.index_of(-1), 0u);
}

TEST(ValueDict, LimitStopsTheHashBuildAtOnceAndTheDirectBuildAtTheEnd) {
  Dict h;
  // The third distinct value, 2^41, exceeds the limit of 2 and ends the build.
  EXPECT_FALSE(build(h, {0, 1LL << 40, 1LL << 41, 0, 0}, 2));
  Dict d;
  EXPECT_FALSE(build(d, {0, 1, 2, 0}, 2));
  EXPECT_EQ(d.values.size(), 3u);  // counted everything first
  Dict ok;
  // Exactly as many distinct values as the limit is still accepted.
  EXPECT_TRUE(build(ok, {0, 1LL << 40, 0}, 2));
}

TEST(ValueDict, DirectAndHashBuildsAgree) {
  mctest::Rng rng{11};
  for (int iter = 0; iter < 40; ++iter) {
    const uint64_t n = 1 + rng.below(5000);
    const uint64_t spread = 1 + rng.below(3000);
    std::vector<long long> v(n);
    // The range stays below 3000, under the 4096 that is enough for the direct path at any length.
    for (auto& x : v) x = static_cast<long long>(rng.below(spread)) - 1000;
    Dict direct;
    ASSERT_TRUE(build(direct, v, 1 << 20));
    ASSERT_EQ(direct.direct, 1);
    // The same column shifted by a huge outlier range goes through the hash table; dropping
    // the outlier again must give the same values, counts and indices.
    std::vector<long long> w = v;
    // As the largest value it sorts last, so the indices of all others stay the same.
    w.push_back(1LL << 50);
    Dict hashed;
    ASSERT_TRUE(build(hashed, w, 1 << 20));
    ASSERT_EQ(hashed.direct, 0);
    ASSERT_EQ(hashed.values.size(), direct.values.size() + 1);
    std::map<long long, unsigned long long> expect;
    for (long long x : v) ++expect[x];
    size_t k = 0;
    for (auto [val, cnt] : expect) {
      ASSERT_EQ(direct.values[k], val);
      ASSERT_EQ(direct.counts[k], cnt);
      ASSERT_EQ(hashed.values[k], val);
      ASSERT_EQ(hashed.counts[k], cnt);
      ++k;
    }
    for (long long x : v) ASSERT_EQ(direct.index_of(x), hashed.index_of(x));
  }
}

TEST(ValueDict, ValueOutsideTheGivenRangeIsAnError) {
  Dict d;
  d.limit = 100;
  std::vector<long long> v = {1, 2, 30};
  // The range 1 to 20 gives a table of 20 entries, and 30 would be at offset 29.
  EXPECT_EQ(mctest::message_of([&] { d.build(v.data(), v.size(), 1, 20); }), "index out of range");
}

}  // namespace
