#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mathcodec/plan/coding_order.h"
#include "mathcodec/discover/pipeline_picking.h"
#include "mathcodec/plan/token_mode.h"
#include "tests/support/mathcodec/text_programs.h"

using namespace mc;

namespace {

using Col = mcvec<long long>;

// A discovery state with the given classes (the last one the unmatched lines') whose parsed
// columns are already in the sandbox's decoder, as the column phase leaves them.
struct Fixture {
  m2::dtx::TD td;

  Fixture(const std::vector<tv::Cls>& classes, const std::vector<std::vector<Col>>& columns,
          const std::vector<std::vector<std::string>>& tokens = {}) {
    td.sand = std::make_unique<m2::dtx::Sand>();
    tv::Frame& f = td.sand->frame;
    f = mctest::frame(classes);
    f.classes.back().coded = false;
    f.n_tmpl = f.n_classes - 1;
    tv::Decoder& dec = td.sand->fwd.dec;
    dec.setup(f);
    td.classes.resize(classes.size());
    for (size_t c = 0; c < columns.size(); ++c) {
      td.classes[c].toks.resize(classes[c].slot_parts.size());
      for (size_t s = 0; s < columns[c].size(); ++s) dec.cols[c][s] = columns[c][s];
    }
    for (size_t s = 0; s < tokens.size(); ++s)
      td.classes[0].toks[s].assign(tokens[s].begin(), tokens[s].end());
  }

