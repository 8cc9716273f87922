#include <string>

#include <gtest/gtest.h>

#include "mathcodec/plan/cost_model.h"
#include "mathcodec/plan/literal_contexts.h"

using mc::mcvec;

namespace {

TEST(LiteralContexts, TokensUsingEveryByteHaveNoPlan) {
  mcvec<std::string> tokens;
  for (int b = 0; b < 256; ++b) tokens.push_back(std::string(1, static_cast<char>(b)));
  for (bool cluster : {false, true}) {
    const m2::dtx::Dict1Plan p = m2::dtx::dict1_plan(tokens, cluster);
    EXPECT_EQ(p.bits, 1e300);
  }
  tokens.pop_back();  // no token holds 0xff now
  EXPECT_EQ(m2::dtx::dict1_plan(tokens, true).sep, 255);
}

TEST(LiteralContexts, OneRepeatedToken) {
  const mcvec<std::string> tokens{"ab", "ab", "ab", "ab"};
  const m2::dtx::Dict1Plan p = m2::dtx::dict1_plan(tokens, false);
  EXPECT_EQ(p.ids, (mcvec<long long>{0, 1, 1, 1}));
  EXPECT_EQ(p.sep, 0);
  EXPECT_EQ(p.n_ctx, 1);
  // Three counts of one each: the start before 'a', 'a' before 'b', 'b' before the separator.
  const mcvec<uint32_t> counts{1, 1, 1};
  const double want = m2::scost(p.ids.data(), p.ids.size(), false) + 24 +
                      (m2::bits_tail(counts, 'b' - 0, true) + 1) + 8;
  EXPECT_EQ(p.bits, want);
  ASSERT_EQ(p.ctx_map.size(), 257u);
  for (int c : p.ctx_map) EXPECT_EQ(c, 0);
}

TEST(LiteralContexts, ClustersOfContexts) {
  // Digits follow digits and letters follow letters: two models beat one.
  mcvec<std::string> tokens;
  for (int i = 0; i < 400; ++i)
    tokens.push_back(std::to_string(i * 7919 % 100000) + std::string(1 + i % 5, static_cast<char>('a' + i % 26)) +
                     std::string(1, static_cast<char>('a' + i * 7 % 26)));
  const m2::dtx::Dict1Plan flat = m2::dtx::dict1_plan(tokens, false);
  const m2::dtx::Dict1Plan p = m2::dtx::dict1_plan(tokens, true);
  EXPECT_GT(p.n_ctx, 1);
  EXPECT_LT(p.bits, flat.bits);
  EXPECT_EQ(p.ids, flat.ids);
  // Contexts that never occur stay in cluster 0; every cluster number is in range.
  EXPECT_EQ(p.ctx_map['~'], 0);
  for (int c : p.ctx_map) EXPECT_LT(c, p.n_ctx);
  // The start context and the digit contexts share a model: numbers start every token.
  EXPECT_EQ(p.ctx_map[256], p.ctx_map['5']);
  EXPECT_NE(p.ctx_map['5'], p.ctx_map['q']);
}

TEST(LiteralContexts, EmptyColumn) {
  const m2::dtx::Dict1Plan p = m2::dtx::dict1_plan({}, true);
  EXPECT_TRUE(p.ids.empty());
  EXPECT_EQ(p.n_ctx, 1);
  EXPECT_EQ(p.sep, 0);
}

}  // namespace
