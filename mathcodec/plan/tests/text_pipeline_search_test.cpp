// The text planners' pipeline search: the budget, the built-in candidates a proposer sees (no
// rational scale while it is switched off), a reference stage taken on its merits, and results
// whose cost is their chain's pipe_cost.
#include <gtest/gtest.h>

#include "mathcodec/plan/cost_model.h"
#include "mathcodec/plan/text_pipeline_search.h"
#include "mathcodec/plan/tests/test_columns.h"

using namespace mc;

namespace {

using namespace plantest;

const mcvec<tv::TStage> NOREF;

// n values drawn from 300 far-apart ones without a common step.
Col sparse(size_t n, uint64_t seed) {
  Col c = noise(n, seed, 300);
  for (long long& j : c) j = 1000000000000 + 1000 * j * j + j;
  return c;
}

mcvec<int32_t> tags(const mcvec<tv::TStage>& stages) {
  mcvec<int32_t> t;
  for (const auto& s : stages) t.push_back(s.tag);
  return t;
}

class TextPipelineSearch : public ::testing::Test {
 protected:
  void TearDown() override { mc::ResetState(); }
  m2::dtx::Sand sand;
};

TEST_F(TextPipelineSearch, Budget) {
  const Col column = ramp(500, 100, 7);
  const mcvec<tv::TStage> start = {stage(5)};
  struct Case {
    const char* name;
    Col column;
    int budget;
    size_t most_added;
  } cases[] = {
      {"budget 0", column, 0, 0},
      {"budget -1", column, -1, 0},
      {"budget 1", column, 1, 1},
      {"budget 1, dictionary ending", sparse(500, 3), 1, 1},
      {"budget 3", column, 3, 3},
      {"no values", {}, 3, 0},
  };
  for (const Case& c : cases) {
    const m2::Pipe p = m2::dtx::search_pipeline_x(sand, c.column, start, NOREF, nullptr, c.budget);
    ASSERT_GE(p.stages.size(), 1u) << c.name;
    EXPECT_EQ(p.stages[0].tag, 5) << c.name;
    EXPECT_LE(p.stages.size() - 1, c.most_added) << c.name;
    EXPECT_EQ(p.cost, m2::dtx::pipe_cost(sand, p.stages, c.column)) << c.name;
  }
  // Budget 1 on a ramp adds a stage; on a few hundred far-apart values it ends with a dictionary.
  EXPECT_EQ(m2::dtx::search_pipeline_x(sand, column, {}, NOREF, nullptr, 1).stages.size(), 1u);
  EXPECT_EQ(tags(m2::dtx::search_pipeline_x(sand, sparse(500, 3), {}, NOREF, nullptr, 1).stages), mcvec<int32_t>{1});
}

TEST_F(TextPipelineSearch, CandidateOrder) {
  const Col column = ramp(400, 0, 5);
  struct Case {
    const char* name;
    bool no_rat;
    mcvec<int32_t> tags;
  } cases[] = {
      {"rational on", false, {0, 2, 3}},
      {"rational off", true, {0, 2}},
  };
  for (const Case& c : cases) {
    m2::dtx::g_no_rat = c.no_rat;
    mcvec<int32_t> seen;
    const m2::dtx::ExtraStages propose = [&](const Col& w, mcvec<tv::TStage>& candidates) {
      EXPECT_EQ(w, column);
      seen = tags(candidates);
    };
    m2::dtx::search_pipeline_x(sand, column, {}, NOREF, &propose, 1);
    EXPECT_EQ(seen, c.tags) << c.name;
  }
  const m2::dtx::ExtraStages empty;
  EXPECT_THROW(m2::dtx::search_pipeline_x(sand, column, {}, NOREF, &empty, 1), std::bad_function_call);
}

// A column that is another column plus a little: the keyed difference offered as a reference
// stage is taken first.
TEST_F(TextPipelineSearch, TakesAReferenceStage) {
  const Col key = noise(600, 21, 1 << 24), jitter = noise(600, 22, 4);
  Col column(600);
  for (size_t i = 0; i < column.size(); ++i) column[i] = key[i] + jitter[i];
  sand.ref(0, 3, key);
  tv::TStage minus = stage(4);
  minus.keys.push_back(tv::Key{0, 0, 3, 0, 0});
  const m2::Pipe p = m2::dtx::search_pipeline_x(sand, column, {}, {minus}, nullptr, 3);
  ASSERT_FALSE(p.stages.empty());
  EXPECT_EQ(p.stages[0].tag, 4);
  EXPECT_EQ(p.cost, m2::dtx::pipe_cost(sand, p.stages, column));
  EXPECT_LT(p.cost, m2::scost(column.data(), column.size(), false) / 5);
}

}  // namespace
