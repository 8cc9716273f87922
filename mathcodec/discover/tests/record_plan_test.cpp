// The record planner on made-up record files: which fields and stages it finds, that its program
// decodes back to the bytes, and its bounds (sample size, width 1, the misalignment charge).
#include <gtest/gtest.h>

#include <bit>
#include <string>

#include "mathcodec/discover/record_plan.h"
#include "mathcodec/discover/region_program.h"
#include "mathcodec/discover/tests/record_files.h"
#include "mathcodec/discover/trial_decode.h"
#include "mathcodec/engine/stream_packer.h"
#include "mathcodec/plan/cost_model.h"
#include "mathcodec/plan/step_detect.h"

namespace {

using rectest::Bytes;

m2::RecPlan plan_of(const Bytes& b, size_t width) {
  m2::RecPlan plan;
  const size_t sample = std::min(b.size(), 513 * width);
  EXPECT_TRUE(m2::record_plan(b.data(), b.size(), b.data(), sample, width, plan));
  return plan;
}

const m2::Slot* slot_at(const m2::RecPlan& plan, uint64_t offset) {
  for (const m2::Slot& s : plan.slots)
    if (s.offset == offset) return &s;
  return nullptr;
}

// The plan's program (raw lead, then the records) packed and read back by the trial decoder.
testing::AssertionResult RoundTrips(const m2::RecPlan& plan, const Bytes& data) {
  m2::Prog prog;
  if (plan.lead) prog = m2::raw_prog(plan.lead);
  m2::Frame f;
  f.tag = 1;
  f.width = plan.width;
  f.slots = plan.slots;
  m2::Region r;
  r.length = data.size() - plan.lead;
  r.kind = 1;
  r.params = m2::make_f0(f);
  prog.push_back(std::move(r));
  const auto streams = m2::forward_all(prog, data.data(), data.size());
  const auto packed = tv::pack_vec(m2::write_prog(prog), streams, data.size(), nullptr, nullptr, nullptr);
  const auto back = m2::trial_decode(packed.data(), packed.size());
  if (Bytes(back.begin(), back.end()) != data) return testing::AssertionFailure() << "decodes to other bytes";
  return testing::AssertionSuccess();
}

TEST(RecordPlan, FindsTheFields) {
  const Bytes counter = rectest::counter12(3000);
  const m2::RecPlan a = plan_of(counter, 12);
  EXPECT_EQ(a.width, 12u);
  EXPECT_EQ(a.lead, 0u);
  const m2::Slot* count = slot_at(a, 0);
  ASSERT_NE(count, nullptr);
  EXPECT_EQ(count->size, 4);
  EXPECT_EQ(count->type, 0);
  ASSERT_FALSE(count->stages.empty());
  EXPECT_TRUE(count->stages[0].kind == kStageDelta || count->stages[0].kind == kStageIntgrid);
  EXPECT_TRUE(RoundTrips(a, counter));

  const Bytes big = rectest::big_endian6(3000);
  const m2::RecPlan b = plan_of(big, 6);
  const m2::Slot* level = slot_at(b, (6 - b.lead) % 6);
  ASSERT_NE(level, nullptr);
  EXPECT_EQ(level->size, 2);
  EXPECT_EQ(level->order, 1);
  EXPECT_TRUE(RoundTrips(b, big));

  const Bytes prices = rectest::prices16(4000);
  const m2::RecPlan c = plan_of(prices, 16);
  const m2::Slot* price = slot_at(c, (20 - c.lead) % 16);
  ASSERT_NE(price, nullptr);
  EXPECT_EQ(price->size, 8);
  EXPECT_EQ(price->type, 2);
  ASSERT_FALSE(price->stages.empty());
  const Stage& grid = price->stages[0];
  ASSERT_EQ(grid.kind, kStageGrid);
  EXPECT_EQ(std::bit_cast<double>(grid.divisor), 100.0);
  EXPECT_EQ(std::bit_cast<double>(grid.step), 1.0 / 100);
  EXPECT_TRUE(RoundTrips(c, prices));
}

// NaNs and infinities are no float column; the plan still codes them back bit for bit.
TEST(RecordPlan, NanAndInfinitiesAreNoFloats) {
  const Bytes data = rectest::nonfinite16(2000);
  const m2::RecPlan plan = plan_of(data, 16);
  for (const m2::Slot& s : plan.slots) EXPECT_NE(s.type, 2) << s.offset;
  EXPECT_TRUE(RoundTrips(plan, data));
}

// 8-byte fields at the ends of the int64 range and 4-byte fields striding by almost 2^31 (unique,
// so that the integer lattice search runs on them): planned without overflow, coded back exactly.
TEST(RecordPlan, ExtremeIntegers) {
  Bytes data;
  const uint64_t ends[] = {0x8000000000000000ull, 0x7fffffffffffffffull, 0, ~0ull, 0x8000000000000001ull};
  for (uint64_t r = 0; r < 3000; ++r) {
    rectest::put_le(data, ends[r % 5], 8);
    rectest::put_le(data, 0x7fffffffull * r + 5, 4);
    rectest::put_le(data, 0xffffffffull - 4000 * r, 4);
  }
  const m2::RecPlan plan = plan_of(data, 16);
  EXPECT_TRUE(RoundTrips(plan, data));
  mcvec<double> huge;
  for (int k = 0; k < 200; ++k) huge.push_back(-9223372036854775808.0 + 1125899906842624.0 * k);
  const m2::Detection d = m2::detect(huge, true, false);
  if (d.found) {
    EXPECT_EQ(d.step, 1125899906842624.0);
  }
}

TEST(RecordPlan, Bounds) {
  const Bytes data = rectest::counter12(200);
  m2::RecPlan plan;
  plan.cost = 7;
  EXPECT_FALSE(m2::record_plan(data.data(), data.size(), data.data(), 64 * 12, 12, plan));
  EXPECT_EQ(plan.cost, 7);  // untouched
  EXPECT_TRUE(m2::record_plan(data.data(), data.size(), data.data(), 65 * 12, 12, plan));

  // Width 1: at most one 1-byte slot.
  Bytes ramp;
  for (size_t i = 0; i < 5000; ++i) ramp.push_back(static_cast<unsigned char>(i * 3));
  const m2::RecPlan one = plan_of(ramp, 1);
  ASSERT_LE(one.slots.size(), 1u);
  if (!one.slots.empty()) {
    EXPECT_EQ(one.slots[0].size, 1);
  }
  EXPECT_TRUE(RoundTrips(one, ramp));

  // Width 3: no slot wider than 2 bytes.
  const Bytes three = rectest::big_endian6(2000);
  const m2::RecPlan t = plan_of(three, 3);
  for (const m2::Slot& s : t.slots) EXPECT_LE(s.size, 2);
  EXPECT_TRUE(RoundTrips(t, three));
}

TEST(RecordPlan, ChainCost) {
  mcvec<long long> ramp;
  for (long long i = 0; i < 300; ++i) ramp.push_back(1000 + 60 * i);
  Stage delta;
  delta.kind = kStageDelta;
  const mcvec<Stage> none;
  const mcvec<Stage> chain(std::vector<Stage>{delta});
  EXPECT_EQ(m2::chain_cost(none, ramp), m2::scost(ramp.data(), ramp.size(), false));
  EXPECT_LT(m2::chain_cost(chain, ramp), m2::chain_cost(none, ramp));
  const mcvec<long long> copy = ramp;
  m2::chain_cost(chain, ramp);
  EXPECT_EQ(ramp, copy);  // the column is left as it was
}

}  // namespace
