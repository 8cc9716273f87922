/*
 * Checks how the lines of a text are grouped under templates, from the byte scan to the finished
 * groups. text_of scans the joined rows into lines and derives their keys, in the token view or
 * the markup view; groups_of passes both to form and writes each group as a short string, so a
 * test can compare whole results. Both steps are given the same delimiter and view. Two tests work
 * below that level, on setting up a template and on cutting a column, and the last one checks
 * general properties on real and generated text.
 */
#include <cstdlib>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mathcodec/discover/line_templates.h"
#include "mathcodec/discover/line_tokens.h"
#include "tests/support/mathcodec/test_util.h"
#include "tests/support/test_data.h"

using namespace mc;

namespace {

struct Text {
  std::string bytes;
  m2::dtx::Lines lines;
  m2::dtx::Keys keys;
};

// The text of `rows` with its keys in the given view.
Text text_of(const std::vector<std::string>& rows, int delim, bool markup) {
  Text t;
  // Each row gets a newline, the last one too, so row i of the input is line i in the expected
  // groups.
  for (const std::string& r : rows) t.bytes += r + "\n";
  t.lines = m2::dtx::scan_lines(reinterpret_cast<const uint8_t*>(t.bytes.data()), t.bytes.size());
  // In the markup view the delimiter plays no part in the keys.
  t.keys = markup ? m2::dtx::markup_keys(t.lines) : m2::dtx::token_keys(t.lines, delim);
  return t;
}

// Groups as "kind:first:lines", with the line list in index order.
std::vector<std::string> groups_of(const Text& t, int delim, uint64_t min_support, bool markup,
                                   const mcvec<uint8_t>* mask = nullptr) {
  mcvec<m2::dtx::Grp> groups;
  m2::dtx::form(t.lines, t.keys, delim, min_support, mask, groups, markup);
  std::vector<std::string> out;
  for (const m2::dtx::Grp& g : groups) {
    std::string s = std::string(1, g.kind) + ":" + std::to_string(g.first) + ":";
    for (uint32_t i : g.lines) s += std::to_string(i) + ",";
    out.push_back(s);
  }
  return out;
}

// `count` lines of text `name` + number, for numbers first, first + 1, ...
std::vector<std::string> numbered(const std::string& name, int first, int count) {
  std::vector<std::string> v;
  for (int i = 0; i < count; ++i) v.push_back(name + std::to_string(first + i));
  return v;
}

std::vector<std::string> repeat(const std::vector<std::string>& v, int times) {
  std::vector<std::string> out;
  for (int i = 0; i < times; ++i) out.insert(out.end(), v.begin(), v.end());
  return out;
}

// With a support of 2, six distinct texts are expected as one 'x' group each. A seventh turns all
// thirteen lines into a single group whose kind follows the view: 'c' without a delimiter, 'd'
// with one, 'm' for markup.
TEST(LineTemplates, ExactTexts) {
  const std::vector<std::string> six = repeat(numbered("row ", 1, 6), 2);
  std::vector<std::string> seven = six;
  seven.push_back("row 7");
  std::vector<std::string> markup = repeat(numbered("<v>", 1, 6), 2);
  markup.push_back("<v>7");
  // The closing tag goes on last because numbered() ends its strings with the number.
  for (std::string& m : markup) m += "</v>";
  std::vector<std::string> one_rare = six;
  one_rare[6] = "row 2";
  struct Row {
    std::string name;
    std::vector<std::string> rows;
    int delim;
    bool markup;
    std::vector<std::string> groups;
  };
  const std::vector<Row> rows = {
      {"six texts",
       six,
       -1,
       false,
       {"x:0:0,6,", "x:1:1,7,", "x:2:2,8,", "x:3:3,9,", "x:4:4,10,", "x:5:5,11,"}},
      {"a seventh text, aligned", seven, -1, false, {"c:0:0,1,2,3,4,5,6,7,8,9,10,11,12,"}},
      {"a seventh text, delimited", seven, ',', false, {"d:0:0,1,2,3,4,5,6,7,8,9,10,11,12,"}},
      {"a seventh text, markup", markup, -1, true, {"m:0:0,1,2,3,4,5,6,7,8,9,10,11,12,"}},
      {"a rare text left out", one_rare, -1, false, {"x:1:1,6,7,", "x:2:2,8,", "x:3:3,9,", "x:4:4,10,", "x:5:5,11,"}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const Text t = text_of(r.rows, r.delim, r.markup);
    EXPECT_EQ(groups_of(t, r.delim, 2, r.markup), r.groups);
  }
}

// Without a delimiter, lines of one shape divide by column layout into at most four groups; a
// fifth layout makes the whole shape one group.
TEST(LineTemplates, ColumnLayouts) {
  // Layout l has l + 1 spaces between the letter and the number, and the numbers stay at two
  // digits, so only the gap moves the columns. Every layout but the last has 8 lines.
  auto layouts = [](int n, int last_count) {
    std::vector<std::string> v;
    for (int l = 0; l < n; ++l)
      for (int i = 0; i < (l + 1 == n ? last_count : 8); ++i) v.push_back("a" + std::string(static_cast<size_t>(l + 1), ' ') + std::to_string(10 + i));
    return v;
  };
  const Text four = text_of(layouts(4, 1), -1, false);
  EXPECT_EQ(groups_of(four, -1, 2, false),
            (std::vector<std::string>{"c:0:0,1,2,3,4,5,6,7,", "c:8:8,9,10,11,12,13,14,15,",
                                      "c:16:16,17,18,19,20,21,22,23,"}));
  const Text five = text_of(layouts(5, 8), -1, false);
  const std::vector<std::string> g = groups_of(five, -1, 2, false);
  ASSERT_EQ(g.size(), 1u);
  EXPECT_EQ(g[0].substr(0, 4), "d:0:");
  // One comma a line: all 5 x 8 lines must be in the one group.
  EXPECT_EQ(std::count(g[0].begin(), g[0].end(), ','), 40);
}

// Line 0 has a shape of its own; odd lines are "k 1.", even ones "k=1.", eight of each.
TEST(LineTemplates, SupportMaskAndOrder) {
  std::vector<std::string> rows = {"w"};
  std::string odd = "c:1:", even = "c:2:";
  for (int i = 0; i < 8; ++i) {
    rows.push_back("k " + std::to_string(10 + i));
    rows.push_back("k=" + std::to_string(10 + i));
    odd += std::to_string(2 * i + 1) + ",";
    even += std::to_string(2 * i + 2) + ",";
  }
  const Text t = text_of(rows, -1, false);
  // The support is inclusive: eight lines are enough for 8 and too few for 9.
  EXPECT_EQ(groups_of(t, -1, 8, false), (std::vector<std::string>{odd, even}));
  EXPECT_EQ(groups_of(t, -1, 9, false), std::vector<std::string>{});
  // Without its first line the first shape's group starts after the second's: the groups come
  // out by first line, not by shape.
  mcvec<uint8_t> mask(rows.size());
  mask[1] = 1;
  EXPECT_EQ(groups_of(t, -1, 2, false, &mask), (std::vector<std::string>{even, "c:3:" + odd.substr(6)}));
  EXPECT_EQ(groups_of(t, -1, 8, false, &mask), (std::vector<std::string>{even}));
}

// A second set-up must leave nothing of the first. The first one has more slots, and a cell and a
// string are written in between, so anything left behind would show in the sizes or the values.
TEST(LineTemplates, TemplateSetUp) {
  mcvec<tv::Part> parts(4);
  parts[0].text = "x=";
  parts[1].lit = false;
  parts[2].text = ";";
  parts[3].lit = false;
  m2::dtx::TplInfo t;
  mcvec<tv::Part> wide(6);
  for (tv::Part& p : wide) p.lit = false;
  t.set(wide);
  t.cells[0].value = 9;
  t.row_strs[0] = "old";
  t.set(parts);
  EXPECT_TRUE(t.cls.coded);
  EXPECT_FALSE(t.cls.runs);
  EXPECT_EQ(t.cls.ref, -1);
  EXPECT_EQ(t.cls.n_slots, 2);
  EXPECT_EQ(std::vector<int32_t>(t.cls.slot_parts), (std::vector<int32_t>{1, 3}));
  EXPECT_EQ(t.cls.parts.size(), 4u);
  // There is one cell more than there are slots, 2 + 1, and both string lists have the same
  // length.
  ASSERT_EQ(t.cells.size(), 3u);
  EXPECT_EQ(t.cells[0].value, 0);
  EXPECT_EQ(t.cells[0].state, -1);
  EXPECT_EQ(t.row_strs, mcvec<std::string>(3));
  EXPECT_EQ(t.row_strs2, mcvec<std::string>(3));
}

// The cut takes the first 3 rows and the bytes from 2 up to but not including 5. A row that ends
// inside the range gives what it has, and "ab", which ends exactly at the range's start, gives an
// empty piece. A count of 4 brings in "a", which ends at 1, before the column, and the call fails.
TEST(LineTemplates, ColumnCut) {
  const mcvec<std::string_view> rows = std::vector<std::string_view>{"abcdef", "abc", "ab", "a"};
  EXPECT_EQ(std::vector<std::string_view>(m2::dtx::cut_column(rows, 3, 2, 5)),
            (std::vector<std::string_view>{"cde", "c", ""}));
  EXPECT_EQ(mctest::message_of([&] { m2::dtx::cut_column(rows, 4, 2, 5); }), "column cut: a row ends before its column");
}

// Real and varied text: the groups are disjoint, ascending and ordered by their first line, each
// holds lines its kind allows together, and a line left out has a text rarer than the support.
TEST(LineTemplates, GroupsOnVariedText) {
  const char* root = std::getenv("AVELOR_TEST_DATA");
  ASSERT_NE(root, nullptr) << "AVELOR_TEST_DATA is not set";
  const std::vector<uint8_t> readme = vorn::testdata::ReadFile(std::string(root) + "/README.md");
  const std::vector<uint8_t> cmake = vorn::testdata::ReadFile(std::string(root) + "/mathcodec/CMakeLists.txt");
  std::vector<std::string> sources = {std::string(readme.begin(), readme.end()), std::string(cmake.begin(), cmake.end())};
  std::string log, csv;
  uint32_t x = 11;
  for (int i = 0; i < 3000; ++i) {
    // Unsigned arithmetic wraps, so the sequence is the same on every run. The upper half is used
    // because the low bits of such a generator repeat after short periods.
    x = x * 1103515245 + 12345;
    const uint32_t r = x >> 16;
    // One to three spaces before "job" vary the column layout of lines that are otherwise built
    // alike.
    log += "2024-03-0" + std::to_string(1 + r % 9) + " 12:" + std::to_string(10 + r % 50) + " " +
           (r % 5 ? "INFO" : "WARN") + std::string(1 + r % 3, ' ') + "job " + std::to_string(r % 97) + "\n";
    csv += std::to_string(i) + "," + (r % 7 ? "alpha" : "") + "," + std::to_string(r % 1000) + ".5\n";
  }
  sources.push_back(log);
  sources.push_back(csv);
  const std::vector<uint8_t> noise = vorn::testdata::Random(30000, 4);  // about 120 lines of any bytes
  sources.emplace_back(noise.begin(), noise.end());
  for (const std::string& bytes : sources) {
    const m2::dtx::Lines lines = m2::dtx::scan_lines(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    for (bool markup : {false, true}) {
      mcvec<std::string_view> all;
      for (uint64_t i = 0; i < lines.n; ++i) all.push_back(lines.line(i));
      const int delim = markup ? -1 : m2::dtx::pick_delim(all, all.size());
      const m2::dtx::Keys keys = markup ? m2::dtx::markup_keys(lines) : m2::dtx::token_keys(lines, delim);
      mcvec<uint8_t> mask(lines.n);
      for (uint64_t i = 0; i < lines.n; i += 5) mask[i] = 1;
      for (uint64_t support : {2, 3, 16}) {
        mcvec<m2::dtx::Grp> groups;
        m2::dtx::form(lines, keys, delim, support, &mask, groups, markup);
        std::vector<int> owner(lines.n, -1);
        std::map<std::string_view, uint64_t> text_count;
        // A masked line adds 0, so the counts cover just the lines open to grouping.
        for (uint64_t i = 0; i < lines.n; ++i) text_count[lines.line(i)] += mask[i] == 0;
        for (size_t g = 0; g < groups.size(); ++g) {
          const m2::dtx::Grp& grp = groups[g];
          // Fatal on failure, because the next check reads the group's first line and an empty
          // group has none.
          ASSERT_GE(grp.lines.size(), support);
          EXPECT_EQ(grp.first, grp.lines[0]);
          if (g > 0) {
            EXPECT_LT(groups[g - 1].first, grp.first);
          }
          for (size_t j = 0; j < grp.lines.size(); ++j) {
            const uint32_t i = grp.lines[j];
            if (j > 0) {
              // Strict order also rules out a line listed twice in its group; owner catches one
              // shared by two groups.
              EXPECT_LT(grp.lines[j - 1], i);
            }
            EXPECT_EQ(mask[i], 0);
            EXPECT_EQ(owner[i], -1) << "line " << i << " in two groups";
            owner[i] = static_cast<int>(g);
            if (grp.kind == 'x') {
              EXPECT_EQ(lines.line(i), grp.text);
            } else {
              // Only a 'c' group is tied to a full key; the other kinds hold lines of one shape,
              // whatever their column layout.
              EXPECT_EQ(grp.kind == 'c' ? keys.key_id[i] : keys.shape_id[i], grp.key);
            }
          }
          if (grp.kind != 'x') {
            // Without a delimiter both 'c' and 'd' may occur, so a 'c' is compared with itself and
            // any other kind has to be 'd'.
            EXPECT_EQ(grp.kind, markup ? 'm' : delim >= 0 ? 'd' : grp.kind == 'c' ? 'c' : 'd');
          }
        }
        for (uint64_t i = 0; i < lines.n; ++i)
          if (mask[i] == 0 && owner[i] < 0) {
            EXPECT_LT(text_count[lines.line(i)], support) << lines.line(i);
          }
      }
    }
  }
}

}  // namespace
