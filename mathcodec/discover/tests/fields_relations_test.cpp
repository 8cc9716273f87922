// The relations fields discovery offers numeric slots before their pipeline search: residue
// splits of decimals and ratios of two other slots.
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <map>
#include <utility>
#include <string>

#include "mathcodec/discover/fields_relations.h"
#include "tests/support/mathcodec/test_util.h"

using namespace mc;

namespace {

// 1000 scaled values whose residues modulo 10^places are `low` (below `bound`) on `share_low`
// of the rows and `high` on the rest.
mcvec<long long> column(long long scale, int share_low, long long bound, long long high) {
  mcvec<long long> out;
  for (int i = 0; i < 1000; ++i) {
    const long long base = (i * 7919 % 500 - 100) * scale;
    out.push_back(base + (i % 1000 < share_low ? i % bound : high));
  }
  return out;
}

TEST(FieldsRelations, ResidueSplit) {
  const struct {
    const char* name;
    int kind, dec;
    mcvec<long long> values;
    long long bound;  // 0: no split
  } cases[] = {
      {"whole amounts: one residue", 5, 2, column(100, 1000, 1, 0), 0},
      {"99 % below 40", 5, 2, column(100, 990, 40, 77), 40},
      {"98 % below 40: the bound grows past half", 5, 2, column(100, 980, 40, 77), 0},
      {"negative values count by their non-negative residue", 5, 1, column(10, 1000, 3, 0), 3},
      {"five places", 5, 5, column(100000, 1000, 40, 0), 0},
      {"no places", 5, 0, column(1, 1000, 1, 0), 0},
      {"not a decimal", 0, 2, column(100, 990, 40, 77), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tv::Slot slot;
    slot.kind = c.kind;
    slot.dec = c.dec;
    const auto split = m2::dtx::residue_split(slot, c.values);
    ASSERT_EQ(split.has_value(), c.bound != 0);
    if (split) {
      EXPECT_EQ(split->tag, 27);
      EXPECT_EQ(split->tap, 1);
      EXPECT_EQ(split->b, c.bound);
    }
  }
}

constexpr long long kMin = std::numeric_limits<long long>::min();
constexpr long long kMax = std::numeric_limits<long long>::max();

// The ratio stage's own prediction of k·a / b, read off its forward on a column of zeros.
long long stage_prediction(long long k, long long a, long long b) {
  m2::Sandbox sand;
  sand.ref(0, 0, {a});
  sand.ref(0, 1, {b});
  tv::TStage st;
  st.tag = 26;
  st.a = k;
  for (int32_t s : {0, 1}) {
    tv::Key key;
    key.w2 = s;
    st.keys.push_back(key);
  }
  tv::Col x = {0};
  tv::Streams side;
  sand.fwd.forward(st, x, 1, side);
  return static_cast<long long>(0 - static_cast<uint64_t>(x[0]));
}

// The search predicts exactly as the stage does, on rows whose products or divisors overflow too.
TEST(FieldsRelations, RatioPrediction) {
  const struct {
    long long k, a, b, want;
  } cases[] = {
      {100, 37, 200, 19},  // 18.5 rounds away from zero
      {100, -37, 200, -19},
      {100, 37, -200, -19},
      {100, -37, -200, 19},
      {3, 10, 4, 8},  // 7.5
      {3, 10, 7, 4},
      {1, 5, 0, 0},  // no divisor: no prediction
      {1, kMin, 1, 0},  // 2|k·a| wraps to 0
      {1, kMin, -1, 0},
      {7, 5, kMin, 0},      // 2|b| wraps to 0
      {2, kMax, 3, -1},     // k·a wraps to -2
      {kMax, kMax, 1, 1},
      {1, 1, kMax, 4611686018427387903},  // 2|b| wraps to -2
      {-5, kMin, kMin, 0},
      {kMin, kMin, 2, 0},
      {3, 1LL << 62, 5, 922337203685477581},  // k·a and 2|k·a| wrap
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.k) + "·" + std::to_string(c.a) + "/" + std::to_string(c.b));
    const long long got = m2::dtx::ratio_predict(c.k, c.a, c.b);
    EXPECT_EQ(got, stage_prediction(c.k, c.a, c.b));
    EXPECT_EQ(got, c.want);
  }
  mctest::Rng rng{5};
  for (int i = 0; i < 2000; ++i) {
    const long long k = static_cast<long long>(rng.next()) >> rng.below(64);
    const long long a = static_cast<long long>(rng.next()) >> rng.below(64);
    const long long b = static_cast<long long>(rng.next()) >> rng.below(64);
    ASSERT_EQ(m2::dtx::ratio_predict(k, a, b), stage_prediction(k, a, b)) << k << " " << a << " " << b;
  }
}

