// Relations between a class's slots: the candidates a slot is offered, the order search on
// columns that follow one another, its ties, and the proposer handed to the pipeline search.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "mathcodec/plan/slot_relations.h"
#include "mathcodec/plan/stage_proposers.h"
#include "mathcodec/plan/tests/test_columns.h"

using namespace plantest;
using m2::dtx::RelDesc;

namespace {

constexpr int kCls = 1;

class SlotRelations : public ::testing::Test {
 protected:
  void TearDown() override { mc::ResetState(); }

  // Slot s's column, seen by the relation stages of the other slots as its tapped column.
  void column(int s, const Col& c) {
    cols[s] = c;
    auto& tapped = sand.fwd.dec.tapped;
    if (tapped.size() <= kCls) tapped.resize(kCls + 1);
    if (tapped[kCls].size() <= static_cast<size_t>(s)) tapped[kCls].resize(static_cast<size_t>(s) + 1);
    tapped[kCls][static_cast<size_t>(s)] = c;
  }

  m2::dtx::RelCtx ctx() { return {sand, kCls, group, keys, ratios, cols, {}, {}, {}}; }

  m2::dtx::Sand sand;
  std::map<int, int> group;
  mc::mcvec<tv::Key> keys;
  Col ratios;
  std::map<int, Col> cols;
};

// A random walk of n steps below 2 * range around `first`.
Col walk(size_t n, uint64_t seed, long long first, uint64_t range) {
  Col steps = noise(n, seed, 2 * range), out;
  long long v = first;
  for (long long s : steps) out.push_back(v += s - static_cast<long long>(range));
  return out;
}

TEST_F(SlotRelations, CandidatesOfASlot) {
  keys = {{4, kCls, 1, 0, 0}, {4, kCls, 2, 0, 0}};
  ratios = {1, -1};
  group = {{5, -1}, {1, -1}, {2, -1}, {3, 2}};
  m2::dtx::RelCtx c = ctx();
  mc::mcvec<tv::TStage> stages;
  mc::mcvec<RelDesc> descs;
  m2::dtx::propose_relations(c, 5, {1, 3, 2}, stages, &descs);
  const mc::mcvec<RelDesc> want = {{0, 0, 0}, {1, 1, 0}, {2, 1, 0}, {1, 2, 0}, {2, 2, 0}, {3, 1, 2}, {4, 1, 2}};
  EXPECT_EQ(descs, want);
  ASSERT_EQ(stages.size(), want.size());
  // The slot alone, under the class's units.
  EXPECT_EQ(stages[0].tag, 11);
  EXPECT_EQ(stages[0].keys.size(), 2u);
  EXPECT_EQ(stages[0].ratios, ratios);
  // Another slot's previous row, under the same units; its current row; the larger or smaller.
  EXPECT_EQ(stages[1].tag, 12);
  ASSERT_EQ(stages[1].keys.size(), 3u);
  EXPECT_EQ(stages[1].keys[0].kind, 6);
  EXPECT_EQ(stages[1].keys[0].w2, 1);
  EXPECT_EQ(stages[1].ratios, ratios);
  EXPECT_EQ(stages[2].tag, 13);
  EXPECT_EQ(stages[2].mode, 2);
  EXPECT_EQ(stages[2].keys.size(), 1u);
  for (size_t k : {5u, 6u}) {
    EXPECT_EQ(stages[k].tag, 13);
    EXPECT_EQ(stages[k].mode, static_cast<int>(k) - 5);
    ASSERT_EQ(stages[k].keys.size(), 2u);
    EXPECT_EQ(stages[k].keys[1].w2, 2);
  }
  // Another group, or no latent keys: the plain delta and plain keys.
  stages.clear();
  m2::dtx::propose_relations(c, 3, {1, 2}, stages, nullptr);
  ASSERT_EQ(stages.size(), 1u);
  EXPECT_EQ(stages[0].tag, 0);
  keys.clear();
  ratios.clear();
  stages.clear();
  m2::dtx::propose_relations(c, 5, {1}, stages, nullptr);
  ASSERT_EQ(stages.size(), 3u);
  EXPECT_EQ(stages[0].tag, 0);
  EXPECT_EQ(stages[1].keys.size(), 1u);
  EXPECT_TRUE(stages[1].ratios.empty());
}

TEST_F(SlotRelations, OrderFollowsTheColumnsThatPredict) {
  // Slot 4 walks; slot 2 stays within 3 of it; slot 7 is the larger of the two plus 0 or 1;
  // slot 9 is slot 4's previous row.
  const size_t n = 600;
  const Col a = walk(n, 1, 100000, 500);
  const Col jitter = noise(n, 2, 7), bump = noise(n, 3, 2);
  Col b(n), top(n), lag(n);
  for (size_t i = 0; i < n; ++i) {
    b[i] = a[i] + jitter[i] - 3;
    top[i] = std::max(a[i], b[i]) + bump[i];
    lag[i] = i ? a[i - 1] : 0;
  }
  column(4, a);
  column(2, b);
  column(7, top);
  column(9, lag);
  for (int s : {2, 4, 7, 9}) group[s] = -1;
  m2::dtx::RelCtx c = ctx();
  const m2::dtx::RelOrder o = m2::dtx::order_relations(c, {7, 4, 2, 9});
  ASSERT_EQ(o.order.size(), 4u);
  ASSERT_EQ(o.relation.size(), 4u);
  auto pos = [&](int s) { return std::find(o.order.begin(), o.order.end(), s) - o.order.begin(); };
  EXPECT_EQ(o.relation.at(7), (RelDesc{3, 2, 4}));
  EXPECT_GT(pos(7), pos(4));
  EXPECT_GT(pos(7), pos(2));
  // Slot 4 and slot 9 predict each other a row apart; whichever is later leans on the other.
  const bool lag_after = pos(9) > pos(4);
  EXPECT_EQ(o.relation.at(lag_after ? 9 : 4).a, lag_after ? 4 : 9);
  // Every relation names only slots coded before it.
  for (size_t k = 0; k < o.order.size(); ++k) {
    const RelDesc& d = o.relation.at(o.order[k]);
    if (d.kind >= 1) {
      EXPECT_LT(pos(d.a), static_cast<long>(k));
    }
    if (d.kind >= 3) {
      EXPECT_LT(pos(d.b), static_cast<long>(k));
    }
  }
  // The memo answers the same entry for the same question.
  EXPECT_EQ(&m2::dtx::best_relation(c, 0, 0b0110), &m2::dtx::best_relation(c, 0, 0b0110));
}

TEST_F(SlotRelations, SetsThatAreNotOrdered) {
  struct Case {
    const char* name;
    mc::mcvec<int> slots;
  } cases[] = {{"one slot", {3}}, {"eight slots", {8, 1, 2, 3, 4, 5, 6, 7}}};
  for (const Case& k : cases) {
    m2::dtx::RelCtx c = ctx();
    const m2::dtx::RelOrder o = m2::dtx::order_relations(c, k.slots);
    EXPECT_EQ(o.order, k.slots) << k.name;
    EXPECT_TRUE(o.relation.empty()) << k.name;
  }
}

TEST_F(SlotRelations, UnrelatedSlotsCodeTheSmallerLast) {
  column(3, walk(300, 4, 0, 50));
  column(6, walk(300, 5, 0, 50));
  group = {{3, 2}, {6, 1}};
  m2::dtx::RelCtx c = ctx();
  const m2::dtx::RelOrder o = m2::dtx::order_relations(c, {3, 6});
  EXPECT_EQ(o.order, (mc::mcvec<int>{6, 3}));
  EXPECT_EQ(o.relation.at(3), RelDesc{});
  EXPECT_EQ(o.relation.at(6), RelDesc{});
}

TEST_F(SlotRelations, ProposerForThePipelineSearch) {
  column(1, walk(100, 6, 0, 9));
  column(2, walk(100, 7, 0, 9));
  m2::dtx::RelCtx c = ctx();
  mc::mcvec<tv::TStage> out;
  m2::dtx::relation_proposer(c, 2, {1}, m2::dtx::class_ctx_proposer(100))(cols[2], out);
  ASSERT_EQ(out.size(), 4u);
  EXPECT_EQ(out[1].tag, 12);
  EXPECT_EQ(out[3].tag, 16);
  EXPECT_THROW(m2::dtx::relation_proposer(c, 2, {1}, {})(cols[2], out), std::bad_function_call);
}

}  // namespace
