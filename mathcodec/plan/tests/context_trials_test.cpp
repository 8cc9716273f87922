// Context-key trials: the split a key earns against its margin, the keys passed over, the top
// values and their ties, the screening arithmetic, the survivors that reach the full trial and
// the cache of row groups.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "mathcodec/plan/context_trials.h"

using namespace mc;

namespace {

using Col = mcvec<long long>;
using Stages = mcvec<tv::TStage>;

uint64_t mix(uint64_t& seed) {
  seed = seed * 6364136223846793005ull + 1442695040888963407ull;
  return seed >> 33;
}

tv::Key slot_key(int slot) { return tv::Key{0, 0, slot, 0, 0}; }

std::vector<long long> vals_of(const tv::TStage& s) { return std::vector<long long>(s.vals); }

class ContextTrials : public ::testing::Test {
 protected:
  void TearDown() override { mc::ResetState(); }

  // Reference column `slot`, and its key.
  tv::Key key(int slot, const Col& c) {
    sand.ref(0, slot, c);
    return slot_key(slot);
  }

  m2::dtx::Sand sand;
};

// A key column of two values and a column whose values lie far apart by them.
struct TwoLevels {
  Col key, column;
  explicit TwoLevels(size_t n, uint64_t seed = 5) {
    for (size_t i = 0; i < n; ++i) {
      const bool hi = mix(seed) % 2;
      key.push_back(hi ? 9 : 5);
      column.push_back(hi ? 100000 + static_cast<long long>(mix(seed) % 4) : static_cast<long long>(mix(seed) % 4));
    }
  }
};

Col noise(size_t n, uint64_t seed, uint64_t range, long long scale = 1) {
  Col c;
  for (size_t i = 0; i < n; ++i) c.push_back(static_cast<long long>(mix(seed) % range) * scale);
  return c;
}

TEST_F(ContextTrials, SplitsByTheKeyThatPays) {
  const TwoLevels t(2000);
  const tv::Key unrelated = key(0, noise(2000, 9, 3));
  const tv::Key levels = key(1, t.key);
  const Stages got = m2::dtx::try_ctx(sand, {}, t.column, {unrelated, levels});
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].tag, 7);
  ASSERT_EQ(got[0].keys.size(), 1u);
  EXPECT_EQ(got[0].keys[0].w2, 1);
  EXPECT_EQ(vals_of(got[0]), (std::vector<long long>{5, 9}));
  // Kept after a chain, which is copied first.
  tv::TStage dec;
  dec.tag = 5;
  const Stages chained = m2::dtx::try_ctx(sand, {dec}, t.column, {levels});
  ASSERT_EQ(chained.size(), 2u);
  EXPECT_EQ(chained[0].tag, 5);
  EXPECT_EQ(chained[1].tag, 7);
  // The same key twice: the earlier one wins.
  const tv::Key again = key(2, t.key);
  EXPECT_EQ(m2::dtx::try_ctx(sand, {}, t.column, {levels, again})[0].keys[0].w2, 1);
}

// A split must save more than 1 % of the chain's cost. Four values, 16 rows each, cost 204 bits
// (204 = 2 x 64 + 76, the balanced entropy and the table of a span of 14); split by a key that
// names them, the four constant groups cost 4 x 10 + 1 and the stage 4 x 32 + 16. Stages that
// leave the column as it is (tag 18, 16 bits each) bring the chain to 1900 bits, where the
// split's 1881 bits save exactly 1 %; one stage fewer, it saves 19 of 1884 bits.
TEST_F(ContextTrials, SavingOfExactlyOnePercentIsNotTaken) {
  Col column, labels;
  const long long values[] = {0, 1, 2, 14};
  for (size_t i = 0; i < 64; ++i) {
    column.push_back(values[i * 7 % 4]);
    labels.push_back(static_cast<long long>(i * 7 % 4) + 5);
  }
  const tv::Key k = key(0, labels);
  tv::TStage keep;
  keep.tag = 18;
  for (size_t n : {106, 105}) {
    const Stages stages(n, keep);
    const double base = m2::dtx::pipe_cost(sand, stages, column);
    ASSERT_EQ(base, 204.0 + 16.0 * static_cast<double>(n)) << n;
    const Stages got = m2::dtx::try_ctx(sand, stages, column, {k});
    ASSERT_GE(got.size(), n);
    EXPECT_EQ(got.size(), n == 106 ? n : n + 1) << n;
    if (got.size() > n) {
      EXPECT_EQ(m2::dtx::pipe_cost(sand, got, column), base - 19) << n;
      EXPECT_EQ(vals_of(got.back()), (std::vector<long long>{5, 6, 7, 8}));
    }
  }
}

