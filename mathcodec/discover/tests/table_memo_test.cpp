/*
 * Checks the memo that lets one column reuse the stages planned for another column of the same
 * format. The fixture fills a sandbox with six integer columns whose relations are known, plants a
 * plan for class 5 in the memo, and asks memo_lookup to carry it over to another class. Plain
 * tests then cover which plans memo_store keeps and how memo_key spells a class. The memo is
 * shared between tests, so the fixture and the store test clear it before use.
 */
#include <climits>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mathcodec/discover/table_memo.h"
#include "tests/support/mathcodec/table_programs.h"

namespace {

using mc::mcvec;
using mctest::int_slot;
using mctest::stage;
using mctest::table_tf;

constexpr int kRows = 300;
constexpr int kCols = 6;  // classes 3 to 8

// A linear congruential generator on wrapping unsigned arithmetic: the same seed gives the same
// column on each run. The low eight bits are dropped before the remainder, so values lie in 0 to
// span - 1; span must not be 0.
mcvec<long long> noise(int n, unsigned seed, long long span) {
  mcvec<long long> v;
  unsigned x = seed;
  for (int i = 0; i < n; ++i) {
    x = x * 1103515245u + 12345u;
    v.push_back(static_cast<long long>((x >> 8) % static_cast<unsigned>(span)));
  }
  return v;
}

// b needs at least as many values as a, since the loop runs over the length of a.
mcvec<long long> plus(const mcvec<long long>& a, const mcvec<long long>& b) {
  mcvec<long long> v = a;
  for (size_t i = 0; i < v.size(); ++i) v[i] += b[i];
  return v;
}

// A sandbox over a dense table of six one-slot integer columns: column class 5 leans on class 3
// (two to its left), class 8 follows class 7 closely, the others are noise.
struct MemoTable : ::testing::Test {
  m2::dtx::Sand sand;
  std::vector<mcvec<long long>> cols;
  std::set<std::pair<int, int>> done;
  // Reads done at the time of the call, so a test can change the set of planned columns after the
  // fixture is built.
  m2::dtx::PlannedFn planned = [this](int c, int s) { return done.count({c, s}) > 0; };

  void SetUp() override {
    m2::TF tf = table_tf(',', '"', 0, std::vector<std::vector<tv::Part>>(kCols, {int_slot()}));
    mcvec<long long> kinds(kRows, 0), flags(kRows, 0);
    flags[0] = 1;
    mcvec<mcvec<long long>> states(kCols, mcvec<long long>(1, 1));
    m2::table_setup_rows(tf, kinds, flags, &states, sand.fwd.dec, true);
    sand.frame = tf.frame;
    // Nine entries let a class number index its column directly; 0 to 2 stay empty.
    cols.resize(9);
    cols[3] = noise(kRows, 1, 1000000);
    cols[4] = noise(kRows, 2, 1000000);
    // Class 5 is class 3 plus 0 to 15, so its difference from class 3 needs few bits, while the
    // values themselves spread over a million.
    cols[5] = plus(cols[3], noise(kRows, 3, 16));
    cols[6] = noise(kRows, 4, 1000000);
    cols[7] = noise(kRows, 5, 1000000);
    cols[8] = plus(cols[7], noise(kRows, 6, 16));
    for (int c = 3; c < 9; ++c) sand.ref(c, 0, cols[static_cast<size_t>(c)]);
    m2::dtx::pipe_memo().clear();
  }

  mcvec<tv::TStage>& stages_of(int c) { return sand.frame.classes[static_cast<size_t>(c)].parts[0].slot.stages; }

