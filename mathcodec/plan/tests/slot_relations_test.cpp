// Relations between a class's slots: the candidates a slot is offered by group and latent
// units, the cheapest relation on columns that follow one another, and the proposer handed to
// the pipeline search.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "mathcodec/plan/class_plan_phases.h"
#include "mathcodec/plan/slot_relations.h"
#include "mathcodec/plan/stage_proposers.h"
#include "mathcodec/plan/tests/test_columns.h"

using namespace plantest;
using m2::dtx::RelDesc;

namespace {

constexpr int kCls = 1;
constexpr int kSlots = 10;

bool operator==(const RelDesc& x, const RelDesc& y) { return x.kind == y.kind && x.a == y.a && x.b == y.b; }

// A sandbox whose class kCls has kSlots slots.
m2::dtx::Sand& framed(m2::dtx::Sand& sand) {
  tv::Cls cls;
  for (int s = 0; s < kSlots; ++s) {
    cls.slot_parts.push_back(s);
    cls.parts.emplace_back();
  }
  cls.n_slots = kSlots;
  sand.frame.classes = {tv::Cls(), cls};
  sand.fwd.dec.setup(sand.frame);
  return sand;
}

class SlotRelations : public ::testing::Test {
 protected:
  void TearDown() override { mc::ResetState(); }

  // Slot s's side column, which the relation stages of the other slots read.
  void column(int s, const Col& c) {
    st.side[s] = c;
    st.side_column(s) = c;
  }

  m2::dtx::Sand sand;
  m2::dtx::NumPlan plan;
  m2::dtx::ClassPlanState st{framed(sand), kCls, plan, false};
};

// A random walk of n steps below 2 * range around `first`.
Col walk(size_t n, uint64_t seed, long long first, uint64_t range) {
  Col steps = noise(n, seed, 2 * range), out;
  long long v = first;
  for (long long s : steps) out.push_back(v += s - static_cast<long long>(range));
  return out;
}

TEST_F(SlotRelations, CandidatesOfASlot) {
  st.lat_keys = {{4, kCls, 1, 0, 0}, {4, kCls, 2, 0, 0}};
  st.lat_key_mults = {1, -1};
  st.rel_candidates = {{5, -1}, {1, -1}, {2, -1}, {3, 2}};
  mc::mcvec<tv::TStage> stages;
  mc::mcvec<RelDesc> descs;
  m2::dtx::propose_relations(st, 5, {1, 3, 2}, stages, &descs);
  const RelDesc want[] = {{0, 0, 0}, {1, 1, 0}, {2, 1, 0}, {1, 2, 0}, {2, 2, 0}, {3, 1, 2}, {4, 1, 2}};
  ASSERT_EQ(descs.size(), std::size(want));
  for (size_t k = 0; k < descs.size(); ++k) EXPECT_TRUE(descs[k] == want[k]) << k;
  ASSERT_EQ(stages.size(), std::size(want));
  // The slot alone, under the class's units.
  EXPECT_EQ(stages[0].tag, 11);
  EXPECT_EQ(stages[0].keys.size(), 2u);
  EXPECT_EQ(stages[0].ratios, st.lat_key_mults);
  // Another slot's previous row, under the same units; its current row; the larger or smaller.
  EXPECT_EQ(stages[1].tag, 12);
  ASSERT_EQ(stages[1].keys.size(), 3u);
  EXPECT_EQ(stages[1].keys[0].kind, 6);
  EXPECT_EQ(stages[1].keys[0].w2, 1);
  EXPECT_EQ(stages[1].ratios, st.lat_key_mults);
  EXPECT_EQ(stages[2].tag, 13);
  EXPECT_EQ(stages[2].mode, 2);
  EXPECT_EQ(stages[2].keys.size(), 1u);
  for (size_t k : {5u, 6u}) {
    EXPECT_EQ(stages[k].tag, 13);
    EXPECT_EQ(stages[k].mode, static_cast<int>(k) - 5);
    ASSERT_EQ(stages[k].keys.size(), 2u);
    EXPECT_EQ(stages[k].keys[1].w2, 2);
  }
  // Another group: the plain delta alone. A slot that is no candidate joins group 0.
  stages.clear();
  m2::dtx::propose_relations(st, 3, {1, 2, 8}, stages, nullptr);
  ASSERT_EQ(stages.size(), 1u);
  EXPECT_EQ(stages[0].tag, 0);
  EXPECT_EQ(m2::dtx::relation_group(st, 8), 0);
  // No latent keys: plain keys without units.
  st.lat_keys.clear();
  st.lat_key_mults.clear();
  stages.clear();
  m2::dtx::propose_relations(st, 5, {1}, stages, nullptr);
  ASSERT_EQ(stages.size(), 3u);
  EXPECT_EQ(stages[0].tag, 0);
  EXPECT_EQ(stages[1].keys.size(), 1u);
  EXPECT_TRUE(stages[1].ratios.empty());
}

TEST_F(SlotRelations, CheapestRelationOnColumns) {
  // Slot 4 walks; slot 2 stays within 3 of it; slot 7 is the larger of the two plus 0 or 1;
  // slot 9 is slot 4's previous row; slot 6 walks on its own.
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
  column(6, walk(n, 4, 0, 500));
  st.chain_slots = {7, 4, 2, 9, 6};
  for (int s : st.chain_slots) st.rel_candidates[s] = -1;
  struct Case {
    const char* name;
    size_t position;
    uint64_t mask;
    RelDesc want;
  } cases[] = {
      {"the larger of two", 0, 0b00110, {3, 2, 4}},
      {"the larger of two among others", 0, 0b11110, {3, 2, 4}},
      {"close to another slot", 2, 0b00010, {2, 4, 0}},
      {"another slot's previous row", 3, 0b00010, {1, 4, 0}},
      {"nothing before it", 1, 0, {0, 0, 0}},
      {"nothing related", 4, 0b00010, {0, 0, 0}},
  };
  for (const Case& c : cases) {
    const m2::dtx::RelBest& r = m2::dtx::best_relation(st, c.position, c.mask);
    EXPECT_TRUE(r.rel == c.want) << c.name << ": " << r.rel.kind << " " << r.rel.a << " " << r.rel.b;
    EXPECT_LT(r.cost, 1e300) << c.name;
    // The memo answers the same entry for the same question.
    EXPECT_EQ(&r, &m2::dtx::best_relation(st, c.position, c.mask)) << c.name;
  }
  // The relation a slot is offered is cheaper than its own differences.
  EXPECT_LT(m2::dtx::best_relation(st, 0, 0b00110).cost, m2::dtx::best_relation(st, 0, 0).cost);
}

TEST_F(SlotRelations, ProposerForThePipelineSearch) {
  column(1, walk(100, 6, 0, 9));
  column(2, walk(100, 7, 0, 9));
  mc::mcvec<tv::TStage> out;
  m2::dtx::relation_proposer(st, 2, {1}, m2::dtx::class_ctx_proposer(100))(st.side[2], out);
  ASSERT_EQ(out.size(), 4u);
  EXPECT_EQ(out[1].tag, 12);
  EXPECT_EQ(out[3].tag, 16);
  EXPECT_THROW(m2::dtx::relation_proposer(st, 2, {1}, {})(st.side[2], out), std::bad_function_call);
}

}  // namespace