TEST(FieldsRelations, MagnitudeSample) {
  mcvec<long long> column;
  for (int i = 0; i < 100; ++i) column.push_back(i % 10);
  column[50] = kMin;
  column[7] = -90;
  column[90] = 90;
  const mcvec<size_t> rows = m2::dtx::magnitude_sample(column);
  ASSERT_EQ(rows.size(), 64u);
  EXPECT_EQ(rows[0], 50u);
  EXPECT_EQ(rows[1], 7u);  // |-90| = 90: the earlier row first
  EXPECT_EQ(rows[2], 90u);
  EXPECT_EQ(rows[3], 9u);  // then the nines by row
  EXPECT_EQ(m2::dtx::magnitude_sample({3, -4}), (mcvec<size_t>{1, 0}));
}

// Columns of a class: slot 0 (a) and slot 1 (b) random, slot 2 the target, right on the rows
// `right` picks and off by at least one on the others.
struct Cols {
  mcvec<long long> a, b, t;
  mcvec<m2::dtx::SlotColumns> slots() const {
    return {{&a, &a}, {&b, &b}, {&t, &t}};
  }
};

Cols ratio_cols(int n, long long k, const std::function<bool(int, long long)>& right, uint64_t seed = 1) {
  mctest::Rng rng{seed};
  Cols c;
  for (int i = 0; i < n; ++i) {
    c.a.push_back(100 + static_cast<long long>(rng.below(10000)));
    c.b.push_back(1 + static_cast<long long>(rng.below(1000)));
    const long long p = m2::dtx::ratio_predict(k, c.a.back(), c.b.back());
    c.t.push_back(right(i, c.a.back()) ? p : p + 1 + static_cast<long long>(rng.below(5)));
  }
  return c;
}

