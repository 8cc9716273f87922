// The numeric class planner on classes built in a sandbox: its gates (slot kinds, slot count,
// rows, a class beyond the frame), the date phase's weekday choice, the window quanta, the
// quantum level latent and its residuals, the window sampler and side-column registry, and the
// chain order against every order.
#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <set>

#include "mathcodec/plan/class_plan_phases.h"
#include "mathcodec/plan/class_plans.h"
#include "mathcodec/plan/stage_proposers.h"
#include "mathcodec/plan/tests/test_columns.h"

using namespace mc;

namespace {

using plantest::Col;

// In the cases below, kinds 0 and 1 stand for integers, 2 and 3 for token and hexadecimal slots,
// and 5 for fixed decimals.
constexpr int kFloat = 4, kDate = 6;

// Fixture around one sandbox. A test calls make_class to install the slots and columns, then
// either runs plan_class as a whole or takes working data from state() and calls single phases on
// it. Calling make_class again replaces the class, which lets one test go through many cases.
class ClassPlans : public ::testing::Test {
 protected:
  void TearDown() override { mc::ResetState(); }

  // Class 0 of the sandbox's frame with one slot per kind, each with its column.
  void make_class(const std::vector<int>& kinds, const std::vector<Col>& columns) {
    tv::Cls cls;
    cls.coded = true;
    for (int kind : kinds) {
      tv::Part p;
      p.lit = false;
      p.slot.kind = kind;
      p.slot.bits = 64;
      // The index is taken before the part is pushed, so it is the position the new part will
      // have.
      cls.slot_parts.push_back(static_cast<int32_t>(cls.parts.size()));
      cls.parts.push_back(p);
    }
    cls.n_slots = static_cast<int32_t>(kinds.size());
    sand.frame.classes = {cls};
    // The setup has to come before the columns are assigned, because the loop below writes to
    // column entries that must already exist.
    sand.fwd.dec.setup(sand.frame);
    for (size_t s = 0; s < columns.size(); ++s) sand.fwd.dec.cols[0][s] = columns[s];
  }

  // Working data over class 0 as plan_class sets it up, before any phase.
  m2::dtx::ClassPlanState state(m2::dtx::NumPlan& plan) {
    m2::dtx::ClassPlanState st(sand, 0, plan, false);
    // Leaves out kinds 2 and 3. At least one other slot has to remain, since the row count is read
    // from numeric[0] below.
    for (size_t s = 0; s < st.klass.slot_parts.size(); ++s)
      if (st.slot(static_cast<int>(s)).kind != 2 && st.slot(static_cast<int>(s)).kind != 3)
        st.numeric.push_back(static_cast<int>(s));
    st.n = st.column(st.numeric[0]).size();
    sand.fwd.dec.lat_cols[0].assign(3, {});
    sand.fwd.dec.lat_reals[0].assign(3, {});
    st.base = m2::dtx::class_ctx_proposer(st.n);
    // A level of 1 on every row is the neutral value: dividing by it changes nothing until a phase
    // adopts real levels.
    st.level.assign(st.n, 1);
    return st;
  }

