#include <algorithm>
#include <string>

#include <gtest/gtest.h>

#include "mathcodec/columns/token_columns.h"
#include "mathcodec/plan/literal_contexts.h"
#include "mathcodec/plan/token_planner.h"

using mc::mcvec;

namespace {

// Resets the thread's token sample cap on leaving.
struct TokCap {
  explicit TokCap(uint64_t cap) { m2::dtx::g_tok_cap = cap; }
  ~TokCap() { m2::dtx::g_tok_cap = 0; }
};

mcvec<std::string> words(size_t n, size_t distinct) {
  static const char* w[] = {"north", "south", "east", "west", "up", "down", "left", "right"};
  mcvec<std::string> t;
  uint64_t s = 12345;
  for (size_t i = 0; i < n; ++i) {
    s = s * 6364136223846793005ull + 1442695040888963407ull;
    const size_t k = (s >> 33) % distinct;
    t.push_back(w[k % 8] + std::to_string(k / 8));
  }
  return t;
}

struct Outcome {
  tv::Slot slot;
  mcvec<long long> index{-1}, residual{-1};
};

Outcome plan(const mcvec<std::string>& tokens, int level) {
  m2::dtx::Sand sand;
  Outcome o;
  o.slot.kind = 2;
  m2::dtx::plan_token(sand, o.slot, tokens, {}, o.index, o.residual, nullptr, level);
  return o;
}

TEST(TokenPlanner, EmptyColumnTakesNewlineMode) {
  for (int level : {1, 2}) {
    const Outcome o = plan({}, level);
    EXPECT_EQ(o.slot.tok_mode, 2) << level;
    EXPECT_EQ(o.index, (mcvec<long long>{-1}));  // untouched: no dictionary
  }
  EXPECT_LT(m2::dtx::token_mode_cost({}, 2), m2::dtx::token_mode_cost({}, 0));
  EXPECT_LT(m2::dtx::token_mode_cost({}, 0), m2::dtx::token_mode_cost({}, 1));
}

TEST(TokenPlanner, LineFeedRulesOutNewlineMode) {
  mcvec<std::string> tokens(200, "a\nb");
  tokens[0] = std::string(1, '\0') + "x";  // a token of every byte would also rule out mode 3
  for (int b = 1; b < 256; ++b) tokens.push_back(std::string(1, static_cast<char>(b)));
  const Outcome o = plan(tokens, 1);
  EXPECT_NE(o.slot.tok_mode, 2);
  EXPECT_NE(o.slot.tok_mode, 3);
}

TEST(TokenPlanner, LevelZeroTakesTheDictionaryWhenASeparatorIsFree) {
  const mcvec<std::string> tokens = words(300, 40);
  const Outcome o = plan(tokens, 0);
  EXPECT_EQ(o.slot.tok_mode, 3);
  EXPECT_EQ(o.slot.tok_flags, 0);
  EXPECT_EQ(o.slot.ctx_map.size(), 257u);
  EXPECT_EQ(o.slot.tok_ctx, 1);  // no clustering at level 0
  ASSERT_EQ(o.index.size(), tokens.size());
  ASSERT_EQ(o.residual.size(), tokens.size());
  // Entries are numbered in order of first use.
  mcvec<std::string> seen;
  for (size_t r = 0; r < tokens.size(); ++r) {
    const auto at = std::find(seen.begin(), seen.end(), tokens[r]);
    EXPECT_EQ(o.index[r], at - seen.begin()) << r;
    if (at == seen.end()) seen.push_back(tokens[r]);
  }
}

// Words in a fixed cycle of 30, each with pad % 7 leading spaces when pad is set: the id column
// steps by one, which only the dictionary's pipeline sees.
mcvec<std::string> cycle(size_t n, bool pad) {
  static const char* w[] = {"north", "south", "east", "west", "up", "down", "left", "right"};
  mcvec<std::string> t;
  for (size_t i = 0; i < n; ++i)
    t.push_back(std::string(pad ? i % 7 : 0, ' ') + w[i % 30 % 8] + std::to_string(i % 30 / 8));
  return t;
}

TEST(TokenPlanner, DictionaryBeatsPlainModesOnRepeatedWords) {
  const mcvec<std::string> tokens = cycle(2000, false);
  const Outcome o = plan(tokens, 1);
  EXPECT_EQ(o.slot.tok_mode, 3);
  const m2::dtx::Dict1Plan d = m2::dtx::dict1_plan(tokens, true);
  EXPECT_EQ(o.slot.tok_sep, d.sep);
  EXPECT_EQ(o.slot.tok_ctx, d.n_ctx);
}

TEST(TokenPlanner, PadPassOnlyWithPadding) {
  const Outcome bare = plan(cycle(2000, false), 2);
  EXPECT_EQ(bare.slot.tok_mode, 3);
  EXPECT_EQ(bare.slot.tok_flags, 0);
  const Outcome padded = plan(cycle(2000, true), 2);
  EXPECT_EQ(padded.slot.tok_mode, 3);
  EXPECT_EQ(padded.slot.tok_flags, 1);
}

// Distinct names on the even rows and two words on the odd ones, one of which holds every byte
// value (no dictionary, no line-feed mode): on all rows the sorted pool (mode 1) costs least, on
// the even rows alone the bytes and lengths (mode 0). With a cap of 1024, 2048 rows are tried
// whole; from 2049 on, every second row.
TEST(TokenPlanner, SampleCapPicksEverySecondRow) {
  for (size_t n : {2048u, 2049u}) {
    TokCap cap(1024);
    mcvec<std::string> tokens;
    for (size_t i = 0; i < n; ++i)
      tokens.push_back(i % 2 ? i % 4 == 1 ? "alpha" : "beta" : "id-" + std::to_string(i * 2654435761u % 1000003));
    std::string every_byte;
    for (int b = 0; b < 256; ++b) every_byte.push_back(static_cast<char>(b));
    tokens[1] = every_byte;
    const Outcome o = plan(tokens, 1);
    EXPECT_EQ(o.slot.tok_mode, n == 2048 ? 1 : 0) << n;
  }
}

// Names from a vocabulary of 64, each the one after the row before's in half of the rows: the
// dictionary's differenced ids cost about two thirds of the plain modes. Sampled, the plain modes'
// costs are scaled to the whole column (by 2049 / 1025) before the dictionary is held against
// them, so it wins as it does on 2048 rows tried whole.
TEST(TokenPlanner, SampledCostsAreScaledToTheColumn) {
  for (size_t n : {2048u, 2049u}) {
    TokCap cap(1024);
    mcvec<std::string> tokens;
    uint64_t s = 99, id = 0;
    for (size_t i = 0; i < n; ++i) {
      s = s * 6364136223846793005ull + 1442695040888963407ull;
      id = (s >> 33) % 100 < 50 ? (id + 1) % 64 : (s >> 40) % 64;
      tokens.push_back("w" + std::to_string(id));
    }
    EXPECT_EQ(plan(tokens, 1).slot.tok_mode, 3) << n;
  }
}

}  // namespace
