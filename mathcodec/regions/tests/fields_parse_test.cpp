#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mathcodec/regions/fields_parse.h"

using mc::mcvec;

namespace {

const unsigned char* bytes(const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); }

// A parse as text: open, then each item as [opening|value|closing], then close; with the
// separator after '~' when there is one. "fail" when the record does not parse.
std::string shown(const std::string& text) {
  uint64_t pos = 0;
  m2::PRec rec;
  if (!m2::parse_rec(bytes(text), text.size(), pos, rec)) {
    EXPECT_EQ(pos, 0u);
    return "fail";
  }
  std::string out(rec.open);
  for (const auto& it : rec.items) out += "[" + std::string(it[0]) + "|" + std::string(it[1]) + "|" + std::string(it[2]) + "]";
  out += rec.close;
  if (!rec.sep.empty()) out += "~" + std::string(rec.sep);
  if (pos != text.size()) out += " @" + std::to_string(pos);
  return out;
}

TEST(FieldsParse, Records) {
  const struct {
    std::string text, parsed;
  } cases[] = {
      {R"(<e a="1" b="x y"/>)", R"(<e[ a="|1|"][ b="|x y|"]/>)"},
      {R"(<e a="1" />)", "fail"},
      {"<e a='1'/>", "fail"},
      {"<e/>", "fail"},
      {R"(<e a="<"/>)", "fail"},
      {"<r><a>1</a><b>x&gt;</b></r>tail", "<r>[<a>|1|</a>][<b>|x&gt;|</b>]</r> @27"},
      {"<r><a>1</a> <b>2</b></r>", "fail"},
      {"<r><a>1</a>\n<b>2</b></r>", "fail"},
      {"<r></r>", "<r></r>"},
      {"<r><a>></a></r>", "<r>[<a>|>|</a>]</r>"},
      {"<r><a><b>1</b></a></r>", "fail"},
      {"<r>text</r>", "fail"},
      {"<r><a>1</b></r>", "fail"},
      {"<r><a>1</a></s>", "fail"},
      {"<1r><a>1</a></1r>", "fail"},
      {"<_r.x:y-z><a>1</a></_r.x:y-z>", "<_r.x:y-z>[<a>|1|</a>]</_r.x:y-z>"},
      {"<r><a>1</a>", "fail"},
      {R"({"a": 1, "b": "x"})", R"({["a": |1|]["b": "|x|"]}~, )"},
      {R"({ "a":1 ,"b":2 })", R"({ ["a":|1|]["b":|2|] }~ ,)"},
      {R"({"a": 1, "b": 2,"c": 3})", "fail"},
      {R"({"a": [1]})", "fail"},
      {R"({"a": {"b": 1}})", "fail"},
      {R"({"k\"q": "v\"w"})", R"({["k\"q": "|v\"w|"]})"},
      {"{\"a\": \"x\ny\"}", "fail"},
      {"{\"a\": \"x\\\ny\"}", "fail"},
      {"{}", "{}"},
      {"{ \t}", "{ \t}"},
      {R"({"a": true})", R"({["a": |true|]})"},
      {R"({"a": })", "fail"},
      {R"({"a": 1)", "fail"},
      {R"({"a)", "fail"},
      {"", "fail"},
      {"x", "fail"},
  };
  for (const auto& c : cases) EXPECT_EQ(shown(c.text), c.parsed) << c.text;
}

std::string gap_parse(const std::string& text, double share = 0) {
  mcvec<m2::PRec> recs;
  mcvec<std::string_view> gaps;
  if (!m2::parse_region_gaps(bytes(text), text.size(), recs, gaps, share)) return "false";
  EXPECT_EQ(recs.size(), gaps.size());
  std::string out;
  for (size_t i = 0; i < recs.size(); ++i) out += "R(" + std::string(gaps[i]) + ")";
  return out;
}

TEST(FieldsParse, Gaps) {
  EXPECT_EQ(gap_parse("text{}text{}"), "false");
  EXPECT_EQ(gap_parse("{}text{}"), "R(text)R()");
  EXPECT_EQ(gap_parse("{}\n<x {\"a\":1}<r></r>\n"), "R(\n<x )R()R(\n)");
  // Past 256 KiB the records after the first must cover the share of the bytes.
  std::string sparse = "{}";
  while (sparse.size() < 0x50000) sparse += std::string(100, 'x') + "{\"a\": 1}";
  EXPECT_EQ(gap_parse(sparse, 0.85), "false");
  EXPECT_NE(gap_parse(sparse, 0), "false");
}

// Deep nesting and long unterminated values: every attempt stops at the first refused byte or
// the search gives up once failed attempts have examined several times the range, so neither
// the stack nor the time grows with the nesting.
TEST(FieldsParse, CraftedNestingStaysLinear) {
  std::string deep;
  for (int i = 0; i < 200000; ++i) deep += "<a>";
  EXPECT_EQ(shown(deep), "fail");
  std::string objects;
  for (int i = 0; i < 200000; ++i) objects += "{\"a\":";
  EXPECT_EQ(shown(objects), "fail");
  EXPECT_EQ(gap_parse("{}" + deep + objects), "R(" + deep + objects + ")");
  // A bare value that swallows quotes and braces: every '{' inside it starts an attempt that
  // runs to the same end.
  std::string swallowing = "{}";
  for (int i = 0; i < 300000; ++i) swallowing += "{\"k\":x";
  EXPECT_EQ(gap_parse(swallowing), "false");
  EXPECT_EQ(gap_parse(swallowing + "}"), "R()R()");
}

}  // namespace
