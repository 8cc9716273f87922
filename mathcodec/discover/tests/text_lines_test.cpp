/*
 * Checks how a text is cut into lines and how lines are then grouped by form. The key tests scan a
 * text first and pass the lines to token_keys or markup_keys, which give each line an id that
 * indexes a table of strings. Lines with equal strings share an id, and ids count up in order of
 * first appearance.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mathcodec/discover/text_lines.h"

using namespace mc;

namespace {

m2::dtx::Lines lines_of(const std::string& s) {
  return m2::dtx::scan_lines(reinterpret_cast<const uint8_t*>(s.data()), s.size());
}

TEST(TextLines, LinesEndAtLineFeeds) {
  struct Row {
    std::string text;
    std::vector<std::string> lines;
    uint64_t tail;
  };
  // The tail is the offset just past the last line feed: 4 in the third row, where "last" starts,
  // and the text's size when nothing follows. A carriage return stays in its line.
  const std::vector<Row> rows = {
      {"", {}, 0},
      {"no line feed", {}, 0},
      {"a\r\n\nlast", {"a\r", ""}, 4},
      {"x\ny\n", {"x", "y"}, 4},
  };
  for (const Row& r : rows) {
    const m2::dtx::Lines l = lines_of(r.text);
    ASSERT_EQ(l.n, r.lines.size()) << r.text;
    EXPECT_EQ(l.tail, r.tail) << r.text;
    for (uint64_t i = 0; i < l.n; ++i) EXPECT_EQ(l.line(i), r.lines[i]);
  }
}

TEST(TextLines, ShapeTable) {
  const auto& t = m2::dtx::shape_table();
  const std::string in = "09azAY_TZ-:. \t\xff";
  std::string out;
  // Plain char may be signed, so without the cast to uint8_t the byte 0xff could index before the
  // table.
  for (char c : in) out += static_cast<char>(t[static_cast<uint8_t>(c)]);
  EXPECT_EQ(out, "00aaaaaTZ-:. \t\xff");
}

// Key strings hold each non-space token's kind and column (the end of a number, the start of
// anything else) and a single byte's value; shape strings the kinds alone, spaces included.
TEST(TextLines, TokenKeys) {
  const std::string text = "12 ab\n99 xy\n7  ab\nx=1.5\n";
  const m2::dtx::Lines l = lines_of(text);
  const m2::dtx::Keys k = m2::dtx::token_keys(l, -1);
  EXPECT_EQ(std::vector<int>(k.key_id), (std::vector<int>{0, 0, 1, 2}));
  EXPECT_EQ(std::vector<int>(k.shape_id), (std::vector<int>{0, 0, 0, 1}));
  ASSERT_EQ(k.key_str.size(), 3u);
  // Columns take four bytes, lowest first, so the strings contain zero bytes and need their length
  // given. "12 ab" is a number ending at 2 and a word starting at 3; in "7  ab" the number ends at
  // 1, which changes the key but not the shape.
  EXPECT_EQ(k.key_str[0], std::string("\1\2\0\0\0\2\3\0\0\0", 10));
  EXPECT_EQ(k.key_str[1], std::string("\1\1\0\0\0\2\3\0\0\0", 10));
  EXPECT_EQ(k.key_str[2], std::string("\2\0\0\0\0\4\1\0\0\0=\1\5\0\0\0", 16));
  EXPECT_EQ(k.shape_str[0], "\1\3\2");
  EXPECT_EQ(k.shape_str[1], "\2\4=\1");
}

TEST(TextLines, DelimiterGivesEmptyValues) {
  const std::string text = "a,,b\na,1,b\n";
  const m2::dtx::Lines l = lines_of(text);
  const m2::dtx::Keys k = m2::dtx::token_keys(l, ',');
  EXPECT_EQ(k.shape_id[0], k.shape_id[1]);
  EXPECT_EQ(k.shape_str[0], "\2\4,\1\4,\2");
}

TEST(TextLines, MarkupKeysAreShapes) {
  const std::string text = "<a>1</a>\n<a>22</a>\n<b/>\nprose\n<a>x</a>\n";
  const m2::dtx::Keys k = m2::dtx::markup_keys(lines_of(text));
  EXPECT_EQ(std::vector<int>(k.key_id), (std::vector<int>{0, 0, 1, 2, 0}));
  EXPECT_EQ(std::vector<int>(k.shape_id), std::vector<int>(k.key_id));
  EXPECT_EQ(std::vector<std::string>(k.key_str), std::vector<std::string>(k.shape_str));
  EXPECT_EQ(k.key_str[0], "<a>\3</a>");
  EXPECT_EQ(k.key_str[2], "prose");
}

}  // namespace
