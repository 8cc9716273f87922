// The text discovery driver: the minimum support it gives the search, the two views it judges
// a sample by, and the texts it refuses before any search.
#include <algorithm>
#include <string>

#include <gtest/gtest.h>

#include "mathcodec/discover/region_program.h"
#include "mathcodec/discover/text_discovery.h"

using namespace mc;

namespace {

const uint8_t* bytes(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

// The day stays at one digit and the minutes at two, so only the duration changes a line's width,
// and each line is 36 to 38 bytes long.
std::string log_lines(int n) {
  std::string s;
  for (int i = 0; i < n; ++i)
    s += "2024-03-0" + std::to_string(1 + i % 9) + " 12:" + std::to_string(10 + i % 50) + " worker " +
         std::to_string(i % 7) + " took " + std::to_string(i * 37 % 1000) + " ms\n";
  return s;
}

std::string xml_lines(int n) {
  std::string s;
  for (int i = 0; i < n; ++i)
    s += "  <item><id>" + std::to_string(i) + "</id><size>" + std::to_string(i * 13 % 977) + "</size></item>\n";
  return s;
}

std::string noise_lines(int n) {
  std::string s;
  // An xorshift state of zero would stay zero for good, so the seed must not be zero; a fixed one
  // gives the same text on every run.
  uint64_t x = 2463534242u;
  for (int i = 0; i < n; ++i) {
    for (int k = 0; k < 3 + i % 40; ++k) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      // 33 + x % 94 lies within 33 to 126, so no space or line feed gets into a line and its
      // length is the 3 to 42 bytes the loop asks for.
      s += static_cast<char>(33 + x % 94);
    }
    s += '\n';
  }
  return s;
}

// The wanted values fit one per 500 lines, rounded up and held within 2 to 16: 1001 lines give 3,
// 7501 give 16, and 64 are raised to 2. Markup gets 2 even at 100000 lines.
TEST(TextDiscovery, MinimumSupport) {
  struct Case {
    uint64_t lines;
    bool markup;
    uint64_t want;
  } cases[] = {{1000, false, 2}, {1001, false, 3}, {5000, false, 10}, {7501, false, 16},
               {100000, false, 16}, {64, false, 2}, {100000, true, 2}};
  for (const Case& c : cases) EXPECT_EQ(m2::dtx::min_support(c.lines, c.markup), c.want) << c.lines;
}

TEST(TextDiscovery, Views) {
  struct Case {
    const char* what;
    std::string text;
    bool token, markup;
  } cases[] = {
      {"a log", log_lines(400), true, false},
      {"markup lines", xml_lines(400), true, true},
      {"lines without a common form", noise_lines(400), false, false},
      {"too few lines for a sample", log_lines(60), false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(m2::dtx::token_view(bytes(c.text), c.text.size()), c.token) << c.what;
    EXPECT_EQ(m2::dtx::markup_view(bytes(c.text), c.text.size()), c.markup) << c.what;
  }
}

TEST(TextDiscovery, Refuses) {
  std::string short_log = log_lines(200);
  // 200 lines take at least 7200 bytes, so this cuts the text rather than padding it, to one byte
  // under 4096.
  short_log.resize(4095);
  std::string few_lines = log_lines(63);
  // The padding holds no line feed and only lengthens the first line: there are still 63 lines,
  // now in 5000 bytes, so the size is not what gets the text refused. The 63 lines take under 2400
  // bytes, so the subtraction cannot wrap.
  few_lines.insert(0, 5000 - few_lines.size(), '#');
  struct Case {
    const char* what;
    std::string text;
  } cases[] = {
      {"a text below 4096 bytes", short_log},
      {"63 lines", few_lines},
      {"no line feed", std::string(20000, 'a')},
      {"lines without a common form", noise_lines(500)},
  };
  for (const Case& c : cases) {
    m2::Prog prog = m2::raw_prog(c.text.size());
    EXPECT_FALSE(m2::discover_text(bytes(c.text), c.text.size(), prog)) << c.what;
    // A refusal has to leave the program as one entry of kind 0.
    ASSERT_EQ(prog.size(), 1u) << c.what;
    EXPECT_EQ(prog[0].kind, 0) << c.what;
  }
}

// A log becomes one text region; indented markup a newline map whose body starts with the
// substitute byte, the mode and the length of the re-lined copy. Both cover the whole segment.
TEST(TextDiscovery, Regions) {
  std::string markup = "<items>\n";
  for (int i = 0; i < 300; ++i)
    markup += "  <item>\n    <id>" + std::to_string(i) + "</id>\n    <size>" + std::to_string(i * 13 % 977) +
              "</size>\n  </item>\n";
  markup += "</items>\n";
  struct Case {
    const char* what;
    std::string text;
    int kind;
  } cases[] = {{"a log", log_lines(400), 8}, {"indented markup", markup, 10}};
  for (const Case& c : cases) {
    m2::Prog prog = m2::raw_prog(c.text.size());
    ASSERT_TRUE(m2::discover_text(bytes(c.text), c.text.size(), prog)) << c.what;
    ASSERT_EQ(prog.size(), 1u) << c.what;
    EXPECT_EQ(prog[0].kind, c.kind) << c.what;
    EXPECT_EQ(prog[0].length, c.text.size()) << c.what;
    EXPECT_NE(m2::g_hints, nullptr) << c.what;
    if (c.kind != 10) continue;
    const std::vector<unsigned char>& body = prog[0].body;
    ASSERT_GT(body.size(), 3u);
    EXPECT_EQ(body[1], 0) << "joined blocks";
    mc::Rd rd{body.data() + 2, body.data() + body.size()};
    EXPECT_EQ(rd.uv(), c.text.size()) << "joining keeps the length";
    // If the substitute also occurred in the text, restoring the lines could not tell it from a
    // replaced line feed.
    EXPECT_EQ(std::count(c.text.begin(), c.text.end(), static_cast<char>(body[0])), 0);
  }
}

}  // namespace
