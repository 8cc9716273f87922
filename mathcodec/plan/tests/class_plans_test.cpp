// The numeric class planner on classes built in a sandbox: its gates (slot kinds, slot count,
// rows, a class beyond the frame) and the date phase's weekday choice.
#include <gtest/gtest.h>

#include <initializer_list>

#include "mathcodec/plan/class_plans.h"
#include "mathcodec/plan/tests/test_columns.h"

using namespace mc;

namespace {

using plantest::Col;

constexpr int kFloat = 4, kDate = 6;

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
      cls.slot_parts.push_back(static_cast<int32_t>(cls.parts.size()));
      cls.parts.push_back(p);
    }
    cls.n_slots = static_cast<int32_t>(kinds.size());
    sand.frame.classes = {cls};
    sand.fwd.dec.setup(sand.frame);
    for (size_t s = 0; s < columns.size(); ++s) sand.fwd.dec.cols[0][s] = columns[s];
  }

  m2::dtx::Sand sand;
};

Col days(size_t n, long long first, std::initializer_list<int> weekdays_used) {
  Col c;
  for (long long d = first; c.size() < n; ++d) {
    const long long w = ((d - 1) % 7 + 7) % 7;
    for (int u : weekdays_used)
      if (u == w) c.push_back(d);
  }
  return c;
}

TEST_F(ClassPlans, Gates) {
  const Col floats = plantest::ramp(300, 4607182418800017408, 1);  // around 1.0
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
    std::vector<Col> columns(c.kinds.size(), Col(floats.begin(), floats.begin() + static_cast<long>(c.rows)));
    make_class(c.kinds, columns);
    m2::dtx::NumPlan plan;
    EXPECT_EQ(m2::dtx::plan_class(sand, 0, plan, false), c.planned);
    if (!c.planned) {
      EXPECT_TRUE(plan.pipes.empty());
      EXPECT_TRUE(plan.lats.empty());
    }
  }
  m2::dtx::NumPlan plan;
  EXPECT_THROW(m2::dtx::plan_class(sand, 1, plan, false), std::runtime_error);
}

// Business days get a weekday stage over Monday to Friday; dates on every weekday get none.
TEST_F(ClassPlans, DateWeekdays) {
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
    ASSERT_EQ(plan.pipes.count(1), 1u);
    EXPECT_EQ(plan.pipes.count(0), 0u);
    const mcvec<tv::TStage>& stages = plan.pipes[1];
    const bool weekday = !stages.empty() && stages[0].tag == 14;
    EXPECT_EQ(weekday, c.weekday_stage);
    if (weekday) {
      EXPECT_EQ(stages[0].vals, (mcvec<long long>{0, 1, 2, 3, 4}));
    }
  }
}

}  // namespace
