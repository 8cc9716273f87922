// Stage pricing in a trial's sandbox: the dictionary priced from its build and the general path
// beyond its limit, the fixed costs by tag, pipe_cost's outputs, and pipe_cost_ext's exponent.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <set>

#include "mathcodec/plan/cost_model.h"
#include "mathcodec/engine/dmath.h"
#include "mathcodec/plan/trial_sandbox.h"
#include "mathcodec/plan/tests/test_columns.h"

using namespace mc;

namespace {

using namespace plantest;

// The side cost the general path must give: fixed + 16 + scost of each stream the forward emits;
// the column is run through the forward too.
double general_cost(m2::dtx::Sand& sand, const tv::TStage& s, Col& column, double fixed) {
  tv::Streams streams;
  sand.fwd.forward(s, column, column.size(), streams);
  double cost = fixed + 16;
  for (const auto& st : streams) cost = cost + cost_of(st);
  return cost;
}

class TrialSandbox : public ::testing::Test {
 protected:
  void TearDown() override { mc::ResetState(); }
  m2::dtx::Sand sand;
};

TEST_F(TrialSandbox, DictionaryPricedFromItsBuild) {
  struct Case {
    const char* name;
    Col column, indices, priced;
  } cases[] = {
      {"5, 3, 5, 9", {5, 3, 5, 9}, {1, 0, 1, 2}, {3, 2, 4}},
      {"one distinct value", Col(50, -8), Col(50, 0), {-8}},
      {"wrapping differences", {INT64_MAX, INT64_MIN, 0}, {2, 0, 1}, {INT64_MIN, INT64_MIN, INT64_MAX}},
  };
  for (Case& c : cases) {
    EXPECT_EQ(m2::dtx::apply_stage(sand, stage(1), c.column), cost_of(c.priced) + 16) << c.name;
    EXPECT_EQ(c.column, c.indices) << c.name;
  }
}

TEST_F(TrialSandbox, DictionaryBeyondItsLimitRunsTheForward) {
  Col column(1048577);
  for (size_t i = 0; i < column.size(); ++i) column[i] = static_cast<long long>(i * 7 % column.size());
  Col mirror = column;
  const double expected = general_cost(sand, stage(1), mirror, 0);
  EXPECT_EQ(m2::dtx::apply_stage(sand, stage(1), column), expected);
  EXPECT_EQ(column, mirror);
}

// A stage of `tag` whose keys name the reference columns 0..keys-1 of class 1, set by `set`.
tv::TStage keyed(int32_t tag, int keys, const std::function<void(tv::TStage&)>& set = nullptr) {
  tv::TStage s = stage(tag);
  for (int j = 0; j < keys; ++j) s.keys.push_back(tv::Key{0, 1, j, 0, 0});
  if (set) set(s);
  return s;
}

uint64_t f64_bits(double d) {
  uint64_t b;
  std::memcpy(&b, &d, 8);
  return b;
}

TEST_F(TrialSandbox, FixedCostsByTag) {
  // Reference columns of class 1 (none zero, for the stages that divide by them) and one real
  // latent of class 0, for the keys of the stages below.
  sand.ref(1, 0, noise(64, 3, 40));
  for (long long& v : sand.fwd.dec.cols[1][0]) v += 1;
  sand.ref(1, 1, noise(64, 4, 1000));
  sand.fwd.dec.lat_reals.assign(1, mcvec<mcvec<unsigned long long>>(1, mcvec<unsigned long long>(64, f64_bits(1.5))));
  sand.fwd.dec.lat_cols.assign(1, mcvec<Col>(1));
  tv::TStage split32 = keyed(7, 1);
  for (long long v = 0; v < 32; ++v) split32.vals.push_back(v);
  tv::TStage grid = stage(23);
  grid.rec.kind = mc::kStageGrid;
  grid.rec.float_size = 8;
  grid.rec.step = f64_bits(1.0);
  tv::TStage grid_minus_zero = grid, grid_at_one = grid;
  grid_minus_zero.rec.origin = f64_bits(-0.0);
  grid_at_one.rec.origin = f64_bits(1.0);
  tv::TStage bits = stage(16);
  tv::ExNode leaf, diff;
  diff.op = 3;
  diff.child0 = 0;
  tv::TLeaf input;
  const Col column = noise(64, 9, 1000);
  tv::fit_bits(bits, column);
  struct Case {
    const char* name;
    tv::TStage s;
    double fixed;
  } cases[] = {
      {"0 delta", stage(0), 0},
      {"1 dictionary on no values", stage(1), 0},
      {"2 step", stage(2, 3), 64},
      {"3 scale", stage(3, 3, 2), 128},
      {"4 key difference", keyed(4, 1), 16},
      {"5 decrement", stage(5), 16},
      {"6 reference delta", keyed(6, 1), 16},
      {"7 split by 3 values", keyed(7, 1, [](tv::TStage& s) { s.vals = {1, 2, 3}; }), 96},
      {"7 split by 32 values", split32, 1024},
      {"8 float quantum", stage(8, 3), 40},
      {"9 quantum", stage(9, 5), 24},
      {"10 key quotient", keyed(10, 1), 24},
      {"11 unit delta", stage(11), 16},
      {"12 key unit delta", keyed(12, 1), 16},
      {"13 bound", keyed(13, 2), 16},
      {"14 weekday", keyed(14, 0, [](tv::TStage& s) { s.vals = {0, 1, 2, 3, 4}; }), 8},
      {"15 float product", keyed(15, 0, [](tv::TStage& s) {
         s.width = 64;
         s.keys = {tv::Key{0, 1, 1, 0, 0}, tv::Key{4, 0, 0, 0, 0}};
       }), 24},
      {"16 bits", bits, 32},
      {"17 expression of 2 nodes", keyed(17, 1, [&](tv::TStage& s) {
         s.nodes = {leaf, diff};
         s.leaves = {input};
       }), 48},
      {"18", stage(18), 0},
      {"19", stage(19), 0},
      {"20", stage(20), 0},
      {"21", stage(21), 0},
      {"22 cast", keyed(22, 0, [](tv::TStage& s) { s.rec.float_size = 8; }), 0},
      {"23 grid at +0", grid, 65},
      {"23 grid at -0", grid_minus_zero, 65},
      {"23 grid at 1", grid_at_one, 128},
      {"24 printed equal", keyed(24, 1, [](tv::TStage& s) { s.width = 64, s.pow10 = 1; }), 24},
      {"25 linear prediction", keyed(25, 1, [](tv::TStage& s) { s.a = 1, s.b = 2; }), 32},
      {"26 ratio", keyed(26, 2, [](tv::TStage& s) { s.a = 1; }), 40},
      {"27 radix", stage(27, 100, 60), 16},
      {"28 key rank", keyed(28, 1, [](tv::TStage& s) { s.n = 2; }), 24},
  };
  std::set<int32_t> tags;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tags.insert(c.s.tag);
    Col priced = c.s.tag == 1 ? Col{} : column;
    Col mirror = priced;
    const double expected = general_cost(sand, c.s, mirror, c.fixed);
    EXPECT_EQ(m2::dtx::apply_stage(sand, c.s, priced), expected);
    EXPECT_EQ(priced, mirror);
  }
  EXPECT_EQ(tags.size(), 29u);
}

