/*
 * Checks lookup tables and the block allocator against worked numbers and general rules. The curve
 * tables must be filled by build() before use, while the logistic tables are ready after
 * construction and the bit-history table is a static constant. The allocator tests move blocks
 * through obtain and give_back and watch the counters of the mappings that the calling thread
 * keeps, so the order of their calls decides the expected counts.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <set>
#include <thread>

#include "cm/curve.h"
#include "cm/logistic.h"
#include "cm/pages.h"
#include "cm/trail.h"

namespace {

// One expected table entry; index is signed because the squash curve is also read at negative
// inputs.
struct Point {
  int index;
  int value;
};

TEST(CmCurve, WorkedValues) {
  auto curve = std::make_unique<qelcurve::Curve>();
  curve->build();
  // The table is indexed by the 16-bit two's complement pattern of the input, so -1 reads entry
  // 65535.
  auto sq = [&](int x) { return int(curve->squash[uint16_t(int16_t(x))]); };
  // Input 256 stands for 1.0: 4096 / (1 + e^-1) is 2994.4, giving 2994. Large inputs stop at 4095
  // and very negative ones at 1, so neither 0 nor 4096 comes out.
  const Point squash[] = {{0, 2048},     {1, 2052},    {-1, 2044},    {256, 2994},    {1024, 4022},
                          {2025, 4094},  {2026, 4095}, {2047, 4095},  {2048, 4095},   {-2048, 1},
                          {30000, 4095}, {-30000, 1},  {32767, 4095}, {-32768, 1}};
  for (const Point& p : squash) EXPECT_EQ(sq(p.index), p.value) << p.index;
  // Entry 1 would be 256 * ln(1/4095), about -2129, and is cut to -2047; entry 2 is about -1951.8
  // and rounds to -1952.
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
    // The negative half mirrors the positive one around 2048: input 1 gives 2052 and input -1
    // gives 4096 - 2052 = 2044.
    ASSERT_EQ(curve->squash[65536 - i], 4096 - expect) << i;
  }
  // Starting above the middle and mirroring covers entries 1 to 4095 except 2048 itself, and
  // stopping at 4095 avoids a division by zero.
  for (int j = 2049; j <= 4095; ++j) {
    long expect = std::min(std::lround(256.0 * std::log(j / double(4096 - j))), 2047L);
    ASSERT_EQ(curve->stretch[j], expect) << j;
    ASSERT_EQ(curve->stretch[4096 - j], -expect) << j;
  }
}

TEST(CmLogistic, WorkedValues) {
  auto t = std::make_unique<qeltab::Logistic>();
  // Results are on a 16-bit scale with 32768 in the middle. The limits lie 32 away from 0 and from
  // 65536.
  const Point squash[] = {{0, 32}, {100, 32}, {2048, 32768}, {3996, 65504}, {4095, 65504}};
  for (const Point& p : squash) EXPECT_EQ(t->squash[p.index], p.value) << p.index;
  // Together with the worked values this pins where the flat ends stop: 100 is the last index at
  // the lower limit and 3996 the first at the upper.
  EXPECT_GT(t->squash[101], 32);
  EXPECT_LT(t->squash[3995], 65504);
  const Point stretch[] = {{0, -2047}, {1, -2025}, {2047, 0}, {2048, 0}, {2050, 1}, {4095, 2047}};
  for (const Point& p : stretch) EXPECT_EQ(t->stretch[p.index], p.value) << p.index;
  // Equal neighbours are allowed, since both ends of squash are flat.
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
  // states and stretch hold what is expected after 0 to 8 equal bits, so entry 0 is the fresh
  // state.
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
      // Checked before stepping, so entry i belongs to the state after i bits.
      EXPECT_EQ(s, w.states[i]) << w.bit << " step " << i;
      EXPECT_EQ(t.stretch[s], w.stretch[i]) << w.bit << " step " << i;
      s = t.next[s][w.bit];
    }
  }
  // Byte layout the models read: next at 2s + bit, stretch at 512 + 2s, group at 1024 + s.
  const uint8_t* raw = reinterpret_cast<const uint8_t*>(&t);
  EXPECT_EQ(raw[2 * 23 + 1], 34);
  // The value is put together low byte first, which matches the memory layout of a little-endian
  // machine.
  EXPECT_EQ(int16_t(raw[512 + 2 * 15] | raw[512 + 2 * 15 + 1] << 8), -791);
  EXPECT_EQ(raw[1024 + 255], 8);
}

TEST(CmTrail, ReachesEveryStateButTheLast) {
  const qeltrail::Tables& t = qeltrail::table<qeltrail::Kind::model>::kTables;
  std::set<int> seen = {0};
  // States still to be expanded. A state is pushed only when it is first inserted into seen, so
  // the search ends even though the transitions contain cycles.
  std::vector<int> todo = {0};
  while (!todo.empty()) {
    int s = todo.back();
    todo.pop_back();
    for (int bit = 0; bit < 2; ++bit)
      if (seen.insert(t.next[s][bit]).second) todo.push_back(t.next[s][bit]);
  }
  EXPECT_EQ(seen.size(), 255u);
  EXPECT_EQ(seen.count(255), 0u);
  // These limits hold for the unreachable state 255 too, because a table read does not know which
  // states can occur.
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
                     {qelpages::Block::kMapThreshold - 1, qelpages::Block::kCalloc},
                     {qelpages::Block::kMapThreshold, qelpages::Block::kMapped},
                     {16777216, qelpages::Block::kMapped}};
  qelpages::Block block;
  // One block serves all the sizes in turn, so obtain must also cope with a block that still holds
  // memory.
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
    // Writing both ends shows that the whole range is usable and leaves non-zero bytes behind
    // before the next obtain.
    block.data()[0] = block.data()[c.n - 1] = 0xAB;
  }
  block.give_back();
  EXPECT_EQ(block.kind(), qelpages::Block::kNone);
  EXPECT_EQ(block.data(), nullptr);
  EXPECT_EQ(block.size(), 0u);
  // The size is ten below the largest 64-bit number, so rounding it up to an alignment would wrap
  // to a tiny one. The request must throw and leave the block empty.
  EXPECT_THROW(block.obtain(~uint64_t(0) - 10), std::bad_alloc);
  EXPECT_EQ(block.kind(), qelpages::Block::kNone);
}

// A thread keeps the mappings it gives back and hands them out again cleared; a request that
// nothing kept fits returns the smaller ones; a thread that ends keeps nothing.
TEST(CmPages, MappingsKeptPerThreadComeBackCleared) {
  // A new thread starts with nothing kept, so the counts below do not depend on what earlier tests
  // gave back.
  std::thread([] {
    constexpr uint64_t kSize = 0x1000000 + 4096;  // not whole huge pages
    qelpages::Block block;
    block.obtain(kSize);
    ASSERT_EQ(block.kind(), qelpages::Block::kMapped);
    EXPECT_EQ(block.size(), kSize);
    uint8_t* const first = block.data();
    // The address must be a multiple of 2 MiB, although the size is not.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(first) % (uint64_t(1) << 21), 0u);
    // A step of 4093 is shorter than a 4096-byte page, so every page gets a write, and i | 1 is
    // odd and therefore never zero.
    for (uint64_t i = 0; i < kSize; i += 4093) first[i] = uint8_t(i | 1);
    first[kSize - 1] = 0xFF;
    block.give_back();
    qelpages::Kept kept = qelpages::kept_by_this_thread();
    EXPECT_EQ(kept.mappings, 1u);
    // At least, not exactly: the mapping may be larger than the size asked for.
    EXPECT_GE(kept.bytes, kSize);

    // The same size again: the same pages, every byte zero.
    qelpages::Block again;
    again.obtain(kSize);
    EXPECT_EQ(again.data(), first);
    EXPECT_EQ(qelpages::kept_by_this_thread().reused, 1u);
    // Counting first gives one check instead of more than 16 million.
    uint64_t nonzero = 0;
    for (uint64_t i = 0; i < kSize; ++i) nonzero += again.data()[i] != 0;
    EXPECT_EQ(nonzero, 0u);

    // Two sizes in use at once, then a third: what was kept goes back to the kernel first.
    block.obtain(2 * kSize);
    again.give_back();
    block.give_back();
    EXPECT_EQ(qelpages::kept_by_this_thread().mappings, 2u);
    // Neither kept mapping can hold three times kSize, so both are released before the new one is
    // made.
    block.obtain(3 * kSize);
    EXPECT_EQ(qelpages::kept_by_this_thread().mappings, 0u);
    EXPECT_EQ(block.data()[3 * kSize - 1], 0);
    // This dirties the last byte of the range that the next, smaller request will ask for, so the
    // zero found there later shows that the reused mapping was cleared.
    block.data()[2 * kSize - 1] = 0xFF;
    block.give_back();

    // A smaller request takes a kept mapping of up to twice its size, cleared as far as it asks;
    // one that no kept mapping fits leaves the larger ones kept.
    block.obtain(2 * kSize);
    EXPECT_EQ(qelpages::kept_by_this_thread().reused, 2u);
    EXPECT_EQ(qelpages::kept_by_this_thread().mappings, 0u);
    EXPECT_EQ(block.data()[2 * kSize - 1], 0);
    block.give_back();
    // The only kept mapping is 3 * kSize long, more than twice this request, so it stays kept, a
    // new one is made and reused does not change.
    again.obtain(kSize);
    EXPECT_EQ(qelpages::kept_by_this_thread().reused, 2u);
    EXPECT_EQ(qelpages::kept_by_this_thread().mappings, 1u);
    again.give_back();
    qelpages::release_kept();
    EXPECT_EQ(qelpages::kept_by_this_thread().bytes, 0u);
  }).join();
  // Another thread keeps its own (here: nothing).
  EXPECT_EQ(qelpages::kept_by_this_thread().reused, 0u);
}

}  // namespace
