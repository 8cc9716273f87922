// The float phases of the class planner on classes built in a sandbox: decimal digits and
// chainable slots, the denominator latent or base multiplier, exact ticks with their rounding,
// era grids with the grid latent and the stages they give, step factors, and the refinement
// against relations.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>

#include "mathcodec/plan/class_plan_phases.h"
#include "mathcodec/plan/float_ticks.h"
#include "mathcodec/plan/quantum_ticks.h"
#include "mathcodec/plan/step_factors.h"
#include "mathcodec/plan/tests/test_columns.h"
#include "mathcodec/plan/tick_grids.h"

using namespace plantest;
using mc::mcvec;

namespace {

constexpr int kFloat = 4;

Col doubles(const mcvec<double>& v) {
  Col c;
  for (double x : v) c.push_back(std::bit_cast<long long>(x));
  return c;
}

Col floats32(const mcvec<double>& v) {
  Col c;
  for (double x : v) c.push_back(std::bit_cast<int32_t>(static_cast<float>(x)));
  return c;
}

// n prices k / den[i] on a walk of k from `first`; den switches from d1 to d2 at row `at`.
mcvec<double> fractions(size_t n, uint64_t seed, double d1, double d2, size_t at) {
  const Col steps = noise(n, seed, 5);
  mcvec<double> out;
  long long k = 4000;
  for (size_t i = 0; i < n; ++i) {
    k = std::max(1ll, k + steps[i] - 2);
    out.push_back(static_cast<double>(k) / (i < at ? d1 : d2));
  }
  return out;
}

class FloatPhases : public ::testing::Test {
 protected:
  void TearDown() override { mc::ResetState(); }

  // Class 0 with float slots of the given widths and their columns, and the planner's working
  // data over it with the setup plan_class makes.
  m2::dtx::ClassPlanState& make(const mcvec<int>& widths, const mcvec<Col>& columns) {
    tv::Cls cls;
    for (int w : widths) {
      tv::Part p;
      p.lit = false;
      p.slot.kind = kFloat;
      p.slot.bits = w;
      cls.slot_parts.push_back(static_cast<int32_t>(cls.parts.size()));
      cls.parts.push_back(p);
    }
    cls.n_slots = static_cast<int32_t>(widths.size());
    sand.frame.classes = {cls};
    tv::Decoder& dec = sand.fwd.dec;
    dec.setup(sand.frame);
    for (size_t s = 0; s < columns.size(); ++s) dec.cols[0][s] = columns[s];
    dec.tapped[0].assign(widths.size(), {});
    dec.lat_cols[0].assign(m2::dtx::kFirstStepFactor, {});
    dec.lat_reals[0].assign(m2::dtx::kFirstStepFactor, {});
    st = std::make_unique<m2::dtx::ClassPlanState>(sand, 0, plan, false);
    for (size_t s = 0; s < widths.size(); ++s) st->numeric.push_back(static_cast<int>(s));
    st->n = columns[0].size();
    return *st;
  }

  // The phases up to the exact ticks.
  void run(m2::dtx::ClassPlanState& s) {
    m2::dtx::find_window_quanta(s);
    m2::dtx::find_decimal_floats(s);
    m2::dtx::plan_quantum_levels(s);
    m2::dtx::plan_float_denominators(s);
    m2::dtx::plan_exact_ticks(s);
  }

  const m2::dtx::LatP* latent(const std::string& name) const {
    for (const m2::dtx::LatP& l : plan.lats)
      if (l.name == name) return &l;
    return nullptr;
  }

