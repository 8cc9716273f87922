/*
 * Checks which format column inference picks for a list of text cells. Each table row holds cells,
 * a width and an entry point; the resulting format is flattened to one string and compared whole,
 * so a change in a field that the row is not about fails it too. Some rows send the same cells
 * through two entry points to pin where the answers differ. A second test covers floats, where the
 * expected bit width is asked from fmt_mostly instead of being written down.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mathcodec/columns/format_infer.h"

using namespace mc;

namespace {

// The fields a case checks, as one string: kind, width, align, zero_pad, dec, plus, lead0, nz,
// min_dec, exc, style, bits.
std::string describe(const tv::Fmt& f) {
  return std::to_string(f.kind) + " w" + std::to_string(f.width) + " a" + std::to_string(f.align) + " z" +
         std::to_string(f.zero_pad) + " d" + std::to_string(f.dec) + " p" + std::to_string(f.plus) + " l" +
         std::to_string(f.lead0) + " n" + std::to_string(f.nz) + " m" + std::to_string(f.min_dec) + " e" +
         std::to_string(f.exc) + " s" + std::to_string(f.style) + " b" + std::to_string(f.bits);
}

// Appends the whole list again on each pass, so nine cells and times 10 give 90 cells in their
// original order; times 0 gives an empty list.
std::vector<std::string> repeat(std::vector<std::string> cells, size_t times) {
  std::vector<std::string> out;
  for (size_t i = 0; i < times; ++i) out.insert(out.end(), cells.begin(), cells.end());
  return out;
}

// Selects the function under test. kFields goes to a function that takes no width, so the width of
// such a row has no effect.
enum Op { kInfer, kFit, kFields };

struct Case {
  const char* name;
  std::vector<std::string> cells;
  int width;
  Op op;
  const char* format;
};

// Neighbouring rows change one input to show what tips the choice: 007 and 012 with width 0 give
// kind 2, and with width 3 they give the zero-padded kind 0.
TEST(FormatInfer, Examples) {
  // Ninety integers and ten empty cells make one tenth of the column misfits. infer_fmt still
  // answers kind 0 and marks exceptions (e1), but for the same share of n/a it falls back to kind
  // 2, while fields_fmt accepts them.
  std::vector<std::string> ints_and_empty = repeat({"17", "-3", "250", "4", "99", "31", "8", "12", "5"}, 10);
  for (int i = 0; i < 10; ++i) ints_and_empty.push_back("");
  std::vector<std::string> ints_and_na = repeat({"17", "-3", "250", "4", "99", "31", "8", "12", "5"}, 10);
  for (int i = 0; i < 10; ++i) ints_and_na.push_back("n/a");
  // The two added cells have the shape of a date but name days February lacks. infer_fmt still
  // answers kind 6 for the 62 cells, and fit_slot_fmt gives kind 2.
  std::vector<std::string> dates = repeat({"2024-01-31"}, 60);
  dates.push_back("2024-02-30");
  dates.push_back("2024-02-31");
  const std::vector<Case> rows = {
      {"no cells", {}, 5, kInfer, "2 w5 a1 z0 d0 p0 l1 n0 m0 e0 s0 b32"},
      {"leading zeros need a width", {"007", "012"}, 0, kInfer, "2 w0 a1 z0 d0 p0 l1 n0 m0 e0 s0 b32"},
      {"zero-padded integer", {"007", "012"}, 3, kInfer, "0 w3 a0 z1 d0 p0 l1 n0 m0 e0 s0 b32"},
      {"trimmed integers without a width", {"12", " 7"}, 0, kInfer, "2 w0 a1 z0 d0 p0 l1 n0 m0 e0 s0 b32"},
      {"trimmed integers with a width", {"12", " 7"}, 2, kInfer, "0 w2 a0 z0 d0 p0 l1 n0 m0 e0 s0 b32"},
      {"plus seen", {"+5", "6"}, 0, kInfer, "0 w0 a0 z0 d0 p1 l1 n0 m0 e0 s0 b32"},
      {"fixed decimals", {"1.50", "-0.00", ".25"}, 0, kInfer, "1 w0 a0 z0 d2 p0 l1 n1 m0 e0 s0 b32"},
      {"fractions without integer digits", {".5", ".25"}, 0, kInfer, "2 w0 a1 z0 d0 p0 l1 n0 m0 e0 s0 b32"},
      {"decimal", {"1", "2.5", "3.25"}, 0, kInfer, "5 w0 a0 z0 d2 p0 l1 n0 m0 e0 s0 b32"},
      {"long fraction without a point elsewhere", {"0.12345678901", "1"}, 0, kInfer, "2 w0 a1 z0 d0 p0 l1 n0 m0 e0 s0 b32"},
      {"date", {"2024-01-31", "1999-12-01"}, 0, kInfer, "6 w0 a0 z0 d0 p0 l1 n0 m0 e0 s0 b32"},
      {"date with slashes", {"01/31/2024"}, 0, kInfer, "6 w0 a0 z0 d0 p0 l1 n0 m0 e0 s1 b32"},
      {"date-time Z", {"2024-01-31T10:20:30Z"}, 0, kInfer, "7 w0 a0 z0 d0 p0 l1 n0 m0 e0 s0 b32"},
      {"date-time minutes", {"2024-01-31 10:20"}, 0, kInfer, "7 w0 a0 z0 d0 p0 l1 n0 m0 e0 s2 b32"},
      {"date-time seconds", {"2024-01-31 10:20:30"}, 0, kInfer, "7 w0 a0 z0 d0 p0 l1 n0 m0 e0 s3 b32"},
      {"impossible dates inferred", dates, 0, kInfer, "6 w0 a0 z0 d0 p0 l1 n0 m0 e0 s0 b32"},
      {"impossible dates fall back", dates, 0, kFit, "2 w0 a1 z0 d0 p0 l1 n0 m0 e0 s0 b32"},
      {"hexadecimal", {"deadbeef", "0badcafe"}, 0, kInfer, "3 w8 a0 z1 d0 p0 l1 n0 m0 e0 s0 b32"},
      {"hexadecimal digits only", {"12345678", "23456789"}, 0, kInfer, "0 w0 a0 z0 d0 p0 l1 n0 m0 e0 s0 b32"},
      {"upper-case hexadecimal", {"DEADBEEF"}, 0, kInfer, "2 w0 a1 z0 d0 p0 l1 n0 m0 e0 s0 b32"},
      {"empty cells as exceptions", ints_and_empty, 0, kInfer, "0 w0 a0 z0 d0 p0 l1 n0 m0 e1 s0 b32"},
      {"empty cells kept", ints_and_empty, 0, kFit, "0 w0 a0 z0 d0 p0 l1 n0 m0 e1 s0 b32"},
      {"n/a is no exception", ints_and_na, 0, kInfer, "2 w0 a1 z0 d0 p0 l1 n0 m0 e0 s0 b32"},
      {"n/a in tagged records", ints_and_na, 0, kFields, "0 w0 a0 z0 d0 p0 l1 n0 m0 e1 s0 b32"},
      {"token alignment in front", {" ab", "  c"}, 3, kInfer, "2 w3 a0 z0 d0 p0 l1 n0 m0 e0 s0 b32"},
      {"token alignment behind", {"ab ", "c  "}, 3, kInfer, "2 w3 a1 z0 d0 p0 l1 n0 m0 e0 s0 b32"},
      {"tokens in tagged records", {"ab ", "c  "}, 0, kFields, "2 w0 a1 z0 d0 p0 l1 n0 m0 e0 s0 b32"},
  };
  // An op other than kInfer and kFit ends in fields_fmt, so a new Op value needs its own branch
  // here.
  for (const Case& c : rows) {
    m2::Cells cells;
    for (const std::string& s : c.cells) cells.push_back(s);
    const tv::Fmt f = c.op == kInfer ? m2::infer_fmt(cells, c.width)
                      : c.op == kFit ? m2::fit_slot_fmt(cells, c.width)
                                     : m2::dtx::fields_fmt(cells);
    EXPECT_EQ(describe(f), c.format) << c.name;
  }
}

TEST(FormatInfer, FloatCandidates) {
  // The first cell has eleven decimals and both have a point, which gives kind 4; in the table
  // above, the same long fraction beside a plain 1 stays kind 2.
  m2::Cells cells = {"0.12345678901", "1.5"};
  const tv::Fmt f = m2::infer_fmt(cells, 0);
  EXPECT_EQ(f.kind, 4);
  // Only the kind is set, the other fields keep their defaults. The expected bits follow what
  // fmt_mostly says of this format.
  tv::Fmt f32;
  f32.kind = 4;
  EXPECT_EQ(f.bits, m2::fmt_mostly(f32, cells) ? 32 : 64);
  EXPECT_TRUE(m2::is_dt_spm("2024-01-02 10:30"));
  EXPECT_FALSE(m2::is_dt_spm("2024-01-02 10:3"));
  // With no cells nothing speaks against the format, so the answer is true.
  EXPECT_TRUE(m2::fmt_mostly(f32, {}));
}

}  // namespace
