/*
 * Checks choose_token_mode on hand-made columns. Where one layout must win, the table of rows
 * names the exact mode; where only the newline layout must lose, the assertions demand just that
 * the result isn't 2, so either of the other two may win.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mathcodec/plan/token_mode.h"

using namespace mc;

namespace {

mcvec<std::string> alternating(const std::string& a, const std::string& b, int rows) {
  mcvec<std::string> t;
  for (int i = 0; i < rows; ++i) t.push_back(i % 2 ? a : b);
  return t;
}

TEST(TokenMode, Choices) {
  struct Row {
    const char* name;
    mcvec<std::string> tokens;
    int fixed;
    int mode;
  };
  mcvec<std::string> newline = alternating("line one\nx", "z", 50);
  mcvec<std::string> distinct;
  // 7919 shares no factor with 1000, so the 200 remainders all differ and no token repeats.
  for (int i = 0; i < 200; ++i) distinct.push_back("t" + std::to_string(i * 7919 % 1000));
  const std::vector<Row> rows = {
      {"empty column", {}, 0, 2},
      {"empty column of fixed length", {}, 4, 0},
      {"two long strings alternating", alternating("first-long-value", "second-long-value", 400), 0, 1},
      {"two long strings of fixed length", alternating("aaaaaaaaaaaa", "bbbbbbbbbbbb", 400), 12, 1},
  };
  for (const Row& r : rows) EXPECT_EQ(m2::choose_token_mode(r.tokens, r.fixed), r.mode) << r.name;
  EXPECT_NE(m2::choose_token_mode(newline, 0), 2);
  EXPECT_NE(m2::choose_token_mode(distinct, 5), 2);
  EXPECT_NE(m2::choose_token_mode(alternating("ab", "cd", 300), 2), 2);
}

}  // namespace