  // Class 5 planned as a difference against class 3 and remembered with the given ratio.
  void remember(double ratio) {
    // The key of class 5 points at class 3, two to the left. Moved to class 8 unchanged, that
    // shift would reach class 6, which is unrelated noise.
    stages_of(5) = {stage(4, {tv::Key{8, 3, 0, 5, 0}})};
    // Classes 3 to 7 count as planned; class 8, the usual target, does not.
    for (int c = 3; c <= 7; ++c) done.insert({c, 0});
    m2::dtx::pipe_memo()["k"] = {5, ratio};
  }
};

TEST_F(MemoTable, ReaimsAtTheCheapestPlannedColumn) {
  remember(0.3);
  mcvec<tv::TStage> out;
  ASSERT_TRUE(m2::dtx::memo_lookup(sand, "k", planned, 8, 0, cols[8], 20.0 * kRows, 1.5, out));
  ASSERT_EQ(out.size(), 1u);
  ASSERT_EQ(out[0].keys.size(), 1u);
  EXPECT_EQ(out[0].keys[0].w1, 7);  // the shift of -1 beats the remembered -2
  EXPECT_EQ(out[0].keys[0].w3, 8);
}

TEST_F(MemoTable, VariantsThatCannotBeAimed) {
  struct Case {
    const char* name;
    std::function<void(MemoTable&)> change;
    int cls;
    double ratio;
  };
  const std::vector<Case> cases = {
      {"no column planned", [](MemoTable& t) { t.done.clear(); }, 8, 0.3},
      {"only columns past the last or at itself", [](MemoTable& t) { t.done = {{8, 0}}; }, 8, 0.3},
      {"a token target for a number key",
       [](MemoTable& t) {
         // The target and its neighbours become token columns, while class 5 and the class 3 it
         // leans on stay numeric, so the remembered plan itself remains a number plan.
         for (int c = 3; c < 9; ++c) t.sand.frame.classes[static_cast<size_t>(c)].parts[0].slot.kind = 2;
         t.sand.frame.classes[5].parts[0].slot.kind = 0;
         t.sand.frame.classes[3].parts[0].slot.kind = 0;
       },
       8, 0.3},
      {"a key of kind 0 on another class",
       [](MemoTable& t) { t.stages_of(5)[0].keys.push_back(tv::Key{0, 4, 0, 0, 0}); }, 8, 0.3},
      {"no better than the remembered saving", [](MemoTable&) {}, 4, 0.0001},
  };
  for (const Case& c : cases) {
    // The order matters: SetUp rebuilds the frame and clears the memo, remember plants the plan,
    // and only then can the case alter it.
    SetUp();
    remember(c.ratio);
    c.change(*this);
    mcvec<tv::TStage> out;
    EXPECT_FALSE(m2::dtx::memo_lookup(sand, "k", planned, c.cls, 0, cols[static_cast<size_t>(c.cls)], 20.0 * kRows,
                                      1.5, out))
        << c.name;
  }
}

TEST(PipeMemo, StoresOnlyCrossKeyedSavings) {
  struct Case {
    const char* name;
    double cost;
    double baseline;
    std::vector<tv::TStage> stages;
    bool kept;
  };
  // The limit is half the baseline and includes it: 50 of 100 is kept, 51 is not. A key that reads
  // class 3 counts as a cross key for class 4, a key on class 4 does not.
  const std::vector<Case> cases = {
      {"saves half with a cross key", 50, 100, {stage(4, {tv::Key{8, 3, 0, 4, 0}})}, true},
      {"saves less than half", 51, 100, {stage(4, {tv::Key{8, 3, 0, 4, 0}})}, false},
      {"keys of its own column only", 10, 100, {stage(4, {tv::Key{0, 4, 0, 0, 0}})}, false},
      {"no stages", 10, 100, {}, false},
      {"no baseline", 0, 0, {stage(4, {tv::Key{8, 3, 0, 4, 0}})}, false},
  };
  for (const Case& c : cases) {
    // Each case stores under the same name, so an entry kept by an earlier case would hide a
    // refusal.
    m2::dtx::pipe_memo().clear();
    m2::dtx::memo_store("k", 4, c.cost, c.baseline, mcvec<tv::TStage>(c.stages.begin(), c.stages.end()));
    EXPECT_EQ(m2::dtx::pipe_memo().count("k"), c.kept ? 1u : 0u) << c.name;
  }
}

TEST(PipeMemo, KeysNameFormatAndLiterals) {
  tv::Cls one;
  one.parts = {mctest::lit("$"), int_slot(), mctest::lit(" kg")};
  one.slot_parts = {1};
  one.n_slots = 1;
  std::string key;
  ASSERT_TRUE(m2::dtx::memo_key(one, key));
  // Eleven slot numbers joined by dots, then a bar, then each literal closed by a bar. The 32 is
  // the slot's default bits value.
  EXPECT_EQ(key, "0.0.0.0.0.0.0.0.32.0.0|$| kg|");
  // Every number at its widest still gives the whole key.
  for (tv::Part& p : one.parts) {
    tv::Slot& s = p.slot;
    s.kind = s.width = s.align = s.zero_pad = s.dec = s.plus = s.lead0 = s.nz = s.bits = s.min_dec = s.ext = INT_MIN;
  }
  ASSERT_TRUE(m2::dtx::memo_key(one, key));
  // INT_MIN prints as 11 characters, so eleven numbers take 121, the dots between them 10 and the
  // bar 1. The literals "$|" and " kg|" add 6, which makes 138.
  EXPECT_EQ(key.size(), 11 * 11 + 10 + 1 + 6u);
  tv::Cls two = one;
  // A second slot leaves the class without a key, even though its first parts are unchanged.
  two.parts.push_back(int_slot());
  two.slot_parts.push_back(3);
  two.n_slots = 2;
  EXPECT_FALSE(m2::dtx::memo_key(two, key));
}

}  // namespace
