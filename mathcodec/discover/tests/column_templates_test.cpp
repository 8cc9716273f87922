/*
 * Checks the template chosen for a whole column of cells, whose lengths may differ. Most tests
 * generate cells from a fixed seed, derive a template, compare its shape and parse the cells back
 * through it. The named columns must also yield values a table keeps, while the integer and random
 * tests ask only for parsing. Columns of widened floats take another path, as their single slot
 * reads cells through print modes.
 */
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mathcodec/columns/decimal_cells.h"
#include "mathcodec/columns/row_parse.h"
#include "mathcodec/columns/template_parts.h"
#include "mathcodec/discover/column_templates.h"
#include "mathcodec/engine/decimal_conv.h"
#include "mathcodec/regions/table.h"

using mc::mcvec;

namespace {

// The template as text: literals as they are, slots as {kind} or {kind:width}.
std::string shape(const mcvec<tv::Part>& parts) {
  std::string s;
  for (const tv::Part& p : parts) {
    if (p.lit) {
      s += p.text;
      continue;
    }
    s += "{" + std::to_string(p.slot.kind);
    // Width 0 is left out, so {0} is a number without a fixed width and {0:16} one of 16 digits.
    if (p.slot.width) s += ":" + std::to_string(p.slot.width);
    s += "}";
  }
  return s;
}

// Cells that parse under the template (and, with `kept`, that a table keeps as values rather
// than as raw cells); a float-print slot reads its cells by its print modes.
size_t parsed(const mcvec<tv::Part>& parts, const mcvec<std::string>& cells, bool kept = false) {
  // Such a slot is read by fp_parse instead of the row parser, and the kept flag plays no part
  // here.
  if (parts.size() == 1 && parts[0].slot.ext == 1) {
    size_t ok = 0;
    for (const std::string& t : cells) {
      int64_t F = 0, fine = 0;
      int mode = 0;
      ok += tv::fp_parse(parts[0].slot, reinterpret_cast<const uint8_t*>(t.data()), t.size(), F,
                         mode, fine, 0);
    }
    return ok;
  }
  const tv::Cls cls = m2::tpl_cls(parts);
  size_t ok = 0;
  for (const std::string& t : cells) {
    mcvec<tv::Cell> vals(static_cast<size_t>(cls.n_slots));
    mcvec<std::string> toks(vals.size()), excs(vals.size());
    // The kept test comes second because it reads the values that a successful parse has filled
    // in.
    ok += tv::parse_row(cls, reinterpret_cast<const uint8_t*>(t.data()), t.size(), vals, toks, excs) &&
          (!kept || m2::table_cell_kept(cls, vals));
  }
  return ok;
}

struct Lcg {
  uint64_t s = 88172645463325252ull;
  uint32_t next(uint32_t below) {
    s = s * 6364136223846793005ull + 1442695040888963407ull;
    // The bound must not be 0, as it is the divisor.
    return static_cast<uint32_t>(s >> 33) % below;
  }
};

// Widens a float and prints the shortest text that gives back the double, which shows the float's
// rounding: 0.1f becomes 0.10000000149011612.
std::string through64(float f) {
  const double d = f;
  uint64_t b;
  std::memcpy(&b, &d, 8);
  char buf[32];
  return std::string(buf, mcf::put_shortest_plain64(buf, b));
}

struct ColumnCase {
  const char* name;
  mcvec<std::string> cells;
  const char* shape;  // the template's text, or its start when it ends in '*'
};

std::vector<ColumnCase> column_cases() {
  // The cases draw from one generator in order, so a case put in between changes the cells of the
  // later ones.
  Lcg r;
  std::vector<ColumnCase> cs;
  // A column without cells still gets a template, a single text slot.
  cs.push_back({"empty", {}, "{2}"});
  ColumnCase ints{"integers", {}, "{0}"};
  for (int i = 0; i < 300; ++i) ints.cells.push_back(std::to_string(static_cast<int>(r.next(2000)) - 1000));
  cs.push_back(ints);
  ColumnCase ids{"letter, dash, number", {}, "{2}-{0}"};
  for (int i = 0; i < 300; ++i)
    ids.cells.push_back(std::string(1, static_cast<char>('A' + r.next(3))) + "-" +
                        std::to_string(r.next(1000)));
  cs.push_back(ids);
  // Even rows have one decimal and odd rows two, such as 12.3kg and 12.35kg, so the slot has to
  // cope with a changing number of decimals.
  ColumnCase kg{"decimal with unit", {}, "{5}kg"};
  for (int i = 0; i < 300; ++i)
    kg.cells.push_back(std::to_string(r.next(100)) + "." + std::to_string(1 + r.next(9)) +
                       (i % 2 ? "5" : "") + "kg");
  cs.push_back(kg);
  // Every third row ends in a multiple of ten. Read as decimals, 3.1 and 3.10 would be the same
  // number, so the two sides have to be separate integers.
  ColumnCase versions{"versions", {}, "{0}.{0}"};
  for (int i = 0; i < 300; ++i)
    versions.cells.push_back(std::to_string(1 + r.next(12)) + "." +
                             std::to_string(i % 3 ? r.next(9) + 1 : 10 * (r.next(9) + 1)));
  cs.push_back(versions);
  // Codes like 'XK2041A7': letters and digits at no fixed places, so no numeric shape.
  auto code = [&r] {
    std::string c = "XK";
    for (int j = 0; j < 8; ++j) c += "0123456789ABCDEFGHJKLMNPQRSTUVWXYZ"[r.next(34)];
    return c;
  };
  mcvec<std::string> fifty;
  for (int i = 0; i < 50; ++i) fifty.push_back(code());
  // 2000 rows repeat just 50 codes, and the cells are expected to stay whole, without XK cut off
  // as a literal.
  ColumnCase few{"50 codes", {}, "{2}"};
  for (int i = 0; i < 2000; ++i) few.cells.push_back(fifty[r.next(50)]);
  cs.push_back(few);
  // The same form of code, but drawn afresh for each row: now XK is expected as a literal before
  // the text.
  ColumnCase codes{"distinct codes", {}, "XK{2:*"};
  for (int i = 0; i < 2000; ++i) codes.cells.push_back(code());
  cs.push_back(codes);
  ColumnCase floats{"widened floats", {}, "{5}"};
  for (int i = 0; i < 300; ++i) floats.cells.push_back(through64(static_cast<float>(r.next(100000)) * 0.001f));
  cs.push_back(floats);
  // The row number at the end makes every cell distinct, and some words contain spaces, so no
  // common literal or number shape remains.
  ColumnCase words{"words", {}, "{2}"};
  const char* w[] = {"alpha", "beta gamma", "delta", "x y z", "epsilon"};
  for (int i = 0; i < 300; ++i) words.cells.push_back(w[r.next(5)] + std::to_string(i));
  cs.push_back(words);
  // Numbers printed with 19 significant digits and codes of a letter and 18 digits: as one
  // number, the digits mostly lie past the 2^56 that a table keeps as a value, so their fields
  // are cut below it.
  ColumnCase long_fractions{"19-digit mantissas", {}, "{0:1}.{0:16}{0:2}e-0{0:1}"};
  for (int i = 0; i < 300; ++i) {
    char buf[40];
    // The values run from 1/3e6 to 1/3, so the exponents run from e-07 to e-01: e-0 is a literal
    // and one digit varies. The 18 digits after the point are cut as 16 + 2, since 10^16 lies
    // below 2^56, about 7.2 × 10^16, and 10^17 above it.
    std::snprintf(buf, sizeof buf, "%.18e", (1.0 + r.next(1000000)) / 3e6);
    long_fractions.cells.push_back(buf);
  }
  cs.push_back(long_fractions);
  // The same cut of 18 digits into 16 + 2, here after a letter and without a point or exponent.
  ColumnCase long_codes{"letter and 18 digits", {}, "A{0:16}{0:2}"};
  for (int i = 0; i < 300; ++i) {
    std::string c = "A";
    for (int j = 0; j < 18; ++j) c += static_cast<char>('0' + r.next(10));
    long_codes.cells.push_back(c);
  }
  cs.push_back(long_codes);
  return cs;
}

TEST(ColumnTemplates, Columns) {
  for (const ColumnCase& c : column_cases()) {
    const mcvec<tv::Part> parts = m2::dtx::col_template(c.cells);
    ASSERT_FALSE(parts.empty()) << c.name;
    const std::string want = c.shape;
    const std::string got = shape(parts);
    // A star at the end of the expected text asks only for a matching start; without it the whole
    // text must agree.
    if (want.back() == '*')
      EXPECT_EQ(got.rfind(want.substr(0, want.size() - 1), 0), 0u) << c.name << ": " << got;
    else
      EXPECT_EQ(got, want) << c.name;
    for (const tv::Part& p : parts) EXPECT_LE(p.slot.width, 64) << c.name;
    // Asks for kept values, so a template that parses a number too large for a table's value fails
    // here.
    EXPECT_EQ(parsed(parts, c.cells, true), c.cells.size()) << c.name << ": " << got;
  }
}

TEST(ColumnTemplates, FloatColumnGetsPrintModes) {
  Lcg r;
  mcvec<std::string> cells;
  for (int i = 0; i < 300; ++i) cells.push_back(through64(static_cast<float>(r.next(100000)) * 0.001f));
  const mcvec<tv::Part> parts = m2::dtx::col_template(cells);
  ASSERT_EQ(parts.size(), 1u);
  EXPECT_EQ(parts[0].slot.ext, 1);
  // A float slot needs at least one print mode to read its cells by.
  EXPECT_GE(parts[0].slot.n_fpm, 1);
}

struct IntCase {
  const char* odd;  // one cell among plain integers
  bool integer;
};

TEST(ColumnTemplates, IntegerColumnNeedsPlainIntegers) {
  // 007 and -0 would lose characters if stored as plain integers. The two long numbers mark the
  // limit: 18 digits still pass as an integer, 19 do not.
  const IntCase cases[] = {{"42", true}, {"007", false}, {"-0", false},
                           {"1234567890123456789", false}, {"123456789012345678", true}};
  for (const IntCase& c : cases) {
    mcvec<std::string> cells{"7", "-12", "300", c.odd};
    const mcvec<tv::Part> parts = m2::dtx::col_template(cells);
    // Plain means one slot of kind 0 and nothing else: no fixed width, no exceptions and no zero
    // padding.
    const bool plain = parts.size() == 1 && parts[0].slot.kind == 0 && parts[0].slot.width == 0 &&
                       parts[0].slot.exc == 0 && !parts[0].slot.zero_pad;
    EXPECT_EQ(plain, c.integer) << c.odd << ": " << shape(parts);
    // Whatever template the odd cell leads to, all four cells must parse. Kept values are not
    // asked for, as the 18-digit number lies above 2^56.
    EXPECT_EQ(parsed(parts, cells), cells.size()) << c.odd;
  }
}

TEST(ColumnTemplates, SpanFormatOfDecimalsAndTokens) {
  // No decimals up to three, and one sign: a single number format has to cover them all without
  // exceptions.
  mcvec<std::string> dec{"1.5", "2.25", "-3.125", "4"};
  m2::Cells v;
  for (const std::string& s : dec) v.push_back(s);
  const tv::Fmt f = m2::dtx::span_fmt(v, 0.95);
  EXPECT_NE(f.kind, 2);
  EXPECT_EQ(f.exc, 0);
  // With no cells to judge by, the format falls back to text, as it does for letters.
  EXPECT_EQ(m2::dtx::span_fmt(m2::Cells{}, 0.95).kind, 2);
  EXPECT_EQ(m2::dtx::span_fmt(m2::Cells{"abc", "de"}, 0.95).kind, 2);
}

// Random columns of bytes, signs, points and digits: a template always comes back, its slots
// fit the program reader, and it parses most of the cells it was made from.
TEST(ColumnTemplates, RandomColumns) {
  Lcg r;
  const char alphabet[] = "0123456789+-.eE ,abcXYZ\x01\xff";
  for (int round = 0; round < 40; ++round) {
    mcvec<std::string> cells;
    // Every fourth round allows cells of up to 220 bytes, well past the slot limit of 64; the
    // others stay at 12 or fewer.
    const uint32_t rows = 1 + r.next(300), width = 1 + r.next(round % 4 == 0 ? 220 : 12);
    for (uint32_t i = 0; i < rows; ++i) {
      std::string c;
      // The length is drawn from 0 up to the width, so empty cells occur; the bound leaves out the
      // string's closing zero byte.
      for (uint32_t j = r.next(width + 1); j > 0; --j) c += alphabet[r.next(sizeof alphabet - 1)];
      cells.push_back(c);
    }
    const mcvec<tv::Part> parts = m2::dtx::col_template(cells);
    ASSERT_FALSE(parts.empty());
    for (const tv::Part& p : parts) EXPECT_LE(p.slot.width, 64);
    // Up to 15% of the cells may fail to parse, but in a column of one row that cell must succeed.
    EXPECT_GE(static_cast<double>(parsed(parts, cells)), 0.85 * static_cast<double>(rows))
        << round << ": " << shape(parts);
  }
}

}  // namespace
