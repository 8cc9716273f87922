#include <algorithm>
#include <cmath>

#include <gtest/gtest.h>

#include "mathcodec/discover/column_dependence.h"
#include "mathcodec/plan/cost_model.h"
#include "mathcodec/engine/dmath.h"

using mc::mcvec;
using m2::dtx::FDSlot;

namespace {

// A slot of class cls whose class holds every sample row; ids are renumbered first-seen.
FDSlot slot_of(int cls, int slot, const mcvec<int64_t>& values, bool token = false) {
  FDSlot s;
  s.cls = cls;
  s.slot = slot;
  s.token = token;
  mcvec<int64_t> seen;
  for (int64_t v : values) {
    auto at = std::find(seen.begin(), seen.end(), v);
    if (at == seen.end()) at = seen.insert(seen.end(), v);
    s.id.push_back(at - seen.begin());
  }
  s.K = static_cast<int64_t>(seen.size());
  s.n = static_cast<int64_t>(values.size());
  const size_t step = (values.size() + 2047) / 2048;
  mcvec<long long> h;
  for (size_t r = 0; r < values.size(); r += step) {
    s.sampled.push_back(s.id[r]);
    s.rows.push_back(static_cast<uint32_t>(r));
    h.push_back(s.id[r]);
  }
  s.H = s.sampled.empty() ? 0 : m2::dtx::h0_bits(h, static_cast<size_t>(s.K));
  return s;
}

mcvec<int64_t> lcg(size_t n, uint64_t range, uint64_t seed) {
  mcvec<int64_t> v;
  for (size_t i = 0; i < n; ++i) {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    v.push_back(static_cast<int64_t>((seed >> 33) % range));
  }
  return v;
}

TEST(ColumnDependence, HashCountsAndResets) {
  m2::dtx::FDHash h;
  h.reset(10);
  EXPECT_EQ(h.keys.size(), 64u);
  ++h.at(5);
  ++h.at(5);
  ++h.at(1ull << 63);
  EXPECT_EQ(h.at(5), 2u);
  EXPECT_EQ(h.used.size(), 2u);
  h.reset(16);  // same capacity: nothing live any more
  EXPECT_EQ(h.at(5), 0u);
  EXPECT_EQ(h.used.size(), 1u);
  h.reset(17);
  EXPECT_EQ(h.keys.size(), 128u);
  EXPECT_EQ(h.epoch, 1);
}

TEST(ColumnDependence, Estimates) {
  const mcvec<int64_t> key = lcg(1000, 20, 1);
  mcvec<int64_t> fn;
  for (int64_t k : key) fn.push_back(k * 7 % 13);
  mcvec<int64_t> unique;
  for (int64_t i = 0; i < 1000; ++i) unique.push_back(i);
  const FDSlot x = slot_of(0, 0, key), y = slot_of(0, 1, fn), u = slot_of(0, 2, unique);
  // An exact function: only its distinct (key, value) pairs are paid for.
  const uint64_t R = static_cast<uint64_t>(x.K);
  EXPECT_EQ(m2::dtx::fd_est(y, &x, nullptr),
            static_cast<double>(R * (tv::lgq(static_cast<uint64_t>(y.K) + 1) + 65536)) / 65536.0);
  // A key unique per row: one pair per row, never cheaper than the column's own cost.
  const double e = m2::dtx::fd_est(y, &u, nullptr);
  EXPECT_NEAR(e, 1000 * (std::log2(static_cast<double>(y.K + 1)) + 1), 1);
  EXPECT_GT(e, 0.85 * y.H);
  // No samples: nothing to code.
  const FDSlot none = slot_of(0, 3, {});
  EXPECT_EQ(m2::dtx::fd_est(none, &x, nullptr), 0.0);
}

struct SearchCase {
  const char* name;
  int tier;
  size_t rows;
  mcvec<int32_t> want;  // entries of the dependent slot (index 2)
};

TEST(ColumnDependence, Search) {
  const SearchCase cases[] = {
      {"tier 2: both keys and their pair", 2, 2000, {0, 1, -1, 0, 1}},
      {"tier 0: one key, no pair", 0, 2000, {0}},
      {"too cheap a column", 2, 10, {}},
  };
  for (const SearchCase& c : cases) {
    // y is a function of (a, b) together; each key alone tells part of it.
    const mcvec<int64_t> a = lcg(c.rows, 16, 3), b = lcg(c.rows, 12, 5);
    mcvec<int64_t> yv;
    for (size_t i = 0; i < c.rows; ++i) yv.push_back(a[i] * 12 + b[i]);
    mcvec<FDSlot> slots{slot_of(0, 0, a), slot_of(0, 1, b), slot_of(0, 2, yv)};
    m2::dtx::FDEntries entries(1, mcvec<mcvec<int32_t>>(3));
    m2::dtx::fd_search(slots, {0}, {c.tier}, entries);
    EXPECT_EQ(entries[0][2], c.want) << c.name;
    EXPECT_TRUE(entries[0][0].empty()) << c.name;  // nothing is planned before slot 0
  }
}

TEST(ColumnDependence, ProposerStages) {
  mcvec<FDSlot> slots{slot_of(0, 0, {1, 2}), slot_of(1, 4, {1, 2}), slot_of(1, 5, {3, 4})};
  m2::dtx::FDEntries entries(2, mcvec<mcvec<int32_t>>(6));
  entries[1][5] = {0, 1, -1, 0, 1, -1, 0};
  const m2::dtx::FDReady all = [](const FDSlot&) { return true; };
  const mcvec<tv::TStage> st = m2::dtx::dep_proposer(entries, slots, all, 1, 5, true);
  ASSERT_EQ(st.size(), 3u);  // the marker with one entry after it gives nothing
  for (const tv::TStage& t : st) {
    EXPECT_EQ(t.tag, 28);
    EXPECT_EQ(t.mode, 1);
    EXPECT_EQ(t.n, 16);
  }
  EXPECT_EQ(st[0].keys[0].kind, 8);  // another class's column
  EXPECT_EQ(st[0].keys[0].w3, 1);
  EXPECT_EQ(st[1].keys[0].kind, 0);  // the same class
  EXPECT_EQ(st[1].keys[0].w2, 4);
  ASSERT_EQ(st[2].keys.size(), 2u);
  // A key not yet done adds nothing, and takes its pair with it.
  const m2::dtx::FDReady only_own = [](const FDSlot& x) { return x.cls == 1; };
  EXPECT_EQ(m2::dtx::dep_proposer(entries, slots, only_own, 1, 5, false).size(), 1u);
}

}  // namespace
