/*
 * Checks the tests a parsed table goes through before planning, and the settings that hold while
 * planning runs. Small CSV texts are parsed with one token slot per column, and the result goes to
 * cell_stats or high_precision_table; the digit rules behind the latter are also tried on single
 * cells. The last test checks that TablePlanning puts the global settings back when an exception
 * ends its scope.
 */
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mathcodec/discover/table_memo.h"
#include "mathcodec/discover/table_screen.h"
#include "mathcodec/plan/context_trials.h"
#include "tests/support/mathcodec/table_programs.h"

namespace {

using mctest::token_slot;

// The first parse of the trial: one token slot per column.
m2::TParsed first_parse(const std::string& text, size_t cols) {
  // Token slots take cells of any spelling, so numbers, words and empty cells all get through the
  // same program.
  const m2::TF tf = mctest::table_tf(',', '"', 0, std::vector<std::vector<tv::Part>>(cols, {token_slot()}));
  m2::TParsed parsed;
  EXPECT_TRUE(m2::table_parse(tf, reinterpret_cast<const unsigned char*>(text.data()), text.size(), parsed, 0));
  return parsed;
}

std::string rows(int n, const std::function<std::string(int)>& row) {
  std::string s;
  for (int i = 0; i < n; ++i) s += row(i) + "\n";
  return s;
}

TEST(TableScreen, CellStats) {
  struct Case {
    const char* name;
    std::string text;
    size_t cols;
    uint64_t rows, quoted, empty;
    bool simple;
  };
  // Empty cells are measured against all cells, not rows: 19 of 200 is 9.5 % and still simple, 60
  // of 200 is 30 % and is not. In the raw line case every tenth line is junk, which leaves 90
  // rows. A line of 32 commas has 33 empty cells, so ten rows give 330.
  const std::vector<Case> cases = {
      {"plain", rows(100, [](int i) { return std::to_string(i) + ",x"; }), 2, 100, 0, 0, true},
      {"a quoted cell", rows(100, [](int i) { return i == 50 ? "1,\"a,b\"" : "1,x"; }), 2, 100, 1, 0, false},
      {"states carry over rows", rows(100, [](int i) { return i < 60 ? "1," : "1,x"; }), 2, 100, 0, 60, false},
      {"below 10 % empty", rows(100, [](int i) { return i < 19 ? "1," : "1,x"; }), 2, 100, 0, 19, true},
      {"raw lines are not rows", rows(100, [](int i) { return i % 10 ? "1,x" : "junk"; }), 2, 90, 0, 0, true},
      {"33 columns are wide", rows(10, [](int) { return std::string(32, ','); }), 33, 10, 0, 330, false},
  };
  for (const Case& c : cases) {
    const m2::dtx::CellStats s = m2::dtx::cell_stats(first_parse(c.text, c.cols), c.cols);
    EXPECT_EQ(s.rows, c.rows) << c.name;
    EXPECT_EQ(s.cells, c.rows * c.cols) << c.name;
    EXPECT_EQ(s.quoted, c.quoted) << c.name;
    EXPECT_EQ(s.empty, c.empty) << c.name;
    EXPECT_EQ(s.simple, c.simple) << c.name;
  }
}

TEST(TableScreen, LongDecimals) {
  struct Case {
    const char* cell;
    uint64_t digits;
    bool long_one;
  };
  // Leading zeros do not count, so .00012345678901 has 11 digits and falls one short of the 12
  // needed. A point is needed too, and a plus sign or an exponent rules the cell out:
  // 1.2345678901e5 reaches 12 only with the exponent's 5.
  const std::vector<Case> cases = {
      {"3.14159265358979", 15, true}, {"-0.000123456789012", 12, true}, {".00012345678901", 11, false},
      {"100000000000.5", 13, true},   {"123456789012", 12, false},      {"1.2345678901e5", 12, false},
      {"+1.23456789012", 12, false},  {"1.2.3.4.5.6.7.8.9", 9, false},  {".", 0, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(m2::dtx::significant_digits(c.cell), c.digits) << c.cell;
    EXPECT_EQ(m2::dtx::long_decimal(c.cell), c.long_one) << c.cell;
  }
}

TEST(TableScreen, HighPrecisionTables) {
  // The fixed part has 12 digits and the appended number runs from 100 to 999, so each cell has 15
  // significant digits.
  auto pi = [](int i) { return std::to_string(i) + ",3.14159265358" + std::to_string(100 + i % 900); };
  auto half = [](int i) { return i % 2 ? "1,3.14159265358979" : "1,2.5"; };
  // Only the last 10 of the 1010 rows are long, about 1 % of the column.
  auto few = [](int i) { return i < 1000 ? "1,2.5" : "1,3.14159265358979"; };
  struct Case {
    const char* name;
    std::string text;
    bool declined;
  };
  const std::vector<Case> cases = {
      {"a column of long decimals", rows(2000, pi), true},
      {"half of the sampled cells long", rows(1000, half), true},
      {"long decimals in few cells", rows(1010, few), false},
      {"below 16 sampled cells", rows(15, pi), false},
      {"a quoted cell anywhere", rows(2000, pi) + "\"q\",1\n", false},
  };
  for (const Case& c : cases) EXPECT_EQ(m2::dtx::high_precision_table(first_parse(c.text, 2), 2), c.declined) << c.name;
}

TEST(TableScreen, PlanningSettingsComeBackAfterAThrow) {
  // The planted entry gives the check for an empty memo inside the scope something to prove.
  m2::dtx::pipe_memo()["k"] = {3, 0.1};
  try {
    m2::dtx::TablePlanning planning(12.5);
    EXPECT_TRUE(m2::dtx::pipe_memo().empty());
    EXPECT_TRUE(m2::dtx::ctx_cache().empty());
    EXPECT_TRUE(m2::dtx::g_no_rat);
    EXPECT_EQ(m2::g_rat_cap, 4096u);
    EXPECT_EQ(m2::dtx::g_tok_cap, 1024u);
    EXPECT_EQ(m2::dtx::g_kr_scale, 12.5);
    // Unwinding destroys planning before the handler is entered, so the checks after the try block
    // see what its destructor restored.
    throw std::runtime_error("planning");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(m2::dtx::g_no_rat);
  EXPECT_EQ(m2::g_rat_cap, 200000u);
  EXPECT_EQ(m2::dtx::g_tok_cap, 0u);
  EXPECT_EQ(m2::dtx::g_kr_scale, 0.0);
}

}  // namespace