TEST(FieldsRelations, RatioSearch) {
  const auto share = [](int percent) { return [percent](int i, long long) { return i % 100 < percent; }; };
  // Zero where b is zero, which the ratio predicts: a target of 25 non-zero rows in 100 is one.
  const auto zero_rows = [](int zeros) {
    Cols c = ratio_cols(100, 3, [](int, long long) { return true; });
    for (int i = 0; i < zeros; ++i) c.b[static_cast<size_t>(99 - i)] = c.t[static_cast<size_t>(99 - i)] = 0;
    return c;
  };
  // Right on 64 % of the rows, but only on the smallest values of a: the sample check fails;
  // right on the largest ones, the same share passes.
  const auto sampled = [](bool largest_right) {
    Cols c;
    for (int i = 0; i < 100; ++i) {
      c.a.push_back(100 + 100 * i);
      c.b.push_back(1 + i * 37 % 1000);
      const long long p = m2::dtx::ratio_predict(3, c.a.back(), c.b.back());
      c.t.push_back((largest_right ? i >= 36 : i < 64) ? p : p + 1);
    }
    return c;
  };
  Cols small = ratio_cols(100, 1, share(100));
  for (long long& v : small.t) v = v * 4 / 10;  // a median ratio of 0.4
  Cols huge = ratio_cols(100, 1, share(100));
  for (size_t i = 0; i < 100; ++i) huge.t[i] = huge.a[i] * 2000000000000LL / huge.b[i];
  const struct {
    const char* name;
    Cols cols;
    uint64_t n;
    int a, b;  // -1: no relation of slot 2
    long long k;
  } cases[] = {
      {"70 % of 100 rows", ratio_cols(100, 3, share(70)), 100, 0, 1, 3},
      {"59 % of 100 rows", ratio_cols(100, 3, share(59)), 100, -1, -1, 0},
      {"percentages", ratio_cols(500, 100, share(90)), 500, 0, 1, 100},
      {"31 rows", ratio_cols(31, 3, share(100)), 31, -1, -1, 0},
      {"32 rows", ratio_cols(32, 3, share(100)), 32, 0, 1, 3},
      {"zero on 76 of 100 rows", zero_rows(76), 100, -1, -1, 0},
      {"zero on 75 of 100 rows", zero_rows(75), 100, 0, 1, 3},
      {"median ratio 0.4", small, 100, -1, -1, 0},
      {"median ratio of 2·10^12", huge, 100, -1, -1, 0},
      {"wrong on the sample", sampled(false), 100, -1, -1, 0},
      {"right on the sample", sampled(true), 100, 0, 1, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto found = m2::dtx::find_ratios(c.cols.slots(), c.n);
    const auto it = found.find(2);
    ASSERT_EQ(it != found.end(), c.a >= 0);
    if (c.a < 0) continue;
    EXPECT_EQ(it->second.a, c.a);
    EXPECT_EQ(it->second.b, c.b);
    EXPECT_EQ(it->second.k, c.k);
  }
}

// Operands are read through their working columns; token slots are no operands; of two pairs
// that predict as many rows, the first in slot order wins.
TEST(FieldsRelations, RatioOperands) {
  const Cols c = ratio_cols(200, 100, [](int i, long long) { return i % 10 < 8; });
  mcvec<long long> scaled;  // values of a whose working column is c.a
  for (long long v : c.a) scaled.push_back(v * 7);
  const mcvec<m2::dtx::SlotColumns> slots = {{&scaled, &c.a}, {}, {&c.b, &c.b}, {&c.b, &c.b}, {&c.t, &c.t}};
  const auto found = m2::dtx::find_ratios(slots, 200);
  ASSERT_TRUE(found.count(4));
  EXPECT_EQ(found.at(4).a, 0);
  EXPECT_EQ(found.at(4).b, 2);
  EXPECT_EQ(found.at(4).k, 100);
  EXPECT_FALSE(found.count(1));
}

// A class of `members` numeric slots over n rows: random values, except that slot `target` is
// 100·a / b of the slots `a` and `b`, and in `thirds` every third slot of the two before it.
struct Members {
  mcvec<mcvec<long long>> columns;
  mcvec<m2::dtx::SlotColumns> slots() const {
    mcvec<m2::dtx::SlotColumns> out;
    for (const mcvec<long long>& c : columns) out.push_back({&c, &c});
    return out;
  }
};

Members members(int count, int n, bool thirds, int target = -1, int a = -1, int b = -1) {
  mctest::Rng rng{9};
  Members m;
  m.columns.resize(static_cast<size_t>(count));
  for (auto& c : m.columns)
    for (int i = 0; i < n; ++i) c.push_back(1 + static_cast<long long>(rng.below(100000)));
  const auto ratio = [&](size_t t, size_t x, size_t y) {
    for (size_t i = 0; i < static_cast<size_t>(n); ++i)
      m.columns[t][i] = m2::dtx::ratio_predict(100, m.columns[x][i], m.columns[y][i]);
  };
  if (thirds)
    for (size_t t = 2; t < m.columns.size(); t += 3) ratio(t, t - 2, t - 1);
  if (target >= 0) ratio(static_cast<size_t>(target), static_cast<size_t>(a), static_cast<size_t>(b));
  return m;
}

// 40 members of one value each row, 1000 on most rows: every pair passes its sample.
Members copies() {
  Members m = members(1, 40, false);
  for (size_t i = 0; i < 40; ++i)
    if (i % 10 < 7) m.columns[0][i] = 1000;
    else m.columns[0][i] %= 1000;
  const mcvec<long long> one = m.columns[0];
  m.columns.assign(40, one);
  return m;
}

// Records of many numeric members: the search judges a bounded number of operand pairs per
// target and counts a bounded number of them on every row, and still finds the ratios of
// neighbouring members.
TEST(FieldsRelations, RatioSearchWorkPerMember) {
  const Members same = copies();
  m2::dtx::RatioWork work;
  m2::dtx::find_ratios(same.slots(), 40, &work);
  EXPECT_LE(work.rows, 40u * (32 * 31 * 64 + 64 * 40));
  for (int count : {40, 120}) {
    SCOPED_TRACE(count);
    const int n = 40;
    const Members m = members(count, n, true);
    m2::dtx::RatioWork work;
    const auto found = m2::dtx::find_ratios(m.slots(), n, &work);
    const uint64_t targets = static_cast<uint64_t>(count);
    EXPECT_LE(work.pairs, targets * 32 * 31);
    EXPECT_LE(work.rows, targets * (32 * 31 * 64 + 64 * n));
    for (int t = 2; t < count; t += 3) {
      ASSERT_TRUE(found.count(t)) << t;
      EXPECT_EQ(found.at(t).a, t - 2);
      EXPECT_EQ(found.at(t).b, t - 1);
      EXPECT_EQ(found.at(t).k, 100);
    }
  }
}

// A class of up to 33 numeric slots is searched whole: operands at both ends of it are found.
TEST(FieldsRelations, RatioSearchWholeClass) {
  const struct {
    int count, target, a, b;
    bool found;
  } cases[] = {
      {33, 16, 32, 0, true},
      {33, 0, 31, 32, true},
      {34, 0, 32, 33, false},  // past the 32 slots nearest to the target
      {100, 60, 44, 76, true},
      {100, 60, 43, 76, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.count) + " slots, target " + std::to_string(c.target));
    const Members m = members(c.count, 40, false, c.target, c.a, c.b);
    const auto found = m2::dtx::find_ratios(m.slots(), 40);
    ASSERT_EQ(found.count(c.target), c.found ? 1u : 0u);
    if (c.found) {
      EXPECT_EQ(found.at(c.target).a, c.a);
      EXPECT_EQ(found.at(c.target).b, c.b);
    }
  }
}