TEST_F(ContextTrials, KeysPassedOver) {
  const TwoLevels t(12000);
  // The two levels on most rows and distinct values on the first `others` rows.
  auto with_others = [&](long long others, long long scale) {
    Col k = t.key;
    for (long long i = 0; i < others; ++i) k[static_cast<size_t>(i)] = (1000 + i) * scale;
    return k;
  };
  struct Case {
    const char* name;
    Col key;
    bool chosen;
  } cases[] = {
      {"one distinct value", Col(12000, 3), false},
      {"shorter than the column", Col(t.key.begin(), t.key.end() - 1), false},
      {"4000 distinct values", with_others(3998, 1), true},
      {"4000 distinct values, wide", with_others(3998, 1000003), true},
      {"4001 distinct values", with_others(3999, 1), false},
      {"4001 distinct values, wide", with_others(3999, 1000003), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Stages got = m2::dtx::try_ctx(sand, {}, t.column, {key(0, c.key)});
    EXPECT_EQ(got.size(), c.chosen ? 1u : 0u);
    sand.fwd.dec.key_cache.clear();
  }
}

// An empty column gets its stages back unchanged, whether the key column is empty too or not,
// through both entries.
TEST_F(ContextTrials, EmptyColumn) {
  const TwoLevels t(300);
  const Stages chain = {tv::TStage{}};
  for (const Col& k : {Col(), t.key}) {
    SCOPED_TRACE(k.size());
    const tv::Key kk = key(0, k);
    EXPECT_EQ(m2::dtx::try_ctx(sand, chain, {}, {kk}).size(), 1u);
    EXPECT_EQ(m2::dtx::try_ctx_screened(sand, chain, {}, {kk, kk, kk}).size(), 1u);
    sand.fwd.dec.key_cache.clear();
  }
}

// A chain that empties the column leaves nothing to split.
TEST_F(ContextTrials, NoSplitAfterAChainThatChangesTheLength) {
  const TwoLevels t(500);
  tv::TStage bits;
  bits.tag = 16;
  tv::fit_bits(bits, t.column);
  const Stages got = m2::dtx::try_ctx(sand, {bits}, t.column, {key(0, t.key)});
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].tag, 16);
  EXPECT_EQ(m2::dtx::try_ctx_screened(sand, {bits}, t.column, {key(0, t.key)}).size(), 1u);
  EXPECT_TRUE(m2::dtx::try_ctx(sand, {}, {}, {key(1, {})}).empty());
}

// Forty key values, value v on 10 + (v + 1) / 2 rows: the 32 most frequent are 39, then the
// pairs (37, 38) down to (9, 10), then 7 before 8 on the tie.
struct FortyValues {
  Col key, column;
  FortyValues() {
    uint64_t seed = 3;
    for (long long v = 0; v < 40; ++v)
      for (long long r = 0; r < 10 + (v + 1) / 2; ++r) key.push_back(v);
    for (size_t i = key.size(); i-- > 1;) std::swap(key[i], key[mix(seed) % (i + 1)]);
    for (long long v : key) column.push_back(v * 100000 + static_cast<long long>(mix(seed) % 3));
  }
};

TEST_F(ContextTrials, FortyValuesGiveTheThirtyTwoMostFrequent) {
  const FortyValues f;
  std::vector<long long> want = {7};
  for (long long v = 9; v < 40; ++v) want.push_back(v);
  const Stages got = m2::dtx::try_ctx(sand, {}, f.column, {key(0, f.key)});
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(vals_of(got[0]), want);

  const m2::dtx::CtxGroups& g = m2::dtx::ctx_groups(sand, slot_key(0), f.key.size());
  ASSERT_TRUE(g.valid);
  EXPECT_EQ(g.ngroups, 33);
  for (size_t r = 0; r < f.key.size(); ++r) {
    const long long v = f.key[r];
    const long long pair_rank = 1 + 2 * (19 - (v + 1) / 2) + (v % 2 == 0 ? 1 : 0);
    const long long want_group = v == 39 ? 0 : std::min<long long>(pair_rank, 32);
    ASSERT_EQ(g.groups[r], want_group) << "value " << v;
  }
}

