// The tuple planner's pipeline search and its sandbox: the candidates each pass offers, the
// half-bit margin, the dictionary-versus-plain rule and the pass limit (through the shared search
// with a pricing the test controls), the parameter costs of stage_apply, and reference columns
// resolved by keyed stages.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "mathcodec/plan/cost_model.h"
#include "mathcodec/plan/greedy_pipeline.h"
#include "mathcodec/plan/pipeline_search.h"
#include "mathcodec/plan/stage_sandbox.h"
#include "mathcodec/plan/tests/test_columns.h"

using namespace mc;

namespace {

using namespace plantest;

mcvec<int32_t> tags(const mcvec<tv::TStage>& stages) {
  mcvec<int32_t> t;
  for (const auto& s : stages) t.push_back(s.tag);
  return t;
}

class PipelineSearch : public ::testing::Test {
 protected:
  void TearDown() override { mc::ResetState(); }
};

// What the first pass offers: the candidates it builds, and whether it tries a dictionary ending.
TEST_F(PipelineSearch, FirstPassCandidates) {
  struct Case {
    const char* name;
    Col column;
    mcvec<tv::TStage> expected;  // tag, a, b of each candidate
    bool dictionary;
  } cases[] = {
      {"one value", {42}, {}, false},
      {"constant column of 100", Col(100, 7), {stage(0)}, false},
      {"5, 9, ..., 33", ramp(8, 5, 4), {stage(0), stage(2, 4, 1)}, true},
      {"-3, 1, ..., 25", ramp(8, -3, 4), {stage(0), stage(2, 4, 1)}, true},
      {"-7 with step 5", ramp(8, -7, 5), {stage(0), stage(2, 5, 3)}, true},
      {"seven values", ramp(7, 5, 4), {stage(0)}, true},
      {"1000, 1003, ...", ramp(20, 1000, 3), {stage(0), stage(2, 3, 1)}, true},
      {"5k, 400 values", ramp(400, 0, 5), {stage(0), stage(2, 5, 0), stage(3, 3969, 794)}, true},
      {"gcd 1", noise(50, 1, 1000), {stage(0)}, true},
  };
  for (const Case& c : cases) {
    mcvec<tv::TStage> seen;
    bool dictionary = false;
    m2::dtx::ExtraStages record = [&](const Col&, mcvec<tv::TStage>& candidates) { seen = candidates; };
    m2::SearchRules rules;
    rules.price = [&](const tv::TStage& s, Col& w) {
      dictionary |= s.tag == 1;
      return m2::stage_apply(s, w);
    };
    rules.passes = 1;
    rules.propose = &record;
    m2::greedy_pipeline(c.column, {}, rules);
    ASSERT_EQ(seen.size(), c.expected.size()) << c.name;
    for (size_t i = 0; i < seen.size(); ++i) {
      EXPECT_EQ(seen[i].tag, c.expected[i].tag) << c.name << " #" << i;
      EXPECT_EQ(seen[i].a, c.expected[i].a) << c.name << " #" << i;
      EXPECT_EQ(seen[i].b, c.expected[i].b) << c.name << " #" << i;
    }
    EXPECT_EQ(dictionary, c.dictionary) << c.name;
  }
}

// A pass prices the dictionary ending first, then the built-in candidates, the proposer's and the
// reference stages, in that order.
TEST_F(PipelineSearch, PricingOrder) {
  mcvec<int32_t> priced;
  const m2::dtx::ExtraStages propose = [](const Col&, mcvec<tv::TStage>& candidates) {
    candidates.push_back(stage(5));
  };
  const mcvec<tv::TStage> refs = {stage(18), stage(27)};
  m2::SearchRules rules;
  rules.price = [&](const tv::TStage& s, Col& w) {
    priced.push_back(s.tag);
    w.clear();
    return 1e9;
  };
  rules.passes = 3;
  rules.propose = &propose;
  rules.refs = &refs;
  const m2::Pipe p = m2::greedy_pipeline(ramp(8, 5, 4), {}, rules);
  EXPECT_EQ(priced, (mcvec<int32_t>{1, 0, 2, 5, 18, 27}));
  EXPECT_TRUE(p.stages.empty());
}

TEST_F(PipelineSearch, OneValueKeepsThePrefix) {
  const mcvec<tv::TStage> prefix = {stage(5)};
  const m2::Pipe p = m2::search_pipeline({42}, prefix);
  EXPECT_EQ(tags(p.stages), mcvec<int32_t>{5});
  EXPECT_EQ(p.cost, cost_of({41}) + 16);
}

// Every stage here empties the column (residual cost 1 bit), so a chain's cost is the side costs
// the test gives plus 1.
struct Scripted {
  double dict_side, delta_side;
  double operator()(const tv::TStage& s, Col& w) const {
    w.clear();
    return s.tag == 1 ? dict_side : delta_side;
  }
};

TEST_F(PipelineSearch, MarginsAndDictionaryRule) {
  const Col column = noise(400, 7, 1 << 20);
  ASSERT_GT(cost_of(column), 2000);
  const double base = cost_of(column);
  struct Case {
    const char* name;
    double dict_side, delta_side;  // chain costs: side + 1
    mcvec<int32_t> tags;
    double cost;
  } cases[] = {
      // The dictionary chain costs 1000, the plain one 1066 = 1000 * 1.002 + 64: plain.
      {"plain within 0.2 % + 64 bits", 999, 1065, {0}, 1066},
      {"plain beyond it", 999, 1065.5, {1}, 1000},
      {"a stage that saves exactly half a bit", 1e9, base - 1.5, {}, base},
      {"a stage that saves a little more", 1e9, base - 1.5 - 1e-9, {0}, base - 0.5 - 1e-9},
  };
  for (const Case& c : cases) {
    m2::SearchRules rules;
    rules.price = Scripted{c.dict_side, c.delta_side};
    rules.passes = 1;
    const m2::Pipe p = m2::greedy_pipeline(column, {}, rules);
    EXPECT_EQ(tags(p.stages), c.tags) << c.name;
    EXPECT_EQ(p.cost, c.cost) << c.name;
  }
}

// k^7 keeps shrinking under each further difference: the seventh would still save bits, but
// the tuple search stops after six.
TEST_F(PipelineSearch, SixPassesAtMost) {
  Col column;
  for (long long k = 0; k < 400; ++k) column.push_back(k * k * k * k * k * k * k);
  const m2::Pipe six = m2::search_pipeline(column, {});
  EXPECT_EQ(six.stages.size(), 6u);
  m2::SearchRules rules;
  rules.price = m2::stage_apply;
  rules.passes = 7;
  const m2::Pipe seven = m2::greedy_pipeline(column, {}, rules);
  EXPECT_EQ(seven.stages.size(), 7u);
  EXPECT_LT(seven.cost, six.cost - 0.5);
}

TEST_F(PipelineSearch, RampTakesDifferences) {
  const Col column = ramp(1000, 1000, 3);
  const m2::Pipe p = m2::search_pipeline(column, {});
  ASSERT_FALSE(p.stages.empty());
  EXPECT_EQ(p.stages[0].tag, 0);
  // The cost is that of the chain on the column.
  Col w = column;
  double side = 0;
  for (const auto& s : p.stages) side += m2::stage_apply(s, w);
  EXPECT_DOUBLE_EQ(p.cost, cost_of(w) + side);
  EXPECT_LT(p.cost, cost_of(column) / 10);
}

// Each thread has its own sandbox, and the same column gives the same chain on every thread.
TEST_F(PipelineSearch, SameChainOnEveryThread) {
  Col column = ramp(3000, 0, 5);
  const Col wobble = noise(3000, 17, 3);
  for (size_t i = 0; i < column.size(); ++i) column[i] += wobble[i] * 1000;
  const m2::Pipe here = m2::search_pipeline(column, {});
  std::vector<m2::Pipe> got(4);
  std::vector<const m2::Sandbox*> boxes(4);
  std::vector<std::thread> threads;
  for (size_t t = 0; t < got.size(); ++t)
    threads.emplace_back([&, t] {
      got[t] = m2::search_pipeline(column, {});
      boxes[t] = m2::g_sandbox_p;
      mc::ResetState();
    });
  for (auto& t : threads) t.join();
  for (size_t t = 0; t < got.size(); ++t) {
    EXPECT_EQ(tags(got[t].stages), tags(here.stages)) << t;
    EXPECT_EQ(got[t].cost, here.cost) << t;
    EXPECT_NE(boxes[t], m2::g_sandbox_p) << t;
  }
}

TEST_F(PipelineSearch, StageApplyParameterCosts) {
  tv::TStage grid = stage(23);
  grid.rec.kind = mc::kStageGrid;
  grid.rec.float_size = 8;
  const double one = 1.0;
  std::memcpy(&grid.rec.step, &one, 8);
  struct Case {
    const char* name;
    tv::TStage s;
    uint64_t origin;
    double parameters;
  } cases[] = {
      {"tag 5", stage(5), 0, 16},
      {"tag 2", stage(2, 4, 1), 0, 80},
      {"tag 3", stage(3, 3, 2), 0, 144},
      {"tag 23 at origin +0", grid, 0, 81},
      {"tag 23 at origin -0", grid, 1ull << 63, 81},
      {"tag 23 elsewhere", grid, 0x3FF0000000000000ull, 144},
  };
  for (Case c : cases) {
    c.s.rec.origin = c.origin;
    Col w = ramp(64, 5, 4);
    Col mirror = w;
    tv::Streams streams;
    m2::sandbox().fwd.forward(c.s, mirror, mirror.size(), streams);
    double expected = c.parameters;
    for (const auto& st : streams) expected += cost_of(st);
    EXPECT_EQ(m2::stage_apply(c.s, w), expected) << c.name;
    EXPECT_EQ(w, mirror) << c.name;
  }
}

TEST_F(PipelineSearch, SandboxReferenceColumns) {
  EXPECT_EQ(m2::g_sandbox_p, nullptr);
  m2::Sandbox& box = m2::sandbox();
  box.ref(0, 0, {1, 2, 3});
  box.ref(2, 1, {10, 20, 30});
  // A column of the table itself, stored where the table has to grow first.
  box.ref(2, 5, box.fwd.dec.cols[2][1]);
  box.ref(2, 5, box.fwd.dec.cols[2][5]);
  tv::TStage minus = stage(4);
  minus.keys.push_back(tv::Key{0, 2, 5, 0, 0});
  Col w = {11, 22, 33};
  EXPECT_EQ(m2::stage_apply(minus, w), 16);
  EXPECT_EQ(w, (Col{1, 2, 3}));
  box.ref(2, 5, {0, 0, 1});
  w = {11, 22, 33};
  m2::stage_apply(minus, w);
  EXPECT_EQ(w, (Col{11, 22, 32}));
  minus.keys[0] = tv::Key{0, 3, 0, 0, 0};
  EXPECT_THROW(m2::stage_apply(minus, w), std::runtime_error);

  mc::ResetState();
  EXPECT_EQ(m2::g_sandbox_p, nullptr);
  EXPECT_TRUE(m2::sandbox().fwd.dec.cols.empty());
}

}  // namespace
