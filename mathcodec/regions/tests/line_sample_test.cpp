#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mathcodec/regions/line_sample.h"

using namespace mc;

namespace {

const uint8_t* bytes(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

// `n` lines "line 0000" (ten bytes with the line feed).
std::string numbered(int n) {
  std::string s;
  char buf[32];
  for (int i = 0; i < n; ++i) {
    std::snprintf(buf, sizeof buf, "line %04d\n", i);
    s += buf;
  }
  return s;
}

struct Sample {
  bool ok = false;
  size_t line_feeds = 0;
  std::vector<std::string> lines;
};

Sample sample_of(const std::string& text) {
  mcvec<std::string_view> v;
  Sample s;
  s.ok = m2::dtx::pick_sample(bytes(text), text.size(), v, &s.line_feeds);
  for (std::string_view l : v) s.lines.emplace_back(l);
  return s;
}

TEST(LineSample, Counts) {
  struct Row {
    std::string text;
    bool ok;
    size_t line_feeds;
    size_t lines;
  };
  const std::vector<Row> rows = {
      {numbered(64), false, 64, 0},
      {numbered(65), true, 65, 65},
      {numbered(65) + "unterminated", true, 65, 65},
      {numbered(600), true, 600, 600},
      {numbered(601), true, 601, 581},
      {numbered(6000), true, 601, 600},
      {std::string(5000, '\r'), false, 0, 0},
  };
  for (const Row& r : rows) {
    const Sample s = sample_of(r.text);
    EXPECT_EQ(s.ok, r.ok) << r.text.size();
    EXPECT_EQ(s.line_feeds, r.line_feeds) << r.text.size();
    EXPECT_EQ(s.lines.size(), r.lines) << r.text.size();
  }
}

TEST(LineSample, ShortTextGivesEveryCompleteLine) {
  std::string text;
  for (int i = 0; i < 100; ++i) text += "row " + std::to_string(i) + "\r\n";
  text += "tail without a line feed";
  const Sample s = sample_of(text);
  ASSERT_EQ(s.lines.size(), 100u);
  EXPECT_EQ(s.lines.front(), "row 0\r");
  EXPECT_EQ(s.lines.back(), "row 99\r");
}

// 6000 lines of ten bytes: window i aims at byte 4000 i + 2000 and starts at the line that holds
// the byte before it, line 400 i + 199, then takes 40 lines.
TEST(LineSample, WindowsSpreadOverTheText) {
  const Sample s = sample_of(numbered(6000));
  ASSERT_EQ(s.lines.size(), 600u);
  char buf[32];
  for (int i = 0; i < 15; ++i) {
    std::snprintf(buf, sizeof buf, "line %04d", 400 * i + 199);
    EXPECT_EQ(s.lines[static_cast<size_t>(40 * i)], buf);
    std::snprintf(buf, sizeof buf, "line %04d", 400 * i + 238);
    EXPECT_EQ(s.lines[static_cast<size_t>(40 * i + 39)], buf);
  }
}

// 700 short lines and one long last line: the second window starts in the long line, takes it
// alone, and every later window starts at that taken line and adds nothing.
TEST(LineSample, LongLineEndsItsWindowAndIsTakenOnce) {
  const std::string text = numbered(700) + std::string(100000, 'x') + "\n";
  const Sample s = sample_of(text);
  ASSERT_EQ(s.lines.size(), 41u);
  EXPECT_EQ(s.lines[0], "line 0356");
  EXPECT_EQ(s.lines[39], "line 0395");
  EXPECT_EQ(s.lines[40].size(), 100000u);
}

// Whatever the text, the sample is complete lines in increasing order, each at most once, at most
// 600 of them, and windows that run into each other do not repeat lines.
TEST(LineSample, SampleIsDistinctCompleteLinesInOrder) {
  std::vector<std::string> texts = {numbered(601), numbered(20000)};
  std::string dense;  // long lines first, so one window's 40 lines pass the next windows' starts
  for (int i = 0; i < 200; ++i) dense += std::string(29, static_cast<char>('a' + i % 26)) + "\n";
  dense += std::string(600, '\n');
  texts.push_back(dense);
  std::string varied;
  uint32_t x = 7;
  for (int i = 0; i < 3000; ++i) {
    x = x * 1103515245 + 12345;
    varied += std::string((x >> 16) % 300, 'v') + (i % 3 ? "\r\n" : "\n");
  }
  texts.push_back(varied + "no final line feed");
  for (const std::string& text : texts) {
    mcvec<std::string_view> v;
    ASSERT_TRUE(m2::dtx::pick_sample(bytes(text), text.size(), v, nullptr));
    ASSERT_LE(v.size(), 600u);
    const char* prev_end = nullptr;
    for (std::string_view l : v) {
      const size_t at = static_cast<size_t>(l.data() - text.data());
      EXPECT_TRUE(at == 0 || text[at - 1] == '\n');
      ASSERT_LT(at + l.size(), text.size());
      EXPECT_EQ(text[at + l.size()], '\n');
      EXPECT_EQ(l.find('\n'), std::string_view::npos);
      if (prev_end) {
        EXPECT_GT(l.data(), prev_end);
      }
      prev_end = l.data() + l.size();
    }
  }
  EXPECT_LT(sample_of(dense).lines.size(), 600u);
}

}  // namespace