TEST_F(ContextTrials, GroupsAreCachedPerLength) {
  const TwoLevels t(100);
  const tv::Key k = key(0, t.key);
  const m2::dtx::CtxGroups& first = m2::dtx::ctx_groups(sand, k, 100);
  ASSERT_TRUE(first.valid);
  EXPECT_EQ(first.ngroups, 2);
  // Another column under the same key within the trial: the cached groups stand.
  sand.ref(0, 0, Col(100, 1));
  sand.fwd.dec.key_cache.clear();
  EXPECT_TRUE(m2::dtx::ctx_groups(sand, k, 100).valid);
  // Screening a column of another length rebuilds them.
  sand.ref(0, 0, Col(50, 1));
  sand.fwd.dec.key_cache.clear();
  EXPECT_FALSE(m2::dtx::ctx_groups(sand, k, 50).valid);
  EXPECT_FALSE(m2::dtx::ctx_groups(sand, k, 100).valid);  // the key column no longer has 100 rows
  EXPECT_EQ(m2::dtx::ctx_cache().size(), 1u);
}

TEST(ContextScreening, GainOfTheWorkedExamples) {
  struct Case {
    size_t rows;
    double gain;
  } cases[] = {{1000, 924}, {16, -60}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rows);
    Col residuals;
    m2::dtx::CtxGroups g;
    g.ngroups = 2;
    g.valid = true;
    for (size_t r = 0; r < c.rows; ++r) {
      residuals.push_back(static_cast<long long>(r % 2));
      g.groups.push_back(static_cast<uint8_t>(r % 2));
    }
    EXPECT_DOUBLE_EQ(m2::dtx::ctx_gain(residuals, g), c.gain);
  }
}

TEST_F(ContextTrials, ScreenedEntry) {
  const TwoLevels t(1000);
  const tv::Key levels = key(0, t.key);
  const tv::Key unrelated = key(1, noise(1000, 4, 1000));
  const tv::Key constant = key(2, Col(1000, 4));
  const tv::Key finer = key(3, [&] {
    Col c = t.key;
    for (size_t i = 0; i < c.size(); ++i) c[i] = c[i] * 10 + static_cast<long long>(i % 2);
    return c;
  }());
  const Stages none;
  // Fewer than 16 values: nothing, whatever the keys.
  const TwoLevels small(15);
  EXPECT_TRUE(m2::dtx::try_ctx_screened(sand, none, small.column, {key(4, small.key)}).empty());
  // One or two keys: exactly try_ctx; none: the stages unchanged.
  for (const mcvec<tv::Key>& ks : {mcvec<tv::Key>{levels}, mcvec<tv::Key>{unrelated, levels}, mcvec<tv::Key>{}}) {
    const Stages a = m2::dtx::try_ctx_screened(sand, none, t.column, ks);
    const Stages b = m2::dtx::try_ctx(sand, none, t.column, ks);
    ASSERT_EQ(a.size(), b.size());
    if (!a.empty()) {
      EXPECT_EQ(a[0].keys[0].w2, b[0].keys[0].w2);
    }
  }
  // Three or more: the unrelated and the constant key are screened out, the two that split the
  // levels reach the trial, the one with the larger gain first.
  const m2::dtx::CtxGroups gl = m2::dtx::ctx_groups(sand, levels, 1000);
  const m2::dtx::CtxGroups gf = m2::dtx::ctx_groups(sand, finer, 1000);
  EXPECT_GT(m2::dtx::ctx_gain(t.column, gl), m2::dtx::ctx_gain(t.column, gf));
  EXPECT_LT(m2::dtx::ctx_gain(t.column, m2::dtx::ctx_groups(sand, unrelated, 1000)), 0);
  const Stages got = m2::dtx::try_ctx_screened(sand, none, t.column, {unrelated, constant, finer, levels});
  const Stages direct = m2::dtx::try_ctx(sand, none, t.column, {levels, finer});
  ASSERT_EQ(got.size(), 1u);
  ASSERT_EQ(direct.size(), 1u);
  EXPECT_EQ(got[0].keys[0].w2, direct[0].keys[0].w2);
  EXPECT_EQ(vals_of(got[0]), vals_of(direct[0]));
  // Equal gains keep the keys' order, and the earlier of two equal splits wins.
  const tv::Key copy_a = key(5, t.key), copy_b = key(6, t.key);
  EXPECT_EQ(m2::dtx::try_ctx_screened(sand, none, t.column, {unrelated, copy_a, copy_b})[0].keys[0].w2, 5);
  EXPECT_EQ(m2::dtx::try_ctx_screened(sand, none, t.column, {unrelated, copy_b, copy_a})[0].keys[0].w2, 6);
}

}  // namespace
