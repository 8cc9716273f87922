// The stage proposers: the class-context stage and its mask, the continued-fraction ratio, the
// correlated-key, linear-prediction and table key proposers, and the slot order of fields
// discovery.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "mathcodec/plan/stage_proposers.h"
#include "mathcodec/plan/tests/test_columns.h"

using namespace mc;

namespace {

using namespace plantest;

using m2::dtx::CorrCandidate;
using Stages = mcvec<tv::TStage>;

// The slot goes in the third member, the `w2` that `brief` reads back. It is the number the tests
// pass as second argument to `sand.ref`, so that key and column meet.
tv::Key slot_key(int slot) { return tv::Key{0, 0, slot, 0, 0}; }

Col scaled(const Col& v, long long mul, long long add = 0) {
  Col w;
  for (long long x : v) w.push_back(x * mul + add);
  return w;
}

Col noise(size_t n, uint64_t seed) { return plantest::noise(n, seed, 1000); }

// Each stage as (tag, slot of its key or -1, a, b).
struct Brief {
  int tag, slot;
  long long a, b;
  bool operator==(const Brief& o) const { return tag == o.tag && slot == o.slot && a == o.a && b == o.b; }
};
std::ostream& operator<<(std::ostream& os, const Brief& b) { return os << "{" << b.tag << "," << b.slot << "," << b.a << "," << b.b << "}"; }
// Only tag 25 keeps its `a` and `b`; other tags get 0 for both, so an expectation cannot depend on
// them. A stage with several keys is shown by its first key alone.
std::vector<Brief> brief(const Stages& s) {
  std::vector<Brief> out;
  for (const tv::TStage& t : s) out.push_back({t.tag, t.keys.empty() ? -1 : t.keys[0].w2, t.tag == 25 ? t.a : 0, t.tag == 25 ? t.b : 0});
  return out;
}

// The list starts empty, so the result holds only what `p` put there; in the pipeline search a
// proposer can find candidates already in the list.
Stages propose(const m2::dtx::ExtraStages& p, const Col& v) {
  Stages out;
  p(v, out);
  return out;
}

// The expected masks fit a context taken from the row before, with context 0 for the first row. In
// 5, 300, 7 the 5 sets bit 5 and the 300 sets bit 25, while the closing 7 sets nothing; a lone 300
// leaves just bit 0. One negative value is enough for sign 1, and the most negative value lands on
// bit 63, the sign bit of the mask itself.
TEST(StageProposers, ClassContextStage) {
  struct Case {
    const char* name;
    size_t n;
    Col column;
    bool proposed;
    int32_t sign;
    int64_t mask;
  } cases[] = {
      {"empty column", 0, {}, false, 0, 0},
      {"length not the row count", 3, {1, 2}, false, 0, 0},
      {"one value", 1, {300}, true, 0, 1},
      {"5, 300, 7", 3, {5, 300, 7}, true, 0, (1 << 0) | (1 << 5) | (1 << 25)},
      {"negative value", 2, {-1, 2}, true, 1, (1 << 0) | (1 << 1)},
      {"most negative value", 2, {std::numeric_limits<long long>::min(), 0}, true, 1, 1 | (1ll << 63)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Stages s = propose(m2::dtx::class_ctx_proposer(c.n), c.column);
    ASSERT_EQ(s.size(), c.proposed ? 1u : 0u);
    if (!c.proposed) continue;
    EXPECT_EQ(s[0].tag, 16);
    EXPECT_EQ(s[0].n, static_cast<int32_t>(c.n));
    EXPECT_EQ(s[0].sign, c.sign);
    EXPECT_EQ(s[0].m, c.mask);
    EXPECT_TRUE(s[0].keys.empty());
  }
}

// The sign stays on the numerator. 1/64 is accepted, but 0.0123, whose next convergent after 0/1
// is 1/81, stays at 0/1, and pi stops at 22/7 because 333/106 comes next. Large values are cut off
// between 1e9 and 1e10 in magnitude.
TEST(StageProposers, ContinuedFractionRatio) {
  struct Case {
    double d;
    bool found;
    long long p, q;
  } cases[] = {
      {0.3333333, true, 1, 3},  {2.5, true, 5, 2},    {-2.5, true, -5, 2},      {3.14159265, true, 22, 7},
      {0.015625, true, 1, 64},  {0.0123, true, 0, 1}, {1e10, false, 0, 0},      {std::nan(""), false, 0, 0},
      {-1e9, true, -1000000000, 1}, {INFINITY, false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.d);
    const auto r = m2::dtx::cf_ratio(c.d);
    ASSERT_EQ(r.has_value(), c.found);
    if (c.found) {
      EXPECT_EQ(*r, std::make_pair(c.p, c.q));
    }
  }
}

// A column, candidates built from it, and the stages the correlated-key proposer offers.
TEST(StageProposers, CorrelatedKeys) {
  // These values sum to 40, which gives the expected ratios: three times the column sums to 120,
  // so 40 / 120 = 1/3. A ratio of 1/1 brings no tag 25 stage, as the case of the column itself
  // shows.
  const Col v = {4, 9, 1, 7, 3, 8, 2, 6};
  // With mixed signs the ratio is the sum of products over the candidate's sum of squares. For -2
  // times the column that is -2S / 4S = -1/2, where S is the column's own sum of squares.
  const Col signed_v = {4, -9, 1, 7, -3, 8, 2, 6};
  const size_t n = v.size();
  struct Case {
    const char* name;
    std::vector<Col> cands;
    Col column;
    std::vector<Brief> want;
  } cases[] = {
      {"three times the column", {scaled(v, 3)}, v, {{16, -1, 0, 0}, {4, 0, 0, 0}, {25, 0, 1, 3}}},
      {"the column itself", {v}, v, {{16, -1, 0, 0}, {4, 0, 0, 0}}},
      {"signed column: ratio from the products", {scaled(signed_v, -2)}, signed_v, {{16, -1, 0, 0}, {4, 0, 0, 0}, {25, 0, -1, 2}}},
      {"constant column", {v}, Col(8, 5), {{16, -1, 0, 0}}},
      {"short candidate", {Col(v.begin(), v.end() - 1)}, v, {{16, -1, 0, 0}}},
      {"strongest first, negative too", {noise(8, 1), scaled(v, -2, 100), scaled(v, 1, 3)}, v,
       {{16, -1, 0, 0}, {4, 1, 0, 0}, {25, 1, 1, 18}, {4, 2, 0, 0}, {25, 2, 5, 8}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    mcvec<CorrCandidate> cands;
    // The key's slot is the candidate's index, so the slot in a `Brief` tells which candidate a
    // stage came from.
    for (size_t j = 0; j < c.cands.size(); ++j) cands.push_back(m2::dtx::corr_candidate(slot_key(static_cast<int>(j)), c.cands[j], n));
    std::vector<Brief> got = brief(propose(m2::dtx::corr_key_proposer(n, cands), c.column));
    const std::vector<Brief>& want = c.want;
    // Non-negative columns take the ratio of their sums (40 / 720 and 40 / 64); the weakly
    // correlated noise candidate comes last, whatever its ratio.
    if (c.cands.size() == 3) {
      ASSERT_GE(got.size(), 6u);
      EXPECT_EQ(got[5].tag, 4);
      EXPECT_EQ(got[5].slot, 0);
      got.resize(5);
    }
    EXPECT_EQ(got, want);
  }
}

// The proposer refers to `cands` and does not copy it: the same `p` offers one stage while the
// list is empty and more once it is filled. The list must therefore outlive the proposer.
TEST(StageProposers, CorrelatedKeysSeeLaterCandidatesAndStopAtSix) {
  const Col v = noise(64, 7);
  mcvec<CorrCandidate> cands;
  const m2::dtx::ExtraStages p = m2::dtx::corr_key_proposer(v.size(), cands);
  EXPECT_EQ(propose(p, v).size(), 1u);
  // Eight shifted copies of one column all correlate fully with it, so only the limit of six and
  // the order of the candidates decide which are offered.
  for (int j = 0; j < 8; ++j) cands.push_back(m2::dtx::corr_candidate(slot_key(j), scaled(v, 1, j), v.size()));
  const Stages s = propose(p, v);
  EXPECT_EQ(std::count_if(s.begin(), s.end(), [](const tv::TStage& t) { return t.tag == 4; }), 6);
  EXPECT_EQ(s[1].keys[0].w2, 0);  // equal correlations keep the candidates' order
}

class SandProposers : public ::testing::Test {
 protected:
  // TearDown also runs after a failed ASSERT has ended the test early, and gtest builds a new
  // fixture, with its own `sand`, for each test.
  void TearDown() override { mc::ResetState(); }
  m2::dtx::Sand sand;
};

// Neither the context stage nor a plain tag 4 difference is expected here, just tag 25 for the two
// exact multiples: 40 / 120 = 1/3 and 40 / 200 = 1/5. The noise column under slot 0 earns no
// stage.
TEST_F(SandProposers, LinearPredictionOffersScaledDifferencesOnly) {
  const Col v = {4, 9, 1, 7, 3, 8, 2, 6};
  sand.ref(0, 0, noise(8, 3));
  sand.ref(0, 1, scaled(v, 3));
  sand.ref(0, 2, Col(7, 1));  // not the row count: dropped
  sand.ref(0, 3, scaled(v, 5, 0));
  const mcvec<tv::Key> keys = {slot_key(0), slot_key(1), slot_key(2), slot_key(3)};
  const m2::dtx::ExtraStages p = m2::dtx::linpred_extra(sand, keys, v.size(), 2);
  EXPECT_EQ(brief(propose(p, v)), (std::vector<Brief>{{25, 1, 1, 3}, {25, 3, 1, 5}}));
  // A column of 5 values does not match the 8 rows the proposer was made for, so nothing is
  // offered.
  EXPECT_TRUE(propose(p, Col(5, 1)).empty());
  const m2::dtx::ExtraStages copy = p;  // copies share the resolved columns
  EXPECT_EQ(brief(propose(copy, v)).size(), 2u);
  EXPECT_TRUE(propose(m2::dtx::linpred_extra(sand, {slot_key(2)}, v.size(), 3), v).empty());
}

// `calls` is taken by reference and counts up on every call, including those past the limit, so it
// must outlive the proposer. From the third call on only the context stage is left.
TEST_F(SandProposers, TableKeysOnTheFirstTwoCallsOnly) {
  const Col v = {4, 9, 1, 7, 3, 8, 2, 6};
  sand.ref(0, 0, scaled(v, 3));
  sand.ref(0, 1, scaled(v, 1, 2));
  const mcvec<tv::Key> keys = {slot_key(0), slot_key(1)};
  int calls = 0;
  const m2::dtx::ExtraStages p = m2::dtx::table_key_proposer(v.size(), calls, keys, m2::dtx::linpred_extra(sand, keys, v.size(), 3));
  // The context stage comes first, then the plain differences in key order, then the stages of the
  // extra proposer: 40 / 120 = 1/3 and 40 / 56 = 5/7.
  const std::vector<Brief> full = {{16, -1, 0, 0}, {4, 0, 0, 0}, {4, 1, 0, 0}, {25, 0, 1, 3}, {25, 1, 5, 7}};
  EXPECT_EQ(brief(propose(p, v)), full);
  EXPECT_EQ(brief(propose(p, v)), full);
  EXPECT_EQ(brief(propose(p, v)), (std::vector<Brief>{{16, -1, 0, 0}}));
  EXPECT_EQ(calls, 3);
}

// The proposed class-context stage runs in the sandbox on the column it was proposed for.
TEST_F(SandProposers, ClassContextStageRunsOnItsColumn) {
  Col v = noise(500, 11);
  for (size_t i = 0; i < v.size(); i += 3) v[i] = -v[i] * 1000;
  const Stages s = propose(m2::dtx::class_ctx_proposer(v.size()), v);
  ASSERT_EQ(s.size(), 1u);
  // `apply_stage` changes the column it is given, hence the copy. An empty column afterwards means
  // that this stage ends a chain and leaves no values for another.
  Col w = v;
  EXPECT_GT(m2::dtx::apply_stage(sand, s[0], w), 0);
  EXPECT_TRUE(w.empty());
}

// Slots 1 and 3 tie at 9 and keep their order only because the sort is stable. The comparator
// looks costs up in the caller's map, and slot 2, which has none, is entered there with cost 0 and
// sorts last.
TEST(StageProposers, SlotCostOrderIsMostExpensiveFirst) {
  std::map<int, double> costs = {{0, 5}, {1, 9}, {3, 9}};
  std::vector<int> slots = {0, 1, 2, 3};
  std::stable_sort(slots.begin(), slots.end(), m2::dtx::slot_cost_order(costs));
  EXPECT_EQ(slots, (std::vector<int>{1, 3, 0, 2}));
  // This has to come before the `costs[2]` below, which would itself insert the missing entry.
  EXPECT_EQ(costs.count(2), 1u);
  EXPECT_EQ(costs[2], 0);
}

}  // namespace