TEST_F(TrialSandbox, PipeCostOutputs) {
  const Col column = noise(300, 5, 1 << 16);
  Col residual = {1, 2}, flagged = {3};
  EXPECT_EQ(m2::dtx::pipe_cost(sand, {}, column, &residual, &flagged), cost_of(column));
  EXPECT_EQ(residual, column);
  EXPECT_TRUE(flagged.empty());

  tv::TStage tapped = stage(0);
  tapped.tap = 1;
  const mcvec<tv::TStage> chain = {tapped, stage(5)};
  Col w = column;
  double side = m2::dtx::apply_stage(sand, chain[0], w);
  const Col after_tap = w;
  side = side + m2::dtx::apply_stage(sand, chain[1], w);
  EXPECT_EQ(m2::dtx::pipe_cost(sand, chain, column, &residual, &flagged), cost_of(w) + side);
  EXPECT_EQ(residual, w);
  EXPECT_EQ(flagged, after_tap);
}

TEST_F(TrialSandbox, PipeCostExtExponent) {
  // Random values then a constant: the whole costs barely more than its first half (exponent
  // clamped to 0.25). A constant then random values: it costs far more (clamped to 1).
  Col flat_tail = noise(400, 11, 1 << 20), flat_head(400, 5);
  for (size_t i = 200; i < 400; ++i) flat_tail[i] = 5;
  const Col tail = noise(200, 12, 1 << 20);
  std::copy(tail.begin(), tail.end(), flat_head.begin() + 200);
  sand.ref(0, 0, noise(400, 13, 3));
  tv::TStage split = stage(7);
  split.keys.push_back(tv::Key{0, 0, 0, 0, 0});
  split.vals = {0, 1};
  struct Case {
    const char* name;
    double f;
    Col column;
    mcvec<tv::TStage> stages;
    double factor;  // of the plain cost
  } cases[] = {
      {"f 1.05", 1.05, flat_head, {}, 1},
      {"127 values", 4, Col(flat_head.begin(), flat_head.begin() + 127), {}, 1},
      {"cost barely grows", 4, flat_tail, {}, dmath::pow(4, 0.25)},
      {"cost grows fast", 4, flat_head, {}, 4},
      {"split by context", 4, flat_tail, {split}, 4},
  };
  for (const Case& c : cases) {
    m2::dtx::g_kr_scale = c.f;
    const double plain = m2::dtx::pipe_cost(sand, c.stages, c.column);
    EXPECT_EQ(m2::dtx::pipe_cost_ext(sand, c.stages, c.column), plain * c.factor) << c.name;
  }
}

// A bits stage fitted to a whole column is priced on its first half too (the extrapolation to
// the whole table): there it codes the half's contexts, as a stage fitted to the half would.
TEST_F(TrialSandbox, BitsStagePricedOnShorterColumns) {
  const Col column = noise(400, 21, 1 << 12);
  const Col half(column.begin(), column.begin() + 200);
  tv::TStage whole = stage(16), fitted = stage(16);
  tv::fit_bits(whole, column);
  tv::fit_bits(fitted, half);
  ASSERT_NE(whole.n, fitted.n);
  EXPECT_EQ(m2::dtx::pipe_cost(sand, {whole}, half), m2::dtx::pipe_cost(sand, {fitted}, half));
  m2::dtx::g_kr_scale = 4;
  EXPECT_GT(m2::dtx::pipe_cost_ext(sand, {whole}, column), m2::dtx::pipe_cost(sand, {whole}, column));
}

}  // namespace
