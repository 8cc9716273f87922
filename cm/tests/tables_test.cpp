#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <set>

#include "cm/curve.h"
#include "cm/logistic.h"
#include "cm/pages.h"
#include "cm/trail.h"

namespace {

struct Point {
  int index;
  int value;
};

TEST(CmCurve, WorkedValues) {
  auto curve = std::make_unique<qelcurve::Curve>();
  curve->build();
  auto sq = [&](int x) { return int(curve->squash[uint16_t(int16_t(x))]); };
  const Point squash[] = {{0, 2048},     {1, 2052},    {-1, 2044},    {256, 2994},    {1024, 4022},
                          {2025, 4094},  {2026, 4095}, {2047, 4095},  {2048, 4095},   {-2048, 1},
                          {30000, 4095}, {-30000, 1},  {32767, 4095}, {-32768, 1}};
  for (const Point& p : squash) EXPECT_EQ(sq(p.index), p.value) << p.index;
  const Point stretch[] = {{0, -2047},   {1, -2047}, {2, -1952},    {2048, 0},
                           {2049, 0},    {2050, 1},  {4094, 1952},  {4095, 2047}};
  for (const Point& p : stretch) EXPECT_EQ(curve->stretch[p.index], p.value) << p.index;
}

TEST(CmCurve, MatchesTheLogisticFunction) {
  auto curve = std::make_unique<qelcurve::Curve>();
  curve->build();
  for (int i = 1; i <= 2047; ++i) {
    long expect = std::min(std::lround(4096.0 / (1.0 + std::exp(-i / 256.0))), 4095L);
    ASSERT_EQ(curve->squash[i], expect) << i;
    ASSERT_EQ(curve->squash[65536 - i], 4096 - expect) << i;
  }
  for (int j = 2049; j <= 4095; ++j) {
    long expect = std::min(std::lround(256.0 * std::log(j / double(4096 - j))), 2047L);
    ASSERT_EQ(curve->stretch[j], expect) << j;
    ASSERT_EQ(curve->stretch[4096 - j], -expect) << j;
  }
}

TEST(CmLogistic, WorkedValues) {
  auto t = std::make_unique<qeltab::Logistic>();
  const Point squash[] = {{0, 32}, {100, 32}, {2048, 32768}, {3996, 65504}, {4095, 65504}};
  for (const Point& p : squash) EXPECT_EQ(t->squash[p.index], p.value) << p.index;
  EXPECT_GT(t->squash[101], 32);
  EXPECT_LT(t->squash[3995], 65504);
  const Point stretch[] = {{0, -2047}, {1, -2025}, {2047, 0}, {2048, 0}, {2050, 1}, {4095, 2047}};
  for (const Point& p : stretch) EXPECT_EQ(t->stretch[p.index], p.value) << p.index;
  for (int j = 1; j < 4096; ++j) {
    ASSERT_GE(t->squash[j], t->squash[j - 1]) << j;
    ASSERT_GE(t->stretch[j], t->stretch[j - 1]) << j;
  }
}

TEST(CmTrail, WalksFromAFreshState) {
  const qeltrail::Tables& t = qeltrail::table<qeltrail::Kind::model>::kTables;
  EXPECT_EQ(t.next[0][0], 1);
  EXPECT_EQ(t.next[0][1], 2);
  EXPECT_EQ(t.stretch[0], -4);
  struct Walk {
    unsigned bit;
    int states[9];
    int stretch[9];
  } const walks[] = {
      {1, {0, 2, 6, 14, 23, 34, 46, 60, 72}, {-4, 401, 576, 714, 821, 913, 981, 1042, 1109}},
      {0, {0, 1, 3, 7, 15, 24, 35, 47, 61}, {-4, -396, -561, -695, -791, -889, -951, -1022, -1087}},
  };
  for (const Walk& w : walks) {
    int s = 0;
    for (int i = 0; i < 9; ++i) {
      EXPECT_EQ(s, w.states[i]) << w.bit << " step " << i;
      EXPECT_EQ(t.stretch[s], w.stretch[i]) << w.bit << " step " << i;
      s = t.next[s][w.bit];
    }
  }
  // Byte layout the models read: next at 2s + bit, stretch at 512 + 2s, group at 1024 + s.
  const uint8_t* raw = reinterpret_cast<const uint8_t*>(&t);
  EXPECT_EQ(raw[2 * 23 + 1], 34);
  EXPECT_EQ(int16_t(raw[512 + 2 * 15] | raw[512 + 2 * 15 + 1] << 8), -791);
  EXPECT_EQ(raw[1024 + 255], 8);
}

TEST(CmTrail, ReachesEveryStateButTheLast) {
  const qeltrail::Tables& t = qeltrail::table<qeltrail::Kind::model>::kTables;
  std::set<int> seen = {0};
  std::vector<int> todo = {0};
  while (!todo.empty()) {
    int s = todo.back();
    todo.pop_back();
    for (int bit = 0; bit < 2; ++bit)
      if (seen.insert(t.next[s][bit]).second) todo.push_back(t.next[s][bit]);
  }
  EXPECT_EQ(seen.size(), 255u);
  EXPECT_EQ(seen.count(255), 0u);
  for (int s = 0; s < 256; ++s) {
    EXPECT_LE(t.group[s], 15) << s;
    EXPECT_GE(t.stretch[s], -2047) << s;
    EXPECT_LE(t.stretch[s], 2047) << s;
  }
}

TEST(CmPages, ObtainChoosesAllocator) {
  struct Case {
    uint64_t n;
    int32_t kind;
  } const cases[] = {{0, qelpages::Block::kNone}, {1, qelpages::Block::kCalloc},
                     {16777215, qelpages::Block::kCalloc}, {16777216, qelpages::Block::kMapped}};
  qelpages::Block block;
  for (const Case& c : cases) {
    block.obtain(c.n);
    EXPECT_EQ(block.kind(), c.kind) << c.n;
    EXPECT_EQ(block.size(), c.n) << c.n;
    if (c.n == 0) {
      EXPECT_EQ(block.data(), nullptr);
      continue;
    }
    ASSERT_NE(block.data(), nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(block.data()) % 64, 0u) << c.n;
    // Zero-filled at both ends; writable.
    EXPECT_EQ(block.data()[0], 0);
    EXPECT_EQ(block.data()[c.n - 1], 0);
    block.data()[0] = block.data()[c.n - 1] = 0xAB;
  }
  block.give_back();
  EXPECT_EQ(block.kind(), qelpages::Block::kNone);
  EXPECT_EQ(block.data(), nullptr);
  EXPECT_EQ(block.size(), 0u);
  EXPECT_THROW(block.obtain(~uint64_t(0) - 10), std::bad_alloc);
  EXPECT_EQ(block.kind(), qelpages::Block::kNone);
}

}  // namespace