  m2::dtx::Sand sand;
};

// Windows of 64 rows, window w holding multiples of gcd_of(w) whose gcd is exactly that.
Col windowed(size_t rows, const std::function<long long(size_t)>& gcd_of) {
  Col c;
  for (size_t i = 0; i < rows; ++i) {
    const long long g = gcd_of(i / 64);
    // Any three neighbouring rows of a window include 2g and 3g, whose gcd is g, so the window's
    // gcd is exactly g. For g = 100 the column starts 700, 300, 200, 1000, 300, 200.
    c.push_back(g * static_cast<long long>(i % 3 == 0 ? 7 + i % 11 : i % 3 == 1 ? 3 : 2));
  }
  return c;
}

Col days(size_t n, long long first, std::initializer_list<int> weekdays_used) {
  Col c;
  for (long long d = first; c.size() < n; ++d) {
    // The second modulo turns C++'s negative remainders into 0 to 6: day -7000 gives -1 at first
    // and then 6, a Sunday.
    const long long w = ((d - 1) % 7 + 7) % 7;
    for (int u : weekdays_used)
      if (u == w) c.push_back(d);
  }
  return c;
}

TEST_F(ClassPlans, Gates) {
  const Col floats = plantest::ramp(300, 4607182418800017408, 1);  // around 1.0
  // The cases sit on both sides of each gate: 24 and 25 numeric slots, 255 and 256 rows. A slot of
  // kind 2 does not count towards the 24, and a class of integers alone is refused.
  struct Case {
    const char* name;
    std::vector<int> kinds;
    size_t rows;
    bool planned;
  } cases[] = {
      {"integers only", {0, 1, 0}, 300, false},
      {"token and hexadecimal only", {2, 3}, 300, false},
      {"no slots", {}, 300, false},
      {"24 numeric slots", std::vector<int>(24, kFloat), 300, true},
      {"25 numeric slots", std::vector<int>(25, kFloat), 300, false},
      {"25 slots, 24 numeric", [] { auto k = std::vector<int>(24, kFloat); k.push_back(2); return k; }(), 300, true},
      {"255 rows", {0, kFloat}, 255, false},
      {"256 rows", {0, kFloat}, 256, true},
      {"a date slot", {kDate}, 300, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Columns are cut from the 300-row ramp, so no case may ask for more than 300 rows.
    std::vector<Col> columns(c.kinds.size(), Col(floats.begin(), floats.begin() + static_cast<long>(c.rows)));
    make_class(c.kinds, columns);
    m2::dtx::NumPlan plan;
    EXPECT_EQ(m2::dtx::plan_class(sand, 0, plan, false), c.planned);
    // A refused class must leave the plan untouched, without pipelines or latents.
    if (!c.planned) {
      EXPECT_TRUE(plan.pipes.empty());
      EXPECT_TRUE(plan.lats.empty());
    }
  }
  m2::dtx::NumPlan plan;
  // make_class installs class 0 only, so class 1 lies beyond the frame; this is an error to be
  // thrown, not a refusal by returning false.
  EXPECT_THROW(m2::dtx::plan_class(sand, 1, plan, false), std::runtime_error);
}

// Business days get a weekday stage over Monday to Friday; dates on every weekday are not
// planned.
TEST_F(ClassPlans, DateWeekdays) {
  // The second case has negative day numbers throughout. Its first business day is -6999, a
  // Monday, so it fails if weekdays are computed with a truncating remainder.
  struct Case {
    const char* name;
    Col dates;
    bool weekday_stage;
  } cases[] = {
      {"business days", days(400, 700000, {0, 1, 2, 3, 4}), true},
      {"before the origin", days(400, -7000, {0, 1, 2, 3, 4}), true},
      {"every day", days(400, 700000, {0, 1, 2, 3, 4, 5, 6}), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    make_class({0, kDate}, {plantest::ramp(c.dates.size(), 1, 1), c.dates});
    m2::dtx::NumPlan plan;
    ASSERT_TRUE(m2::dtx::plan_class(sand, 0, plan, false));
    // The integer slot is there for company only: this planner leaves it without a pipeline.
    EXPECT_EQ(plan.pipes.count(0), 0u);
    // Without a cheaper weekday pipeline the slot is left to the pipeline picker.
    ASSERT_EQ(plan.pipes.count(1), c.weekday_stage ? 1u : 0u);
    if (c.weekday_stage) {
      // The count has been asserted above, which matters because pipes[1] would otherwise insert
      // an empty entry and hide the missing plan.
      ASSERT_FALSE(plan.pipes[1].empty());
      EXPECT_EQ(plan.pipes[1][0].tag, 14);
      EXPECT_EQ(plan.pipes[1][0].vals, (mcvec<long long>{0, 1, 2, 3, 4}));
    }
  }
}

TEST_F(ClassPlans, WindowQuanta) {
  const Col zeros(640, 0);
  // Splits 40 windows, or 2560 rows, into four stretches of ten windows with one gcd each; a
  // shorter column meets only the first values.
  const auto ten_windows = [](long long a, long long b, long long c, long long d) {
    return [=](size_t w) { return w < 10 ? a : w < 20 ? b : w < 30 ? c : d; };
  };
  // q is the smallest step of the winning chain, and R holds the chain's steps divided by q: 1000,
  // 100 and 10 give q = 10 and R = {100, 10, 1}. The group lists the slots that share the winning
  // chain, while ints_found lists the integer slots considered, including those that stay out.
  // Without a chain, q is 1 and both group and R are empty.
  struct Case {
    const char* name;
    std::vector<Col> ints;
    Col ints_found, group;
    long long q;
    Col R;
  } cases[] = {
      // 30 does not divide 100 and is skipped; 10 divides 100.
      {"worked chain", {windowed(2560, ten_windows(1000, 100, 30, 10))}, {0}, {0}, 10, {100, 10, 1}},
      {"256 rows: a step must hold in all four windows",
       {windowed(256, [](size_t w) { return w < 3 ? 100 : 10; })}, {0}, {}, 1, {}},
      {"300 rows: the tail is no window",
       {[] { Col c = windowed(300, [](size_t) { return 100; }); for (size_t i = 256; i < 300; ++i) c[i] = 7; return c; }()},
       {0}, {}, 1, {}},
      {"longer chain wins, equal chain joins, other chain stays out",
       {windowed(2560, ten_windows(100, 100, 10, 1)), windowed(2560, ten_windows(1000, 100, 10, 1)),
        windowed(2560, ten_windows(700, 70, 7, 7)), windowed(2560, ten_windows(1000, 100, 10, 1))},
       {0, 1, 2, 3}, {1, 3}, 1, {1000, 100, 10, 1}},
      {"same length, other q: the first stays",
       {windowed(2560, ten_windows(500, 50, 5, 5)), windowed(2560, ten_windows(700, 70, 7, 7))},
       {0, 1}, {0}, 5, {100, 10, 1}},
      {"all-zero column is no integer slot", {zeros}, {}, {}, 1, {}},
      {"one frequent step gives nothing", {windowed(640, [](size_t) { return 100000; })}, {0}, {}, 1, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<int> kinds(c.ints.size(), 0);
    kinds.push_back(kFloat);
    std::vector<Col> columns = c.ints;
    // The added float slot takes the last index and has as many rows as the first integer column,
    // so it does not change the row count.
    columns.push_back(Col(c.ints[0].size(), 0));
    make_class(kinds, columns);
    m2::dtx::NumPlan plan;
    m2::dtx::ClassPlanState st = state(plan);
    m2::dtx::find_window_quanta(st);
    EXPECT_EQ(Col(st.ints.begin(), st.ints.end()), c.ints_found);
    EXPECT_EQ(st.floats, mcvec<int>{static_cast<int>(c.ints.size())});
    EXPECT_EQ(Col(st.group.begin(), st.group.end()), c.group);
    EXPECT_EQ(st.quanta_found, !c.group.empty());
    EXPECT_EQ(st.q, c.q);
    EXPECT_EQ(st.R, c.R);
  }
}

// Prices in hundreds, then tens, then units: the level latent pays, follows the stretches, and
// the residuals are the floored quotients; noise with a chain that barely holds does not pay.
TEST_F(ClassPlans, QuantumLevels) {
  Col prices = windowed(3200, [](size_t w) { return w < 20 ? 100 : w < 40 ? 10 : 1; });
  // Every other price is negated, so the quanta must be found regardless of sign and the residuals
  // must cope with negative values.
  for (size_t i = 0; i < prices.size(); i += 2) prices[i] = -prices[i];
  // The noise slot of kind 5 lies outside the quantum group, so it shows how a slot without levels
  // is registered beside one that has them.
  make_class({0, 5, kFloat}, {prices, plantest::noise(3200, 3, 1000), Col(3200, 0)});
  {
    m2::dtx::NumPlan plan;
    m2::dtx::ClassPlanState st = state(plan);
    m2::dtx::find_window_quanta(st);
    // The later phases read the chain found here, so a wrong R stops the test before it causes
    // confusing failures further down.
    ASSERT_EQ(st.R, (Col{100, 10, 1}));
    m2::dtx::plan_quantum_levels(st);
    ASSERT_TRUE(st.level_adopted);
    ASSERT_EQ(plan.lats.size(), 1u);
    EXPECT_EQ(plan.lats[0].name, "F");
    EXPECT_EQ(plan.lats[0].id, 0);
    EXPECT_EQ(sand.fwd.dec.lat_cols[0][0], st.level);
    EXPECT_EQ(st.level_mults, Col{1});
    for (size_t i = 0; i < 3200; ++i) {
      // Each stretch covers 20 windows of 64 rows, so the level has to change at rows 1280 and
      // 2560 exactly.
      const long long want = i < 1280 ? 100 : i < 2560 ? 10 : 1;
      ASSERT_EQ(st.level[i], want) << i;
    }
    m2::dtx::register_level_residuals(st);
    EXPECT_EQ(st.side_order, (mcvec<int>{0, 1}));
    for (size_t i = 0; i < 3200; ++i) {
      const long long d = st.level[i];
      const long long v = prices[i];
      // Integer division truncates towards zero, so 1 is subtracted when the remainder is
      // negative. These prices are exact multiples of their level, as in -700 / 100 = -7, so the
      // correction does nothing here; ResidualsFloor covers the inexact case.
      ASSERT_EQ(st.side[0][i], v / d - (v % d < 0)) << i;
    }
    EXPECT_EQ(st.prefix[0].size(), 1u);
    // The slot with levels gets one leading stage, with tag 9, which ties its quotients to the
    // level latent; the noise slot gets none and becomes the sole relation candidate.
    EXPECT_EQ(st.prefix[0][0].tag, 9);
    EXPECT_EQ(st.prefix[0][0].a, 1);
    EXPECT_TRUE(st.prefix[1].empty());
    EXPECT_EQ(st.rel_candidates, (std::map<int, int>{{1, 0}}));
  }
  {
    // A chain [2, 1] over noise: levels cost more than they save.
    make_class({0, kFloat}, {plantest::noise(3200, 9, 100000), Col(3200, 0)});
    m2::dtx::NumPlan plan;
    m2::dtx::ClassPlanState st = state(plan);
    // The chain is set by hand instead of being searched for, so that only the cost decision is
    // tested.
    st.quanta_found = true;
    st.q = 1;
    st.R = {2, 1};
    st.group = {0};
    m2::dtx::plan_quantum_levels(st);
    // Rejecting the levels has to undo everything: no latent in the plan or the decoder, an empty
    // group, and levels of 1 again. Otherwise the registration below would divide columns by
    // levels that the plan does not carry.
    EXPECT_FALSE(st.level_adopted);
    EXPECT_TRUE(plan.lats.empty());
    EXPECT_TRUE(st.group.empty());
    EXPECT_TRUE(st.level_mults.empty());
    EXPECT_TRUE(sand.fwd.dec.lat_cols[0][0].empty());
    EXPECT_EQ(st.level, Col(3200, 1));
    m2::dtx::register_level_residuals(st);
    EXPECT_TRUE(st.side.empty());
  }
}

// Columns of another length than the class's rows (the first numeric slot's) take no part.
TEST_F(ClassPlans, ColumnsOfAnotherLength) {
  const Col chain = windowed(2560, [](size_t w) { return w < 20 ? 100 : 10; });
  // The float slot comes first and sets the row count to 3000. Both chain columns have 2560 rows
  // and would form a chain if they were considered, so an empty ints list shows that length alone
  // excludes them.
  make_class({kFloat, 0, 5, 0}, {Col(3000, 0), chain, Col(100, 7), chain});
  m2::dtx::NumPlan plan;
  m2::dtx::ClassPlanState st = state(plan);
  m2::dtx::find_window_quanta(st);
  EXPECT_TRUE(st.ints.empty());
  m2::dtx::register_level_residuals(st);
  EXPECT_TRUE(st.side.empty());
  m2::dtx::NumPlan whole;
  // The full planner refuses the class as well, although its float slot has enough rows.
  EXPECT_TRUE(m2::dtx::plan_class(sand, 0, whole, false));
}

TEST_F(ClassPlans, ResidualsFloor) {
  make_class({5, kFloat}, {Col(300, -7), Col(300, 0)});
  m2::dtx::NumPlan plan;
  m2::dtx::ClassPlanState st = state(plan);
  // The state is set up as if levels had been adopted. The levels are still 1, so the divisor is
  // level * q = 2, and -7 / 2 must give the floor -4, not the truncated -3.
  st.level_adopted = true;
  st.q = 2;
  st.group = {0};
  m2::dtx::register_level_residuals(st);
  EXPECT_EQ(st.side[0], Col(300, -4));
  // A fixed-decimal slot of the group is registered once, with its quotients, and is no relation
  // candidate.
  EXPECT_EQ(st.side_order, mcvec<int>{0});
  EXPECT_TRUE(st.rel_candidates.empty());
}

TEST_F(ClassPlans, WindowSampler) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The column is 70 rows long, so window 0 is full and a few rows follow it. The special values
  // sit at multiples of 5 because the sampler reads rows 0, 5, 10 and so on up to 60.
  Col wide(70, std::bit_cast<long long>(2.5));
  wide[5] = std::bit_cast<long long>(-0.0);
  wide[10] = std::bit_cast<long long>(nan);
  wide[15] = std::bit_cast<long long>(-3.0);
  // Single-precision patterns are stored sign-extended from 32 bits, so the negative value below
  // becomes a negative integer.
  Col narrow(70, static_cast<int32_t>(std::bit_cast<uint32_t>(1.5f)));
  narrow[0] = 0;
  narrow[20] = static_cast<int32_t>(std::bit_cast<uint32_t>(-1e-3f));
  make_class({kFloat, kFloat}, {wide, narrow});
  m2::dtx::NumPlan plan;
  m2::dtx::ClassPlanState st = state(plan);
  // Only slot 1 is marked as single precision. Slot 0 has no entry, and its values are read as
  // binary64.
  st.fl[1].width = 32;
  mcvec<double> values, ulps;
  st.sample_window(0, 0, values, ulps);
  // Thirteen rows are sampled and the zero at row 5 is dropped, so later samples move up by one:
  // row 10 becomes values[1] and row 15 becomes values[2].
  ASSERT_EQ(values.size(), 12u);  // 13 rows, one negative zero
  EXPECT_EQ(values[0], 2.5);
  EXPECT_TRUE(std::isnan(values[1]));
  EXPECT_TRUE(std::isnan(ulps[1]));
  EXPECT_EQ(values[2], -3.0);
  EXPECT_EQ(ulps[0], std::nextafter(2.5, 4.0) - 2.5);
  // The ulp is the gap from the magnitude to the next larger one, which is why -3.0 is compared
  // with the neighbour of 3.0.
  EXPECT_EQ(ulps[2], std::nextafter(3.0, 4.0) - 3.0);
  EXPECT_EQ(st.fl.count(0), 1u);  // made with zeros
  EXPECT_EQ(st.fl[0].width, 0);
  values.clear();
  ulps.clear();
  st.sample_window(1, 0, values, ulps);
  ASSERT_EQ(values.size(), 12u);
  // Row 20 is the fifth sample, but it lands at index 3 because the zero at row 0 is left out.
  EXPECT_EQ(values[3], static_cast<double>(-1e-3f));
  // At width 32 the gap is that between neighbouring floats, not doubles, and is widened only
  // afterwards.
  EXPECT_EQ(ulps[0], static_cast<double>(std::nextafter(1.5f, 2.0f) - 1.5f));
  EXPECT_EQ(ulps[3], static_cast<double>(std::nextafter(1e-3f, 1.0f) - 1e-3f));
  // Window 10 would start at row 640, far past the 70 rows, so the call must throw and not return
  // an empty sample.
  EXPECT_THROW(st.sample_window(0, 10, values, ulps), std::runtime_error);
  // The registry keeps a slot's first place.
  st.record_side(3, {1});
  st.record_side(1, {2});
  st.record_side(3, {3});
  // Recording slot 3 again replaces its column but does not move it in the order.
  EXPECT_EQ(st.side_order, (mcvec<int>{3, 1}));
  EXPECT_EQ(st.side[3], Col{3});
}

// With every relation cost given, the chain order is the cheapest of all orders; ties keep the
// lower slot number last; one slot or eight are not ordered.
TEST_F(ClassPlans, ChainOrder) {
  uint64_t seed = 5;
  auto next = [&seed](int range) {
    // The product wraps modulo 2^64, which is defined for unsigned values. The upper bits are used
    // because the low bits of such a generator repeat with short periods.
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<int>((seed >> 33) % static_cast<uint64_t>(range));
  };
  for (int trial = 0; trial < 40; ++trial) {
    const size_t m = 2 + static_cast<size_t>(trial % 4);
    std::vector<int> kinds(m, 5);
    kinds.push_back(kFloat);
    make_class(kinds, std::vector<Col>(m + 1, plantest::ramp(300, 1, 3)));
    m2::dtx::NumPlan plan;
    m2::dtx::ClassPlanState st = state(plan);
    mcvec<int> registered;
    // Rotates the registration order so that a slot's number and its registered position differ:
    // trial 1 with three slots registers 1, 2, 0.
    for (size_t j = 0; j < m; ++j) registered.push_back(static_cast<int>((j + static_cast<size_t>(trial)) % m));
    for (int s : registered) {
      st.record_side(s, st.column(s));
      st.rel_candidates[s] = 0;
    }
    // Fills the memo for each position p and each set of positions coded before it, so
    // order_chains finds every cost ready and the test controls them all. Costs below 3 in the
    // first 20 trials make ties frequent; later trials use up to 50 values. Kind 1 marks the
    // relations as coming from this table.
    for (size_t p = 0; p < m; ++p)
      for (uint64_t mask = 0; mask < (1u << m); ++mask)
        if (!(mask >> p & 1)) st.rel_memo[{p, mask}] = {static_cast<double>(next(trial < 20 ? 3 : 50)), {1, static_cast<int>(p), static_cast<int>(mask)}};
    m2::dtx::order_chains(st);
    ASSERT_EQ(st.chain_slots, registered);
    ASSERT_EQ(st.chain_order.size(), m);
    // Prices an order by walking it and adding the cost of each slot given those already coded.
    // Positions 2, 0, 1 read the entries {2, 0}, {0, 4} and {1, 5}.
    auto cost_of = [&](const mcvec<int>& order) {
      double sum = 0;
      uint64_t before = 0;
      for (int s : order) {
        const size_t p = static_cast<size_t>(std::find(registered.begin(), registered.end(), s) - registered.begin());
        sum += st.rel_memo[{p, before}].cost;
        before |= uint64_t{1} << p;
      }
      return sum;
    };
    mcvec<int> perm = registered;
    // next_permutation visits all orders only when it starts from the sorted one; with at most
    // five slots there are no more than 120.
    std::sort(perm.begin(), perm.end());
    double best = 1e300;
    do best = std::min(best, cost_of(perm));
    while (std::next_permutation(perm.begin(), perm.end()));
    // The costs are small whole numbers, so their sums are exact in doubles and can be compared
    // for equality. Comparing costs and not orders allows for several orders being equally cheap.
    EXPECT_EQ(cost_of(st.chain_order), best) << trial;
    ASSERT_EQ(st.relations.size(), m);
    // Only the filled table supplies kind 1 here, so this shows that the chosen relations were
    // taken from it.
    for (int s : st.chain_order) EXPECT_EQ(st.relations[s].kind, 1);
    for (size_t j = 0; j < m; ++j) EXPECT_EQ(st.side_column(registered[j]), st.column(registered[j]));
  }
  // Equal costs: the lower slot number is coded last.
  make_class({5, 5, kFloat}, std::vector<Col>(3, plantest::ramp(300, 1, 3)));
  m2::dtx::NumPlan plan;
  m2::dtx::ClassPlanState st = state(plan);
  for (int s : {1, 0}) {
    st.record_side(s, st.column(s));
    st.rel_candidates[s] = 0;
  }
  for (size_t p = 0; p < 2; ++p)
    for (uint64_t mask = 0; mask < 4; ++mask) st.rel_memo[{p, mask}] = {1, {}};
  m2::dtx::order_chains(st);
  EXPECT_EQ(st.chain_order, (mcvec<int>{1, 0}));
}

TEST_F(ClassPlans, NoChainOrderForOneOrEight) {
  for (size_t m : {1u, 8u}) {
    std::vector<int> kinds(m, 5);
    std::vector<Col> columns;
    // Each slot gets noise from its own seed, so the columns are not copies of one another.
    for (size_t s = 0; s < m; ++s) columns.push_back(plantest::noise(300, 40 + s, 1u << 30));
    make_class(kinds, columns);
    m2::dtx::NumPlan plan;
    m2::dtx::ClassPlanState st = state(plan);
    // The test and decrement in the condition let an unsigned counter run from m - 1 down to 0.
    // Registering in descending order makes the next check meaningful: the chain must keep the
    // registration order and not sort the slots.
    for (size_t s = m; s-- > 0;) {
      st.record_side(static_cast<int>(s), st.column(static_cast<int>(s)));
      st.rel_candidates[static_cast<int>(s)] = 0;
    }
    m2::dtx::order_chains(st);
    EXPECT_EQ(st.chain_order, st.chain_slots);
    EXPECT_TRUE(st.relations.empty());
    EXPECT_EQ(st.chain_generic.size(), m);
    // A lone slot has no relation: its chain pipeline is no cheaper than the generic one, and it
    // is left to the pipeline picker.
    m2::dtx::choose_pipelines(st);
    if (m == 1) {
      EXPECT_TRUE(plan.pipes.empty());
    }
    // Slots count as placed in chain order even when no pipeline was written for them.
    EXPECT_EQ(st.placed, st.chain_order);
  }
}

// Random classes (every numeric kind, extreme values, float bit patterns of NaN and infinities,
// integer steps that change by stretch): planning never fails, the latents are ordered by id and
// every latent key of a planned pipeline names an adopted latent.
TEST_F(ClassPlans, RandomClasses) {
  uint64_t seed = 99;
  auto next = [&seed](uint64_t range) {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    return (seed >> 17) % range;
  };
  // The smallest and largest integers provoke overflow in differences and negation, and the float
  // patterns bring NaN, an infinity and negative zero into slots of whatever kind was drawn.
  const long long specials[] = {std::numeric_limits<long long>::min(), std::numeric_limits<long long>::max(), 0, -1,
                                std::bit_cast<long long>(std::numeric_limits<double>::quiet_NaN()),
                                std::bit_cast<long long>(-std::numeric_limits<double>::infinity()),
                                std::bit_cast<long long>(0.1), std::bit_cast<long long>(-0.0)};
  for (int trial = 0; trial < 60; ++trial) {
    SCOPED_TRACE(trial);
    // Starting at 256 rows keeps each random class above the row gate.
    const size_t rows = 256 + next(700);
    const size_t slots = 1 + next(6);
    std::vector<int> kinds;
    std::vector<Col> columns;
    for (size_t s = 0; s < slots; ++s) {
      kinds.push_back(static_cast<int>(next(8)));
      Col c(rows);
      // The first half of the rows uses the square of the step and the second half the step
      // itself, so with step 20 the quantum falls from 400 to 20 midway.
      const long long step = static_cast<long long>(1 + next(3)) * (next(2) ? 10 : 7);
      for (size_t i = 0; i < rows; ++i) {
        switch (next(4)) {
          case 0:
            c[i] = specials[next(8)];
            break;
          case 1:
            c[i] = std::bit_cast<long long>(static_cast<double>(next(100000)) / 4);
            break;
          // Covers two of the four draws, so about half the values lie on the stepped lattice,
          // shifted by -5000 so that some are negative.
          default:
            c[i] = static_cast<long long>(next(1000)) * (i < rows / 2 ? step * step : step) - 5000;
        }
      }
      columns.push_back(c);
    }
    // The first slot is forced to a kind from 4 to 7, so the class is not refused for holding only
    // integers, tokens or hexadecimal values, and plan_class must return true.
    kinds[0] = 4 + static_cast<int>(next(4));
    make_class(kinds, columns);
    m2::dtx::NumPlan plan;
    ASSERT_TRUE(m2::dtx::plan_class(sand, 0, plan, false));
    std::set<int> ids;
    for (size_t i = 0; i < plan.lats.size(); ++i) {
      ids.insert(plan.lats[i].id);
      if (i > 0) {
        // Strictly ascending ids also rule out duplicates.
        EXPECT_LT(plan.lats[i - 1].id, plan.lats[i].id);
      }
    }
    // Runs after all ids have been gathered, so a key is checked against the complete set of
    // latents wherever its latent stands in the plan.
    for (const auto& [slot, stages] : plan.pipes)
      for (const tv::TStage& st : stages)
        for (const tv::Key& k : st.keys)
          if (k.kind == 4) {
            EXPECT_TRUE(ids.count(k.w2)) << "slot " << slot << " tag " << st.tag;
          }
  }
}

}  // namespace