// Ratio targets come after their operands; targets whose operands wait on each other lose
// their relation and come last.
TEST(FieldsRelations, RatioTargetOrder) {
  using Operands = std::map<int, std::pair<int, int>>;
  const struct {
    const char* name;
    mcvec<int> order;  // the other numeric slots, planning order
    Operands operands;
    mcvec<int> want;
    mcvec<int> kept;  // targets that keep their relation
  } cases[] = {
      {"operands planned", {1, 0}, {{2, {0, 1}}}, {1, 0, 2}, {2}},
      {"a target on a later target", {0, 1}, {{2, {0, 3}}, {3, {0, 1}}}, {0, 1, 3, 2}, {2, 3}},
      {"a target on an earlier target", {0, 1}, {{2, {0, 1}}, {3, {2, 1}}}, {0, 1, 2, 3}, {2, 3}},
      {"targets naming each other", {0, 1, 4}, {{2, {0, 3}}, {3, {2, 1}}, {5, {4, 0}}}, {0, 1, 4, 5, 2, 3}, {5}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    mcvec<int> order = c.order;
    Operands operands = c.operands;
    m2::dtx::order_ratio_targets(order, operands);
    EXPECT_EQ(order, c.want);
    mcvec<int> kept;
    for (const auto& [t, ab] : operands) kept.push_back(t);
    EXPECT_EQ(kept, c.kept);
  }
}

}  // namespace
