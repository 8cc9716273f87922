/*
 * Checks the templates derived from columns of equal-length codes, and the costs behind cutting
 * such codes into fields. The column cases generate codes from a fixed seed, derive a template,
 * compare its text with the expected start and then parse the codes back through it. The split
 * tests call split_dp directly, on codes whose costs can be worked out by hand and on one code too
 * short for the range.
 */
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mathcodec/columns/row_parse.h"
#include "mathcodec/columns/template_parts.h"
#include "mathcodec/discover/code_templates.h"
#include "tests/support/mathcodec/test_util.h"

using mc::mcvec;

namespace {

m2::Cells views(const std::vector<std::string>& texts) {
  m2::Cells v;
  for (const std::string& t : texts) v.push_back(t);
  return v;
}

// The template as text: literals as they are, slots as {kind:width}.
std::string shape(const mcvec<tv::Part>& parts) {
  std::string s;
  for (const tv::Part& p : parts)
    s += p.lit ? p.text
               : "{" + std::to_string(p.slot.kind) + ":" + std::to_string(p.slot.width) + "}";
  return s;
}

// Counts the texts the template's class accepts, with fresh cell, token and exception buffers, one
// per slot, for every text.
size_t parsed(const mcvec<tv::Part>& parts, const std::vector<std::string>& texts) {
  const tv::Cls cls = m2::tpl_cls(parts);
  size_t ok = 0;
  for (const std::string& t : texts) {
    mcvec<tv::Cell> cells(static_cast<size_t>(cls.n_slots));
    mcvec<std::string> toks(static_cast<size_t>(cls.n_slots)), excs(toks.size());
    ok += tv::parse_row(cls, reinterpret_cast<const uint8_t*>(t.data()), t.size(), cells, toks,
                        excs);
  }
  return ok;
}

// Deterministic pseudo-random digits.
struct Lcg {
  uint64_t s = 88172645463325252ull;
  uint32_t next() {
    s = s * 6364136223846793005ull + 1442695040888963407ull;
    // Takes the high bits, since the low bits of a generator modulo 2^64 repeat after short
    // periods.
    return static_cast<uint32_t>(s >> 33);
  }
  std::string digits(int n, const char* alphabet, int size) {
    std::string t;
    for (int i = 0; i < n; ++i) t += alphabet[next() % static_cast<uint32_t>(size)];
    return t;
  }
};

struct CodeCase {
  const char* name;
  std::vector<std::string> codes;
  bool found;
  // Only the start of the template's text, so that x{2: leaves the width open; empty where no
  // template is expected.
  const char* shape;
};

std::vector<CodeCase> code_cases() {
  // One generator feeds the cases in turn, so a case added in the middle changes the codes of
  // those after it.
  Lcg r;
  std::vector<CodeCase> cs;
  const char* dig = "0123456789";
  CodeCase inv{"invoice", {}, true, "INV-{0:6}"};
  for (int i = 0; i < 200; ++i) inv.codes.push_back("INV-" + r.digits(6, dig, 10));
  cs.push_back(inv);
  // The 0 is the same in every code and joins the literal, which leaves five digits for the slot.
  CodeCase inv0{"invoice, first digit 0", {}, true, "INV-0{0:5}"};
  for (int i = 0; i < 200; ++i) inv0.codes.push_back("INV-0" + r.digits(5, dig, 10));
  cs.push_back(inv0);
  // One run of 40 digits is expected as fields of 16, 16 and 8.
  CodeCase wide{"40 digits", {}, true, "#{0:16}{0:16}{0:8}"};
  for (int i = 0; i < 100; ++i) wide.codes.push_back("#" + r.digits(40, dig, 10));
  cs.push_back(wide);
  // Thirty hex digits are cut as 13, 13 and 4, shorter fields than for decimal digits.
  CodeCase hex{"upper hex", {}, true, "h{3:13}{3:13}{3:4}"};
  for (int i = 0; i < 100; ++i) hex.codes.push_back("h" + r.digits(30, "0123456789ABCDEF", 16));
  cs.push_back(hex);
  // With both cases mixed the run is expected as text (kind 2), not as hex (kind 3).
  CodeCase mixed{"mixed hex case", {}, true, "x{2:"};
  for (int i = 0; i < 100; ++i) mixed.codes.push_back("x" + r.digits(6, "abcdefABCDEF", 12));
  cs.push_back(mixed);
  CodeCase long_text{"text of 30", {}, false, ""};
  for (int i = 0; i < 100; ++i) long_text.codes.push_back(r.digits(30, "GHIJKLMNOPQRSTUVWXYZ", 20));
  cs.push_back(long_text);
  // The same form as the invoice codes, so only the small number of codes can rule the template
  // out.
  CodeCase few{"15 codes", {}, false, ""};
  for (int i = 0; i < 15; ++i) few.codes.push_back("INV-" + r.digits(6, dig, 10));
  cs.push_back(few);
  // 150 characters make 64 + 64 + 22, as no slot may be wider than 64.
  CodeCase huge{"text of 150 after a literal", {}, true, "Q{2:64}{2:64}{2:22}"};
  for (int i = 0; i < 40; ++i) huge.codes.push_back("Q" + r.digits(150, "ghijklmnopqrstuvwxyz", 20));
  cs.push_back(huge);
  return cs;
}

TEST(CodeTemplates, Columns) {
  for (const CodeCase& c : code_cases()) {
    const m2::Cells w = views(c.codes);
    mcvec<tv::Part> parts;
    // The codes of a case all have one length, so the first one gives it.
    const int L = static_cast<int>(c.codes[0].size());
    ASSERT_EQ(m2::dtx::code_template(w, w, L, parts), c.found) << c.name;
    if (!c.found) continue;
    // Searching backwards from position 0 can match only there, which makes this a prefix test.
    EXPECT_EQ(shape(parts).rfind(c.shape, 0), 0u) << c.name << ": " << shape(parts);
    for (const tv::Part& p : parts) EXPECT_LE(p.slot.width, 64) << c.name;
    EXPECT_EQ(parsed(parts, c.codes), c.codes.size()) << c.name;
  }
}

TEST(CodeTemplates, RareByteAtALiteralPositionCountsAgainstTheCheck) {
  Lcg r;
  std::vector<std::string> one, five;
  for (int i = 0; i < 100; ++i) one.push_back((i == 0 ? "Y" : "X") + r.digits(6, "0123456789", 10));
  for (int i = 0; i < 100; ++i) five.push_back((i < 5 ? "Y" : "X") + r.digits(6, "0123456789", 10));
  mcvec<tv::Part> parts;
  ASSERT_TRUE(m2::dtx::code_template(views(one), views(one), 7, parts));
  EXPECT_EQ(shape(parts), "X{0:6}");
  // One Y in a hundred leaves X a literal, and the code with the Y is the one that does not parse.
  EXPECT_EQ(parsed(parts, one), 99u);
  // Five of a hundred codes differ: the position is no literal, the run is text and digits.
  EXPECT_TRUE(m2::dtx::code_template(views(five), views(five), 7, parts));
  EXPECT_EQ(parsed(parts, five), 100u);
}

TEST(CodeTemplates, SplitCostsOfTwoFields) {
  // Two values in the first two bytes, a different pair of bytes in every code after them.
  std::vector<std::string> codes;
  for (int i = 0; i < 1000; ++i) {
    char buf[8];
    // The last two bytes spell i in base 32, so all 1000 pairs differ, while ab and cd split the
    // codes evenly.
    std::snprintf(buf, sizeof buf, "%s%c%c", i < 500 ? "ab" : "cd", '@' + i % 32, '@' + i / 32);
    codes.push_back(buf);
  }
  const m2::Cells w = views(codes);
  mcvec<uint64_t> cuts;
  double head = 0, tail = 0, whole = 0;
  m2::dtx::split_dp(w, 0, 2, cuts, head);
  m2::dtx::split_dp(w, 2, 4, cuts, tail);
  const double least = m2::dtx::split_dp(w, 0, 4, cuts, whole);
  // Two equally frequent values cost 1 bit in each of 1000 codes; the two distinct values add 18
  // each, and the field adds 64.
  EXPECT_NEAR(head, 1000 + 36 + 64, 0.01);
  // 1000 distinct values cost 1000 × log2(1000) = 9965.78 bits, plus 18 each for their text and 64
  // for the field.
  EXPECT_NEAR(tail, 9965.78 + 18000 + 64, 0.1);
  // Uncut, the four-byte values are again all distinct and cost 30 each, about 40030 against 29130
  // for the two halves together.
  EXPECT_NEAR(whole, 9965.78 + 30000 + 64, 0.1);
  ASSERT_GE(cuts.size(), 3u);
  EXPECT_EQ(cuts.front(), 0u);
  EXPECT_NE(std::find(cuts.begin(), cuts.end(), 2u), cuts.end());
  EXPECT_EQ(cuts.back(), 4u);
  // The result is the least cost over the possible cuts, while the last argument gets the uncut
  // cost. The cut at 2 is one choice among them, so the sum of the halves is an upper bound.
  EXPECT_LE(least, head + tail);
}

}  // namespace

// Codes shorter than the range being cut fail with the codec's own message, not the library's.
TEST(CodeTemplates, SplitOfShortCodesFails) {
  // The short code stands between two full ones, so looking at the first or last code alone would
  // miss it.
  const std::vector<std::string> codes = {"abcd", "ab", "abcd"};
  const m2::Cells w = views(codes);
  mcvec<uint64_t> cuts;
  double whole = 0;
  EXPECT_EQ(mctest::message_of([&] { m2::dtx::split_dp(w, 0, 4, cuts, whole); }),
            "code template: a code is shorter than its fields");
}
