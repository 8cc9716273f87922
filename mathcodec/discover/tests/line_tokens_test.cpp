/*
 * Checks, through tables of inputs and expected results, how lines are taken apart: the choice of
 * a delimiter for a set of lines, the split into tokens, the scan of a number, and the lexing of
 * markup and JSON into a key and its values. Tokens and spans come back as half-open offsets into
 * the line, so the tests cut the text out again before comparing.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mathcodec/discover/line_tokens.h"

using namespace mc;

namespace {

// Borrows the string's storage, so the string has to outlive the use of the pointer.
const unsigned char* bytes(const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); }

// Tokens as "kind:text" strings.
std::vector<std::string> tokens(const std::string& line, int delim) {
  mcvec<m2::DTok> out;
  m2::dtx::tokens_x(bytes(line), line.size(), delim, out);
  std::vector<std::string> s;
  for (const m2::DTok& t : out) s.push_back(std::to_string(t.kind) + ":" + line.substr(t.start, t.end - t.start));
  return s;
}

TEST(LineTokens, PickDelim) {
  struct Row {
    std::vector<std::string> lines;
    int delim;
  };
  auto lines = [](int comma, int semi, int tab) {
    std::vector<std::string> l(10, "x");
    for (int i = 0; i < comma; ++i) l[static_cast<size_t>(i)] += ",";
    for (int i = 0; i < semi; ++i) l[static_cast<size_t>(i)] += ";";
    for (int i = 0; i < tab; ++i) l[static_cast<size_t>(9 - i)] += "\t";
    return l;
  };
  // Nine lines of ten are enough for a delimiter, eight are not. Ten semicolons win over nine
  // commas, and at nine each the comma beats the tab. No lines at all give -1.
  const std::vector<Row> rows = {
      {lines(9, 10, 0), ';'}, {lines(9, 0, 9), ','}, {lines(8, 0, 0), -1}, {{}, -1},
  };
  for (const Row& r : rows) {
    mcvec<std::string_view> v;
    for (const std::string& s : r.lines) v.push_back(s);
    EXPECT_EQ(m2::dtx::pick_delim(v, v.size()), r.delim);
  }
}

TEST(LineTokens, Tokens) {
  struct Row {
    std::string line;
    int delim;
    std::vector<std::string> toks;
  };
  // With a delimiter, a field without text still gives an empty token of kind 1, also at either
  // end of the line and before a final \r. A date, a space and a time then stay one token, which
  // fall apart without a delimiter.
  const std::vector<Row> rows = {
      {"2024-01-02T03:04:05Z", -1, {"1:2024-01-02T03:04:05Z"}},
      {"2024-01-02T03:04:05", -1, {"1:2024-01-02", "2:T03", "4::", "1:04", "4::", "1:05"}},
      {"a,,b", ',', {"2:a", "4:,", "1:", "4:,", "2:b"}},
      {",x", ',', {"1:", "4:,", "2:x"}},
      {"x,", ',', {"2:x", "4:,", "1:"}},
      {"x,\r", ',', {"2:x", "4:,", "1:", "4:\r"}},
      {"2024-01-02 10:30", -1, {"1:2024-01-02", "3: ", "1:10", "4::", "1:30"}},
      {"2024-01-02 10:30", ',', {"1:2024-01-02 10:30"}},
      {"2024-01-02 10:30:59,1", ',', {"1:2024-01-02 10:30:59", "4:,", "1:1"}},
      {"12/31/2024,x", ',', {"1:12/31/2024", "4:,", "2:x"}},
      {"-.5 5. - a_1  b", -1, {"1:-.5", "3: ", "1:5", "4:.", "3: ", "4:-", "3: ", "2:a_1", "3:  ", "2:b"}},
      {"a; ;b", ';', {"2:a", "4:;", "3: ", "1:", "4:;", "2:b"}},
  };
  for (const Row& r : rows) EXPECT_EQ(tokens(r.line, r.delim), r.toks) << r.line;
}

TEST(LineTokens, NumberScanner) {
  struct Row {
    std::string text;
    uint64_t end;
  };
  // The result is the offset just past the number, or the start, 0 here, when there is none. A dot
  // needs a digit after it, so "5." ends at 1.
  const std::vector<Row> rows = {{"-.5", 3}, {"5.", 1}, {"-", 0}, {"+12.25x", 6}, {"2024-01-02T03:04", 10}, {".x", 0}};
  for (const Row& r : rows) EXPECT_EQ(m2::tok_num(bytes(r.text), 0, r.text.size()), r.end) << r.text;
}

TEST(LineTokens, Markup) {
  struct Row {
    std::string line;
    bool markup;
    std::string key;
    std::vector<std::string> values;
  };
  const std::string M(1, m2::dtx::kSlotMarker);
  // Putting the values back at the markers gives the line again. Blanks alone between tags stay in
  // the key, a '>' inside a comment does not end it, and an escaped quote does not end a string. A
  // line that is not markup is its own key.
  const std::vector<Row> rows = {
      {"  <a x=\"1\">hello</a>", true, "  <a x=\"1\">" + M + "</a>", {"hello"}},
      {"<a></a>", true, "<a></a>", {}},
      {"<a> </a>", true, "<a> </a>", {}},
      {"<!-- a > b --> v", true, "<!-- a > b -->" + M, {" v"}},
      {"<![CDATA[x]]> y", true, "<![CDATA[x]]>" + M, {" y"}},
      {"<a", false, "<a", {}},
      {"<!-- open", false, "<!-- open", {}},
      {"{\"name\" : \"va\\\"l\", \"n\": 12}", true, "{\"name\" : \"" + M + "\", \"n\": " + M + "}", {"va\\\"l", "12"}},
      {"[true,null]", true, "[" + M + "," + M + "]", {"true", "null"}},
      {"{\"open", true, "{\"open", {}},
      {"plain prose", false, "plain prose", {}},
      {"   ", false, "   ", {}},
  };
  for (const Row& r : rows) {
    std::string key;
    mcvec<m2::dtx::MSpan> spans;
    EXPECT_EQ(m2::dtx::lex_line(bytes(r.line), r.line.size(), key, &spans), r.markup) << r.line;
    EXPECT_EQ(key, r.key) << r.line;
    std::vector<std::string> values;
    for (const auto& s : spans) values.push_back(r.line.substr(s.start, s.end - s.start));
    EXPECT_EQ(values, r.values) << r.line;
  }
}

}  // namespace
