/*
 * Checks what make_state derives from short in-memory texts: the line count, the tail after the
 * last line feed, the delimiter, and the ids that group lines by key and shape. Every test gets
 * its state through state_of and compares fields, with the markup flag switched on in one of them.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mathcodec/discover/text_state.h"

using namespace mc;

namespace {

// The state points into s instead of copying it, so s must outlive any read of td.text. The 7
// comes back as min_support.
m2::dtx::TD state_of(const std::string& s, bool markup) {
  return m2::dtx::make_state(reinterpret_cast<const uint8_t*>(s.data()), s.size(), markup, 7);
}

TEST(TextState, TokenView) {
  std::string csv;
  for (int i = 0; i < 20; ++i) csv += std::to_string(i) + ",x" + (i % 2 ? ",y\n" : ",\n");
  csv += "no line feed,";
  const m2::dtx::TD td = state_of(csv, false);
  EXPECT_EQ(td.text, reinterpret_cast<const uint8_t*>(csv.data()));
  EXPECT_EQ(td.text_len, csv.size());
  EXPECT_EQ(td.n_lines, 20u);
  EXPECT_EQ(td.lines.n, 20u);
  // The unfinished last line has 13 characters; it is left out of n_lines and its comma belongs to
  // no line.
  EXPECT_EQ(td.lines.tail, csv.size() - 13);
  EXPECT_EQ(td.delim, ',');
  EXPECT_EQ(td.min_support, 7u);
  EXPECT_FALSE(td.markup);
  ASSERT_EQ(td.keys.shape_id.size(), 20u);
  EXPECT_EQ(td.keys.shape_str.size(), 2u);  // an empty or a word last value
  EXPECT_NE(td.keys.shape_id[0], td.keys.shape_id[1]);
  EXPECT_EQ(td.keys.shape_id[0], td.keys.shape_id[18]);
  EXPECT_TRUE(td.line_cls.empty());
  EXPECT_TRUE(td.runs.empty());
  EXPECT_EQ(td.n_records, 0u);
}

// The delimiter is chosen over every line: commas in 19 of 20 lines count, in 19 of 22 they do not, even where a sample
// of the first lines would not see them.
TEST(TextState, DelimiterOverAllLines) {
  std::string text = "title\n";
  for (int i = 0; i < 19; ++i) text += "a;" + std::to_string(i) + ",b\n";
  EXPECT_EQ(state_of(text, false).delim, ',');
  // Two more lines without a comma lower its share from 95 % to about 86 %.
  text += "x\nx\n";
  EXPECT_EQ(state_of(text, false).delim, -1);
}

TEST(TextState, MarkupView) {
  const std::string text = "<a>1,2</a>\n<a>3,4</a>\n{\"k\": 5}\n";
  const m2::dtx::TD td = state_of(text, true);
  EXPECT_EQ(td.delim, -1);
  EXPECT_TRUE(td.markup);
  // The two tagged lines share id 0 and the JSON line gets 1.
  EXPECT_EQ(std::vector<int>(td.keys.key_id), (std::vector<int>{0, 0, 1}));
  EXPECT_EQ(std::vector<int>(td.keys.shape_id), std::vector<int>(td.keys.key_id));
}

TEST(TextState, NoLineFeedNoLines) {
  // The string is gone after this statement, so only counts and offsets are read below.
  const m2::dtx::TD td = state_of(std::string(5000, 'q'), false);
  EXPECT_EQ(td.n_lines, 0u);
  EXPECT_EQ(td.lines.tail, 0u);
  EXPECT_EQ(td.delim, -1);
}

}  // namespace