  m2::dtx::Sand sand;
  m2::dtx::NumPlan plan;
  std::unique_ptr<m2::dtx::ClassPlanState> st;
};

TEST_F(FloatPhases, TicksOfPrintedFractions) {
  const size_t n = 600;
  struct Case {
    const char* name;
    int width;
    Col column;
    int digits;
    long long base;  // 0: a "den" latent
    bool ticked;
  } cases[] = {
      {"quarters", 64, doubles(fractions(n, 1, 4, 4, n)), 2, 4, true},
      {"halves stored as binary32", 32, floats32(fractions(n, 2, 2, 2, n)), 1, 2, true},
      // Tenths are the printed digits themselves, no coarser grid: no ticks.
      {"tenths", 64, doubles(fractions(n, 2, 10, 10, n)), 1, 1, false},
      // Eighths after quarters would need no change (4 divides 8): tenths after quarters do.
      {"quarters, then tenths", 64, doubles(fractions(n, 3, 4, 10, 320)), 2, 0, true},
      {"whole numbers", 64, doubles(fractions(n, 4, 1, 1, n)), 0, 1, false},
      {"thirds", 64, doubles(fractions(n, 5, 3, 3, n)), -1, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    plan = {};
    m2::dtx::ClassPlanState& s = make({c.width}, {c.column});
    run(s);
    if (c.digits < 0) {
      EXPECT_TRUE(s.no_decimal_floats);
      EXPECT_TRUE(s.exact_chain.empty());
      continue;
    }
    ASSERT_EQ(s.fl.count(0), 1u);
    EXPECT_EQ(s.fl[0].digits, c.digits);
    EXPECT_EQ(s.fl[0].width, c.width);
    ASSERT_EQ(s.exact_chain.size(), c.ticked ? 1u : 0u);
    if (!c.ticked) continue;
    if (c.base == 0) {
      ASSERT_TRUE(latent("den"));
      EXPECT_TRUE(s.den_adopted);
      EXPECT_EQ(s.row_mult.front(), 4);
      EXPECT_EQ(s.row_mult.back(), 10);
      ASSERT_EQ(s.lat_keys.size(), s.grid_keys_from + (s.grid_adopted ? 1 : 0));
      EXPECT_EQ(s.lat_keys[0].w2, m2::dtx::kLatDenominator);
    } else {
      EXPECT_FALSE(latent("den"));
      EXPECT_EQ(s.base_mult, c.base);
    }
    // The ticks give every value back through the tick stage's arithmetic.
    const Col& ticks = s.ticks.at(0);
    for (size_t i = 0; i < n; ++i) {
      long long bits = 0;
      ASSERT_TRUE(m2::dtx::tick_bits(ticks[i], s.row_mult[i], c.width, c.digits, s.fl[0].round, bits));
      ASSERT_EQ(bits, c.column[i]) << i;
    }
    // Its pipeline starts with the tick stage over the latent keys, and its side column is the
    // ticks divided by the grid.
    const mcvec<tv::TStage>& pre = s.prefix.at(0);
    ASSERT_FALSE(pre.empty());
    EXPECT_EQ(pre[0].tag, 8);
    EXPECT_EQ(pre[0].a, s.base_mult);
    EXPECT_EQ(pre[0].keys.size(), s.grid_keys_from);
    EXPECT_EQ(pre.size(), s.grid_adopted ? 2u : 1u);
    EXPECT_EQ(pre.back().tap, 1);
    EXPECT_EQ(s.rel_candidates.at(0), -1);
    const Col& side = s.side.at(0);
    for (size_t i = 0; i < n; ++i) ASSERT_EQ(side[i], s.grid_adopted ? ticks[i] / s.grid[i] : ticks[i]) << i;
  }
}

TEST_F(FloatPhases, RoundingRuleOfTies) {
  // Quarters printed with one decimal, ties to even (0.25 as 0.2, 0.75 as 0.8): the nearest
  // tick of every odd quarter is a tie, which only half-to-even prints back.
  mcvec<double> printed;
  for (int t = 1; t <= 1000; ++t) {
    char b[32];
    std::snprintf(b, sizeof b, "%.1f", t / 4.0);
    printed.push_back(std::strtod(b, nullptr));
  }
  int round = -1;
  const auto even = m2::dtx::float_ticks(doubles(printed), Col(printed.size(), 4), 64, 1, round);
  ASSERT_TRUE(even);
  EXPECT_EQ(round, 1);
  EXPECT_EQ((*even)[0], 1);  // 0.25 printed as 0.2 is tick 1
  // Worked values: quarters with 2 digits under 4 are ticks 1, 2, 7 under half-up.
  const Col q = doubles({0.25, 0.5, 1.75});
  const auto t = m2::dtx::float_ticks(q, Col(3, 4), 64, 2, round);
  ASSERT_TRUE(t);
  EXPECT_EQ(*t, (Col{1, 2, 7}));
  EXPECT_EQ(round, 0);
  // 89 % of the rows exact is not enough; 90 % is.
  for (int bad : {11, 10}) {
    mcvec<double> v;
    for (int i = 0; i < 100; ++i) v.push_back(i < bad ? 0.3333 + i : i / 4.0);
    EXPECT_EQ(m2::dtx::float_ticks(doubles(v), Col(100, 4), 64, 2, round).has_value(), bad == 10) << bad;
  }
}

TEST_F(FloatPhases, EraGrids) {
  // Ticks in whole hundreds under multiplier 100, then multiples of 3 under multiplier 12.
  const size_t n = 800;
  const Col walk = noise(n, 9, 4000);
  Col ticks(n), r(n);
  long long k = 100000;
  for (size_t i = 0; i < n; ++i) {
    k += walk[i] - 2000;
    ticks[i] = i < 500 ? 100 * k : 3 * k;
    r[i] = i < 500 ? 100 : 12;
  }
  const mcvec<m2::dtx::TickCol> cols{{3, &ticks, false}};
  EXPECT_EQ(m2::dtx::era_bounds(r), (mcvec<size_t>{0, 500, 800}));
  const auto g = m2::dtx::era_grids(cols, r, nullptr);
  ASSERT_TRUE(g);
  EXPECT_EQ((*g)[0], 100);
  EXPECT_EQ((*g)[499], 100);
  EXPECT_EQ((*g)[500] % 3, 0);
  EXPECT_EQ((*g)[799], (*g)[500]);
  // A multiplier without divisors (a product that wrapped) keeps grid 1, never 0.
  EXPECT_EQ(*m2::dtx::era_grids(cols, Col(n, -6), nullptr), Col(n, 1));
  // A relation to a slot without ticks: no refinement.
  std::map<int, m2::dtx::RelDesc> rel{{3, {2, 5, 0}}};
  EXPECT_FALSE(m2::dtx::era_grids(cols, r, &rel));
  rel[3] = {0, 0, 0};
  EXPECT_EQ(*m2::dtx::era_grids(cols, r, &rel), *g);
}

TEST_F(FloatPhases, GridLatentComesAndGoes) {
  const size_t n = 600;
  m2::dtx::ClassPlanState& s = make({64}, {doubles(fractions(n, 6, 4, 4, n))});
  run(s);
  ASSERT_EQ(s.exact_chain.size(), 1u);
  mcvec<long long> grid(n, 1);
  for (size_t i = 0; i < 300; ++i) grid[i] = 2;
  m2::dtx::record_grid(s, grid);
  ASSERT_TRUE(latent("g"));
  EXPECT_EQ(s.latent_column(m2::dtx::kLatGrid), grid);
  EXPECT_EQ(s.lat_key_mults.back(), -1);
  EXPECT_EQ(s.prefix.at(0).size(), 2u);
  EXPECT_EQ(s.prefix.at(0)[1].tag, 10);
  m2::dtx::record_grid(s, grid);
  EXPECT_EQ(std::count_if(plan.lats.begin(), plan.lats.end(), [](const m2::dtx::LatP& l) { return l.name == "g"; }), 1);
  // All ones: no grid latent, the tick stage tapped alone, the plain ticks as side column.
  m2::dtx::record_grid(s, mcvec<long long>(n, 1));
  EXPECT_FALSE(latent("g"));
  EXPECT_FALSE(s.grid_adopted);
  EXPECT_EQ(s.lat_keys.size(), s.grid_keys_from);
  ASSERT_EQ(s.prefix.at(0).size(), 1u);
  EXPECT_EQ(s.prefix.at(0)[0].tap, 1);
  EXPECT_EQ(s.side.at(0), s.ticks.at(0));
}

TEST_F(FloatPhases, StepFactorOffers) {
  // Binary32 slots. Slot 0: prices in quarters (ticks); slot 1: slot 0 converted at a rate that
  // changes twice, in hundreds; slot 2: unrelated noise.
  const size_t n = 600;
  const Col ks = noise(n, 7, 40000);
  mcvec<double> px, eur, other;
  for (long long k : ks) px.push_back(static_cast<double>(400 + k) / 4);
  const Col wild = noise(n, 8, 1000000);
  for (size_t i = 0; i < n; ++i) {
    const float p = static_cast<float>(px[i]);
    eur.push_back(p * (i < 200 ? 0.009137f : i < 450 ? 0.007822f : 0.009411f));
    other.push_back(static_cast<double>(wild[i]) * 0.001237);
  }
  m2::dtx::ClassPlanState& s = make({32, 32, 32}, {floats32(px), floats32(eur), floats32(other)});
  run(s);
  ASSERT_EQ(s.exact_chain, (mcvec<int>{0}));
  ASSERT_EQ(s.fl.count(1), 1u);
  m2::dtx::scale_step_factors(s);
  ASSERT_EQ(s.scaled_order, (mcvec<int>{1}));
  const m2::dtx::Scaled& sc = s.scaled.at(1);
  EXPECT_EQ(sc.lat.id, m2::dtx::kFirstStepFactor);
  EXPECT_EQ(sc.lat.kind, 1);
  EXPECT_EQ(sc.lat.name, "M1");
  EXPECT_EQ(sc.lat.seg_starts, (mcvec<int64_t>{0, 200, 450}));
  EXPECT_EQ(sc.stage.tag, 15);
  EXPECT_EQ(sc.stage.width, 32);
  ASSERT_EQ(sc.stage.keys.size(), 2u);
  EXPECT_EQ(sc.stage.keys[0].kind, 0);
  EXPECT_EQ(sc.stage.keys[0].w2, 0);
  EXPECT_EQ(sc.stage.keys[1].kind, 4);
  EXPECT_EQ(sc.stage.keys[1].w2, m2::dtx::kFirstStepFactor);
  // The decoder's real latent holds every row's factor, whose low 20 bits are clear, and the
  // factors predict the stored values closely.
  const auto& reals = sand.fwd.dec.lat_reals[0].at(m2::dtx::kFirstStepFactor);
  ASSERT_EQ(reals.size(), n);
  for (size_t i = 0; i < n; ++i) {
    const size_t seg = i < 200 ? 0 : i < 450 ? 1 : 2;
    ASSERT_EQ(reals[i] >> 20, static_cast<uint64_t>(sc.lat.seg_values[seg])) << i;
    ASSERT_EQ(reals[i] & 0xFFFFF, 0u) << i;
    const float p = static_cast<float>(px[i]) * static_cast<float>(std::bit_cast<double>(reals[i]));
    ASSERT_NEAR(p, eur[i], 1e-5 * eur[i]) << i;
  }
  // Predicting the converted column from its partner pays for the factor list.
  m2::dtx::adopt_step_factors(s);
  ASSERT_EQ(plan.pipes.count(1), 1u);
  EXPECT_EQ(plan.pipes[1][0].tag, 15);
  ASSERT_TRUE(latent("M1"));
  EXPECT_EQ(latent("M1")->seg_values, sc.lat.seg_values);
}

// The whole planner keeps the tick stage for a chain slot, over the denominator latent.
TEST_F(FloatPhases, PlannedChainSlot) {
  const size_t n = 700;
  make({64, 64}, {doubles(fractions(n, 11, 4, 10, 350)), doubles(fractions(n, 12, 4, 10, 350))});
  m2::dtx::NumPlan p;
  ASSERT_TRUE(m2::dtx::plan_class(sand, 0, p, false));
  ASSERT_FALSE(p.lats.empty());
  EXPECT_EQ(p.lats[0].name, "den");
  for (int s : {0, 1}) {
    ASSERT_EQ(p.pipes.count(s), 1u) << s;
    ASSERT_FALSE(p.pipes[s].empty()) << s;
    EXPECT_EQ(p.pipes[s][0].tag, 8) << s;
    EXPECT_EQ(p.pipes[s][0].keys[0].w2, m2::dtx::kLatDenominator) << s;
  }
}

// Columns of quarters spoilt by extreme values on random rows (NaNs, infinities, subnormals,
// huge and negative values, both zeros) at either width: the phases finish, every tick column
// prints back at least 90 % of its rows, grids are at least 1, and side columns are the ticks
// divided by the grid.
TEST_F(FloatPhases, ExtremeValuesKeepTheInvariants) {
  const double extremes[] = {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                             -std::numeric_limits<double>::infinity(), 4.9e-324, -0.0, 0.0, 1e300, -1e300,
                             9.3e18, -9.3e18, 1e-300, 0.1};
  size_t chains = 0;
  for (uint64_t seed = 1; seed <= 24; ++seed) {
    SCOPED_TRACE(seed);
    const size_t n = 300 + seed * 7;
    const Col pick = noise(n, seed, 1000);
    mcvec<int> widths;
    mcvec<Col> cols;
    for (int s = 0; s < 3; ++s) {
      const int width = (seed + static_cast<uint64_t>(s)) % 3 == 0 ? 32 : 64;
      mcvec<double> v = fractions(n, seed * 3 + static_cast<uint64_t>(s), 4, s == 1 ? 10 : 4, n / 2);
      for (size_t i = 0; i < n; ++i)
        if (pick[(i + static_cast<size_t>(s)) % n] < static_cast<long long>(seed * 4)) v[i] = extremes[(i + seed) % std::size(extremes)];
      widths.push_back(width);
      cols.push_back(width == 32 ? floats32(v) : doubles(v));
    }
    plan = {};
    m2::dtx::ClassPlanState& ps = make(widths, cols);
    run(ps);
    m2::dtx::scale_step_factors(ps);
    chains += ps.exact_chain.size();
    for (int s : ps.exact_chain) {
      const Col& t = ps.ticks.at(s);
      size_t good = 0;
      for (size_t i = 0; i < n; ++i) {
        long long bits = 0;
        good += m2::dtx::tick_bits(t[i], ps.row_mult[i], ps.fl[s].width, ps.fl[s].digits, ps.fl[s].round, bits) &&
                bits == ps.column(s)[i];
      }
      EXPECT_GE(static_cast<double>(good), 0.9 * static_cast<double>(n)) << s;
      const Col& side = ps.side.at(s);
      for (size_t i = 0; i < n; ++i) {
        ASSERT_GE(ps.grid[i], 1);
        const long long q = t[i] / ps.grid[i] - (t[i] % ps.grid[i] != 0 && t[i] < 0);
        ASSERT_EQ(side[i], q);
      }
    }
    m2::dtx::NumPlan whole;
    EXPECT_TRUE(m2::dtx::plan_class(sand, 0, whole, false));
  }
  EXPECT_GT(chains, 8u);  // the invariants were checked on tick columns
}

// Refinement against the relations: a relation to a slot without ticks keeps the first grids;
// relations among tick columns choose them again and set the side columns from the registry.
TEST_F(FloatPhases, EraGridsRefined) {
  const size_t n = 600;
  // Slot 1 is slot 0 down to a half, plus a quarter: close to it on every row.
  mcvec<double> a = fractions(n, 13, 4, 4, n), b;
  for (double x : a) b.push_back(std::floor(x * 2) / 2 + 0.25);
  m2::dtx::ClassPlanState& s = make({64, 64}, {doubles(a), doubles(b)});
  run(s);
  ASSERT_EQ(s.exact_chain, (mcvec<int>{0, 1}));
  s.chain_slots = s.exact_chain;
  const mcvec<long long> first = s.grid;
  const auto lats = plan.lats.size();
  s.relations = {{0, {0, 0, 0}}, {1, {2, 5, 0}}};
  m2::dtx::refine_era_grids(s);
  EXPECT_EQ(s.grid, first);
  EXPECT_EQ(plan.lats.size(), lats);
  s.relations = {{0, {0, 0, 0}}, {1, {2, 0, 0}}};
  m2::dtx::refine_era_grids(s);
  const mcvec<m2::dtx::TickCol> cols{{0, &s.ticks.at(0), s.small_ticks.at(0)}, {1, &s.ticks.at(1), s.small_ticks.at(1)}};
  EXPECT_EQ(s.grid, *m2::dtx::era_grids(cols, s.row_mult, &s.relations));
  EXPECT_NE(s.grid, first);  // halves: slot 1's quotients by 2 follow slot 0's
  EXPECT_TRUE(latent("g"));
  for (int slot : s.chain_slots) EXPECT_EQ(s.side_column(slot), s.side.at(slot)) << slot;
}

}  // namespace