  tv::Slot& slot(size_t c, size_t s) {
    tv::Cls& cls = td.sand->frame.classes[c];
    return cls.parts[static_cast<size_t>(cls.slot_parts[s])].slot;
  }
  const mcvec<tv::TStage>& stages(size_t c, size_t s) { return slot(c, s).stages; }
  tv::Decoder& dec() { return td.sand->fwd.dec; }
};

Col noisy(size_t n, uint32_t seed, long long span) {
  Col out(n);
  for (size_t i = 0; i < n; ++i) {
    seed = seed * 1664525u + 1013904223u;
    out[i] = static_cast<long long>((seed >> 8) % static_cast<uint32_t>(span));
  }
  return out;
}

Col plus(const Col& a, const Col& b) {
  Col out(a.size());
  for (size_t i = 0; i < a.size(); ++i) out[i] = a[i] + b[i];
  return out;
}

// The (class, slot) pairs that the stages' keys of kinds 0, 1, 2, 3 and 6 read.
std::set<std::pair<int, int>> slots_read(const mcvec<tv::TStage>& stages) {
  std::set<std::pair<int, int>> out;
  for (const tv::TStage& st : stages)
    for (const tv::Key& k : st.keys)
      if (k.kind <= 3 || k.kind == 6) out.insert({k.w1, k.w2});
  return out;
}

bool has_keys(const mcvec<tv::TStage>& stages) {
  for (const tv::TStage& st : stages)
    if (!st.keys.empty()) return true;
  return false;
}

tv::Cls numeric_class(int slots, bool token_last = false) {
  std::vector<tv::Part> parts;
  for (int s = 0; s < slots; ++s) {
    parts.push_back(mctest::lit(s ? "," : "v"));
    parts.push_back(mctest::slot(token_last && s == slots - 1 ? 2 : 0));
  }
  return mctest::coded(parts);
}

const size_t kRows = 400;

// Class 0: a large random slot, the same plus a little noise, a token slot; class 1: the first
// slot again plus noise; the unmatched lines' class.
Fixture correlated() {
  const Col base = noisy(kRows, 1, 1000000);
  const Col near = plus(base, noisy(kRows, 2, 4));
  const Col other = plus(base, noisy(kRows, 3, 8));
  std::vector<std::string> toks;
  for (size_t i = 0; i < kRows; ++i) toks.push_back(i % 3 ? "alpha" : "beta");
  return Fixture({numeric_class(3, true), numeric_class(1), mctest::raw_class()},
                 {{base, near, {}}, {other}}, {{}, {}, toks});
}

// In full mode a slot takes earlier slots of its class and slots of earlier classes as keys,
// never a later slot; a token slot gets a token mode only and is no context.
TEST(PipelinePicking, FullModeKeysReadEarlierSlots) {
  Fixture f = correlated();
  ASSERT_TRUE(m2::dtx::pick_pipelines(f.td, true, {}, {}, {}));
  EXPECT_TRUE(slots_read(f.stages(0, 0)).empty());
  EXPECT_EQ(slots_read(f.stages(0, 1)), (std::set<std::pair<int, int>>{{0, 0}}));
  EXPECT_EQ(slots_read(f.stages(1, 0)).count({0, 0}), 1u);
  EXPECT_TRUE(f.stages(0, 2).empty());
  EXPECT_EQ(f.slot(0, 2).tok_mode, m2::choose_token_mode(f.td.classes[0].toks[2], 0));
  EXPECT_TRUE(f.dec().raw[0][2].empty());
  EXPECT_TRUE(f.dec().tapped[0][2].empty());
  // Every numeric slot left its residual and its key view for the keys of later slots.
  EXPECT_EQ(f.dec().raw[0][1].size(), kRows);
  EXPECT_EQ(f.dec().tapped[1][0].size(), kRows);
  EXPECT_TRUE(f.td.sand->frame.classes[2].parts.empty());
}

// In plain mode each slot's pipeline is its own: no stage reads another column.
TEST(PipelinePicking, PlainModeSearchesOwnPipelines) {
  Fixture f = correlated();
  ASSERT_TRUE(m2::dtx::pick_pipelines(f.td, false, {}, {}, {}));
  for (size_t c = 0; c < 2; ++c)
    for (size_t s = 0; s < f.td.sand->frame.classes[c].slot_parts.size(); ++s) EXPECT_FALSE(has_keys(f.stages(c, s)));
  EXPECT_EQ(f.dec().raw[0][0].size(), kRows);
}

// A fixed-length token slot gets the token mode of fixed-length tokens.
TEST(PipelinePicking, FixedLengthTokens) {
  std::vector<std::string> toks;
  for (size_t i = 0; i < 300; ++i) toks.push_back(std::string(1, static_cast<char>('a' + i % 7)) + "xyz");
  std::vector<tv::Part> parts = {mctest::slot(2, [](tv::Slot& s) {
    s.align = 2;
    s.width = 4;
  })};
  Fixture f({mctest::coded(parts), mctest::raw_class()}, {{{}}}, {toks});
  ASSERT_TRUE(m2::dtx::pick_pipelines(f.td, true, {}, {}, {}));
  EXPECT_EQ(f.slot(0, 0).tok_mode, m2::choose_token_mode(f.td.classes[0].toks[0], 4));
}

// A slot without values ends with no stages and leaves nothing for keys.
TEST(PipelinePicking, EmptyColumnGetsNoStages) {
  Fixture f({numeric_class(2), mctest::raw_class()}, {{{}, noisy(50, 4, 100)}});
  f.slot(0, 0).stages.push_back(mctest::stage(0));
  ASSERT_TRUE(m2::dtx::pick_pipelines(f.td, true, {}, {}, {}));
  EXPECT_TRUE(f.stages(0, 0).empty());
  EXPECT_TRUE(f.dec().raw[0][0].empty());
  EXPECT_TRUE(f.dec().tapped[0][0].empty());
  EXPECT_FALSE(slots_read(f.stages(0, 1)).count({0, 0}));
}

// A plan's pipeline is taken as the plan made it in plain mode; in full mode it may only gain a
// context split at its end.
TEST(PipelinePicking, PlannedPipelines) {
  const Col base = noisy(kRows, 5, 1000);
  for (bool full : {false, true}) {
    SCOPED_TRACE(full ? "full" : "plain");
    Fixture f({numeric_class(2), mctest::raw_class()}, {{base, plus(base, noisy(kRows, 6, 3))}});
    m2::dtx::NumPlans plans;
    plans[0].pipes[1] = {mctest::stage(4, {{0, 0, 0, 0, 0}})};
    ASSERT_TRUE(m2::dtx::pick_pipelines(f.td, full, {}, {}, plans));
    const mcvec<tv::TStage>& got = f.stages(0, 1);
    ASSERT_GE(got.size(), 1u);
    EXPECT_EQ(got[0].tag, 4);
    if (!full) {
      EXPECT_EQ(got.size(), 1u);
    }
    for (size_t i = 1; i < got.size(); ++i) EXPECT_EQ(got[i].tag, 7);
    EXPECT_EQ(f.dec().raw[0][1].size(), kRows);
  }
}

// A slot that a plan's pipeline reads, directly or through another slot, is searched first and
// never offered the slots that read it: its pipeline reads neither, though both follow it closely.
TEST(PipelinePicking, DependantsAreNoKeys) {
  const Col base = noisy(kRows, 9, 1000000);
  Fixture f({numeric_class(4), mctest::raw_class()},
            {{plus(base, noisy(kRows, 10, 3)), plus(base, noisy(kRows, 11, 3)), base, plus(base, noisy(kRows, 12, 3))}});
  m2::dtx::NumPlans plans;
  plans[0].pipes[0] = {mctest::stage(4, {{0, 0, 1, 0, 0}})};
  plans[0].pipes[1] = {mctest::stage(4, {{0, 0, 2, 0, 0}})};
  ASSERT_TRUE(m2::dtx::pick_pipelines(f.td, true, {}, {}, plans));
  EXPECT_FALSE(has_keys(f.stages(0, 2)));
  // Slot 3 comes after all of them and may read any.
  EXPECT_FALSE(slots_read(f.stages(0, 3)).empty());
  mcvec<int> order;
  EXPECT_TRUE(m2::dtx::slot_order(f.td.sand->frame, 0, order));
}

// A planned class whose pipelines read each other has no slot order: the call stops there,
// leaving the classes before it done and the ones after it as they were.
TEST(PipelinePicking, PlanWithoutSlotOrderStops) {
  const Col v = noisy(100, 7, 1000);
  Fixture f({numeric_class(1), numeric_class(2), numeric_class(1), mctest::raw_class()}, {{v}, {v, v}, {v}});
  f.slot(2, 0).stages.push_back(mctest::stage(0));
  m2::dtx::NumPlans plans;
  plans[1].pipes[0] = {mctest::stage(4, {{0, 1, 1, 0, 0}})};
  plans[1].pipes[1] = {mctest::stage(4, {{0, 1, 0, 0, 0}})};
  EXPECT_FALSE(m2::dtx::pick_pipelines(f.td, true, {}, {}, plans));
  EXPECT_EQ(f.dec().raw[0][0].size(), 100u);
  EXPECT_EQ(f.stages(1, 0).size(), 1u);
  EXPECT_EQ(f.stages(1, 0)[0].keys[0].w2, 1);
  ASSERT_EQ(f.stages(2, 0).size(), 1u);
  EXPECT_EQ(f.stages(2, 0)[0].tag, 0);
  EXPECT_TRUE(f.dec().raw[2][0].empty());
}

// An index pointer's slot starts its pipeline with the stage that takes one off every value.
TEST(PipelinePicking, IndexPointersStartWithDecrement) {
  const Col v = noisy(300, 8, 20);
  Fixture f({numeric_class(2), mctest::raw_class()}, {{v, v}});
  const m2::dtx::PtrSlots ptrs = {{0, {{1, 0}}}};
  for (bool full : {false, true}) {
    ASSERT_TRUE(m2::dtx::pick_pipelines(f.td, full, ptrs, {}, {}));
    EXPECT_TRUE(f.stages(0, 0).empty() || f.stages(0, 0)[0].tag != 5);
    ASSERT_FALSE(f.stages(0, 1).empty());
    EXPECT_EQ(f.stages(0, 1)[0].tag, 5);
  }
}

}  // namespace
