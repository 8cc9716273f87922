// The text structure search as one call: its results for texts without structure and with an
// unrepresentative sample, and the records it cuts at a separator line.
#include <string>

#include <gtest/gtest.h>

#include "mathcodec/discover/text_search.h"

using namespace mc;

namespace {

m2::dtx::TD state_of(const std::string& s, bool markup, uint64_t min_support = 5) {
  return m2::dtx::make_state(reinterpret_cast<const uint8_t*>(s.data()), s.size(), markup, min_support);
}

std::string random_lines(int n) {
  std::string s;
  uint64_t x = 88172645463325252ull;
  for (int i = 0; i < n; ++i) {
    const int len = 5 + i % 23;
    for (int k = 0; k < len; ++k) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      s += static_cast<char>(33 + x % 94);
    }
    s += '\n';
  }
  return s;
}

// 1300 lines of one shape; line 1250 alone has another token, which a template fitted on a
// sample of the group does not take.
std::string unrepresentative() {
  std::string s;
  for (int i = 0; i < 1300; ++i) s += std::to_string(10000 + i) + (i == 1250 ? ";y\n" : ";x\n");
  return s;
}

// Records of a name line, two value lines and a closing line of dashes.
std::string separated_records(int records) {
  std::string s;
  for (int r = 0; r < records; ++r) {
    s += "name item" + std::to_string(r) + "\n";
    s += "size " + std::to_string(100 + 7 * r) + "\n";
    s += "mode " + std::to_string(r * 37 % 101) + "\n";
    s += "----\n";
  }
  return s;
}

TEST(TextSearch, Results) {
  struct Case {
    const char* what;
    std::string text;
    bool sample;
    int want;
  } cases[] = {
      {"lines without a common form", random_lines(300), true, 1},
      {"an unterminated tail over a tenth", separated_records(40) + std::string(2000, 'x'), true, 1},
      {"a sample that misses a line's form", unrepresentative(), true, 2},
      {"records closed by a separator line", separated_records(60), true, 0},
  };
  for (const Case& c : cases) {
    m2::dtx::TD td = state_of(c.text, false);
    EXPECT_EQ(m2::dtx::run(td, c.sample), c.want) << c.what;
  }
  const std::string text = unrepresentative();
  m2::dtx::TD td = state_of(text, false);
  EXPECT_NE(m2::dtx::run(td, false), 2) << "a search on whole groups never asks again";
}

// A line of the separator class is the last line of its record.
TEST(TextSearch, SeparatorLineClosesItsRecord) {
  const std::string text = separated_records(60);
  m2::dtx::TD td = state_of(text, false);
  EXPECT_EQ(m2::dtx::run(td, true), 0);
  const int sep = td.sand->frame.sep_class;
  ASSERT_GE(sep, 0);
  EXPECT_EQ(td.lines.line(td.classes[static_cast<size_t>(sep)].rows[0]), "----");
  EXPECT_EQ(td.n_records, 60u);
  for (uint64_t i = 0; i < td.n_lines; ++i) EXPECT_EQ(td.line_rec[i], static_cast<int>(i / 4)) << i;
  ASSERT_EQ(td.runs.size(), 60u);
  EXPECT_EQ(td.runs[0].back().cls, sep);
}

}  // namespace
