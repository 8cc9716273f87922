/*
 * Checks how decimal text is recognised as a printed binary float, first cell by cell through
 * fp_rep and then for whole columns through fprint_fmt. The helpers widen a binary32 value to
 * binary64 and print it with the engine's own routines, either to a given precision or as the
 * shortest text. An accepted column must also give back the exact bytes of its cells when its
 * format parses and renders them.
 */
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mathcodec/columns/decimal_cells.h"
#include "mathcodec/discover/float_print_formats.h"
#include "mathcodec/engine/decimal_conv.h"

namespace {

struct RepCase {
  const char* text;
  bool found;
  int form, dec, ulps;
};

TEST(FloatPrintFormats, CellRules) {
  // 0.10000000149011612 is the shortest binary64 text of 0.1f, so it counts as one decimal;
  // 0.30000000000000004 is the double one step above 0.3, hence dec 1 and ulps 1.
  const RepCase cases[] = {
      {"0.5", true, 0, 1, 0},
      {"0.50", true, 5, 2, 0},
      {"-0.5", true, 0, 1, 0},
      {"12", true, 0, 0, 0},
      {"1e5", false, -1, 0, 0},
      {"0.10000000149011612", true, 2, 1, 0},
      {"0.30000000000000004", true, 3, 1, 1},
      {"12345678901234567890123456789012345678901", false, -1, 0, 0},
      {"", false, -1, 0, 0},
  };
  for (const RepCase& c : cases) {
    m2::dtx::FPRep rep;
    EXPECT_EQ(m2::dtx::fp_rep(c.text, rep), c.found) << c.text;
    // Compared before the skip below, so a refused text must still leave form at -1.
    EXPECT_EQ(rep.form, c.form) << c.text;
    if (!c.found) continue;
    EXPECT_EQ(rep.dec, c.dec) << c.text;
    EXPECT_EQ(rep.ulps, c.ulps) << c.text;
  }
}

std::string general(float f, int prec) {
  const double d = f;
  uint64_t b;
  std::memcpy(&b, &d, 8);
  char buf[32];
  return std::string(buf, mcf::to_chars64_general(buf, b, prec));
}

std::string through64(float f) {
  const double d = f;
  uint64_t b;
  std::memcpy(&b, &d, 8);
  char buf[32];
  return std::string(buf, mcf::put_shortest_plain64(buf, b));
}

TEST(FloatPrintFormats, Binary32WithDigitsKeepsEveryFittingCount) {
  const std::string nine = general(0.1f, 9);  // 0.100000001
  m2::dtx::FPRep rep;
  ASSERT_TRUE(m2::dtx::fp_rep(nine, rep)) << nine;
  EXPECT_EQ(rep.form, 1);
  EXPECT_EQ(rep.prec, 9);
  EXPECT_EQ(rep.dec, 1);
  EXPECT_TRUE(rep.prec_mask & (1u << 9));
  // Eight digits would round 0.1f to plain 0.1, so only a count that reproduces the text may have
  // its bit set.
  EXPECT_FALSE(rep.prec_mask & (1u << 8));
}

m2::Cells views(const std::vector<std::string>& texts) {
  m2::Cells v;
  for (const std::string& t : texts) v.push_back(t);
  return v;
}

tv::Fmt token_fmt() {
  tv::Fmt f;
  f.kind = 2;
  f.align = 1;
  f.lead0 = 1;
  return f;
}

TEST(FloatPrintFormats, ColumnOfWidenedFloatsParsesEveryCellCheaply) {
  std::vector<std::string> texts;
  // The product is rounded in binary32 before widening: i = 0 gives 0.01f, printed as
  // 0.009999999776482582.
  for (int i = 0; i < 200; ++i) texts.push_back(through64(static_cast<float>(i * 7 + 1) * 0.01f));
  const m2::Cells cells = views(texts);
  tv::Fmt fmt;
  double cost = 0, span_cost = 0;
  ASSERT_TRUE(m2::dtx::fprint_fmt(cells, token_fmt(), fmt, cost, span_cost));
  EXPECT_EQ(fmt.kind, 5);
  EXPECT_EQ(fmt.ext, 1);
  EXPECT_GE(fmt.n_fpm, 1);
  EXPECT_LT(cost, 0.9 * span_cost);
  for (const std::string& t : texts) {
    int64_t F = 0, fine = 0;
    int mode = 0;
    ASSERT_TRUE(tv::fp_parse(fmt, reinterpret_cast<const uint8_t*>(t.data()), t.size(), F, mode,
                             fine, 0))
        << t;
    uint8_t out[64];
    const uint8_t* e = tv::fp_render(fmt, F, mode, fine, out);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(out), static_cast<size_t>(e - out)), t);
  }
}

TEST(FloatPrintFormats, ColumnsThatAreNotPrintedFloatsAreRefused) {
  // The first column holds real widened floats but only 31 of them, and the third has 100 rows but
  // just ten distinct values.
  std::vector<std::string> shortcol, plain, repeated, few_long;
  for (int i = 0; i < 31; ++i) shortcol.push_back(through64(static_cast<float>(i) * 0.1f + 0.1f));
  for (int i = 0; i < 100; ++i) plain.push_back(std::to_string(i) + ".25");
  for (int i = 0; i < 100; ++i) repeated.push_back(through64(static_cast<float>(i % 10) * 0.1f + 0.1f));
  // 6 % long cells, but they are long integers, not binary prints.
  for (int i = 0; i < 100; ++i)
    few_long.push_back(i % 16 == 0 ? "12345678901" + std::to_string(i) : std::to_string(i) + ".5");
  for (const auto* col : {&shortcol, &plain, &repeated, &few_long}) {
    tv::Fmt fmt;
    double cost = 0, span_cost = 0;
    EXPECT_FALSE(m2::dtx::fprint_fmt(views(*col), token_fmt(), fmt, cost, span_cost))
        << (*col)[0];
  }
}

}  // namespace
