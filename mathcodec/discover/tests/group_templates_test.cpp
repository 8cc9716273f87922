/*
 * Tests how text lines are grouped by shape and how each group gets a template of literals and
 * typed slots. Most tests build a text, turn it into a state with make_state, run fit_groups and
 * compare templates, merges, headings or the sampled flag; the sample test calls fit_sample
 * directly on line numbers. The accepted groups' lines are then usually parsed with their own
 * template, so one that is spelled as expected but misses a line still fails.
 */
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mathcodec/discover/group_templates.h"

using namespace mc;

namespace {

m2::dtx::TD state_of(const std::string& s, bool markup, uint64_t min_support) {
  return m2::dtx::make_state(reinterpret_cast<const uint8_t*>(s.data()), s.size(), markup, min_support);
}

// Literals in quotes, slots as {kind} or {kind:width}.
std::string spell(const mcvec<tv::Part>& parts) {
  std::string out;
  for (const tv::Part& p : parts) {
    if (p.lit) {
      out += "'" + p.text + "'";
    } else {
      out += "{" + std::to_string(p.slot.kind);
      // A width of 0 is left out, so {0} and {0:2} are both kind 0 and only the second carries a
      // width.
      if (p.slot.width != 0) out += ":" + std::to_string(p.slot.width);
      out += "}";
    }
  }
  return out;
}

// The templates of the accepted groups, in the order fitted.
std::vector<std::string> templates_of(const m2::dtx::GroupFit& fit) {
  std::vector<std::string> out;
  for (uint64_t g : fit.accepted) out.push_back(spell(fit.tpl.at(g).parts));
  return out;
}

// Every line of every group that got a template of its own parses with it.
void expect_groups_parse(const m2::dtx::TD& td, m2::dtx::GroupFit& fit) {
  // Merged groups are not in the accepted list, so their lines are not parsed here. parse_row is
  // handed the template's own cell and string buffers, shared by the group's lines, and only its
  // success is checked, not the cell values.
  for (uint64_t g : fit.accepted) {
    m2::dtx::TplInfo& info = fit.tpl.at(g);
    for (uint32_t i : fit.groups[g].lines) {
      const std::string_view line = td.lines.line(i);
      EXPECT_TRUE(tv::parse_row(info.cls, reinterpret_cast<const uint8_t*>(line.data()), line.size(), info.cells,
                                info.row_strs, info.row_strs2))
          << "line " << i << ": " << line;
    }
  }
}

std::string repeat_lines(int n, const std::function<std::string(int)>& line) {
  std::string s;
  // The last line gets its newline too, so texts from several calls can be joined without running
  // two lines together.
  for (int i = 0; i < n; ++i) s += line(i) + "\n";
  return s;
}

TEST(GroupTemplates, TemplatesByGroupKind) {
  struct Row {
    std::string name;
    std::string text;
    bool markup;
    std::vector<std::string> templates;
  };
  // In the aligned case the numbers run from " 1" to "23", so the first slot is two wide, and "up
  // " and "down" share a slot of four. In the case after it the number slot is four wide because
  // it takes in the two spaces before the two digits. The 70-column word is cut at 64: the first
  // piece is the same in all lines and becomes a literal, and the remaining six columns hold
  // either "aa" with padding or six letters.
  const std::vector<Row> rows = {
      {"delimited lines: a column per token position, equal texts literal",
       repeat_lines(12, [](int i) { return std::to_string(i * 7) + ",ok," + std::to_string(i % 3) + ".5"; }), false,
       {"{0}',ok,'{1}"}},
      {"space-aligned lines: numbers end and words start at one column",
       repeat_lines(12, [](int i) { return std::string(i < 5 ? " " : "") + std::to_string(i * 2 + 1) + " id " +
                                           (i % 2 ? "up  " : "down") + " 1.5"; }),
       false, {"{0:2}' id '{2:4}' 1.5'"}},
      {"a word before a number runs to the longest word",
       repeat_lines(12, [](int i) { return std::string(i % 2 ? "ab  " : "abcd") + "  " + std::to_string(10 + i); }),
       false, {"{2:4}{0:4}"}},
      {"a column wider than a slot can be is cut into slot-wide pieces",
       repeat_lines(12, [](int i) { return (i % 2 ? std::string(66, 'a') + "    " : std::string(70, 'a')) + "  " +
                                           std::to_string(10 + i); }),
       false, {"'" + std::string(64, 'a') + "'{2:6}{0:4}"}},
      {"key=value lines whose values agree become one literal",
       repeat_lines(10, [](int) { return std::string("speed=12"); }) +
           repeat_lines(10, [](int i) { return "depth=" + std::to_string(i); }),
       false, {"'speed=12'", "'depth='{0:1}"}},
      {"markup lines: values are slots, the rest literal",
       repeat_lines(10, [](int i) { return "{\"id\": " + std::to_string(i * 3) + ", \"tag\": \"t" + std::to_string(i) +
                                           "\", \"on\": true}"; }),
       true, {"'{\"id\": '{0}', \"tag\": \"'{2}'\", \"on\": true}'"}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // The smallest group above has 10 lines, so a support of 5 never decides the outcome here.
    const m2::dtx::TD td = state_of(r.text, r.markup, 5);
    m2::dtx::GroupFit fit = m2::dtx::fit_groups(td, true);
    EXPECT_EQ(templates_of(fit), r.templates);
    EXPECT_TRUE(fit.merged.empty());
    EXPECT_FALSE(fit.sampled);
    expect_groups_parse(td, fit);
  }
}

// A log whose "==" heading lines are each followed by one line of varying shape: the followers
// leave the grouping and the heading keeps their lines.
std::string log_with_headings(int blocks, bool varied, bool trailing_heading = false) {
  std::string s;
  for (int b = 0; b < blocks; ++b) {
    s += "== section ==\n";
    // With varied set, three shapes take turns, so 12 blocks give four followers of each;
    // otherwise the followers are all "started" lines and can form one group.
    if (!varied || b % 3 == 0)
      s += "started " + std::to_string(100 + b) + " jobs\n";
    else if (b % 3 == 1)
      s += "user " + std::to_string(b * 17) + " logged in at 12:00\n";
    else
      s += "error: disk " + std::string(1, static_cast<char>('a' + b % 26)) + " full\n";
    for (int i = 0; i < 3; ++i) s += "t=" + std::to_string(b * 10 + i) + " ok\n";
  }
  // Gives 13 heading lines but only 12 followers, so a minimum support of 13 shows that the
  // followers are counted, not the headings.
  if (trailing_heading) s += "== section ==\n";
  return s;
}

TEST(GroupTemplates, Headings) {
  struct Row {
    std::string name;
    std::string text;
    bool markup;
    uint64_t min_support;
    size_t headings;
  };
  const std::vector<Row> rows = {
      {"varying followers make a heading", log_with_headings(12, true), false, 4, 1},
      {"followers mostly of one group are a regular group", log_with_headings(12, false), false, 4, 0},
      {"fewer followers than the minimum support", log_with_headings(12, true, true), false, 13, 0},
      {"a trailing heading line has no follower", log_with_headings(12, true, true), false, 12, 1},
      {"no headings in the markup view", log_with_headings(12, true), true, 4, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const m2::dtx::TD td = state_of(r.text, r.markup, r.min_support);
    m2::dtx::GroupFit fit = m2::dtx::fit_groups(td, true);
    ASSERT_EQ(fit.headings.size(), r.headings);
    if (r.headings == 0) continue;
    const m2::dtx::Heading& h = fit.headings[0];
    EXPECT_EQ(h.text, "== section ==");
    ASSERT_EQ(h.followers.size(), 12u);
    for (uint32_t i : h.followers) {
      // A follower comes directly after its heading, so i is at least 1 and i - 1 is a valid line.
      EXPECT_EQ(td.lines.line(i - 1), "== section ==");
      // The binary search relies on each group's line numbers being in ascending order; otherwise
      // it could miss a follower and let the check pass.
      for (const m2::dtx::Grp& g : fit.groups)
        EXPECT_FALSE(std::binary_search(g.lines.begin(), g.lines.end(), i)) << "follower " << i << " in a group";
    }
    expect_groups_parse(td, fit);
  }
}

TEST(GroupTemplates, SampleOfALargeGroup) {
  struct Row {
    uint32_t count;
    bool sample;
    size_t size;
    uint32_t step;  // between the lines after the first 200
  };
  // A sample has at most 1200 lines: the first 200 as they are, then 1000 at a step of (count -
  // 200) / 1000 rounded down. 5200 lines give step 5, 3000 give 2.8 and so 2, and 2199 give 1.999
  // and so 1, which means that the lines after the 1200th are left out.
  const std::vector<Row> rows = {
      {1200, true, 1200, 1}, {1201, true, 1200, 1}, {1201, false, 1201, 1},
      {5200, true, 1200, 5}, {2199, true, 1200, 1}, {3000, true, 1200, 2},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::to_string(r.count) + (r.sample ? " sampled" : " whole"));
    mcvec<uint32_t> lines;
    // Line numbers are multiples of 3, so a sample that returned positions in the list instead of
    // its entries would fail.
    for (uint32_t i = 0; i < r.count; ++i) lines.push_back(i * 3);
    const mcvec<uint32_t> s = m2::dtx::fit_sample(lines, r.sample);
    ASSERT_EQ(s.size(), r.size);
    for (size_t k = 0; k < s.size(); ++k)
      ASSERT_EQ(s[k], 3 * (k < 200 ? k : 200 + (k - 200) * r.step)) << k;
  }
}

// A group of 1300 lines is fitted on a sample when sampling is on, on all of them when not.
TEST(GroupTemplates, SampledFlag) {
  // One shape throughout, and 100 lines more than a sample holds.
  const std::string text = repeat_lines(1300, [](int i) { return std::to_string(10000 + i) + ";x"; });
  const m2::dtx::TD td = state_of(text, false, 5);
  EXPECT_TRUE(m2::dtx::fit_groups(td, true).sampled);
  m2::dtx::GroupFit whole = m2::dtx::fit_groups(td, false);
  EXPECT_FALSE(whole.sampled);
  expect_groups_parse(td, whole);
}

// Lines "name,n" (word first) and "12,n" (number first) form two shapes; the word's token slot
// also takes the numbers, so the smaller group merges when the larger has at least four times as
// many lines as its sample.
TEST(GroupTemplates, MergeIntoALargerTemplate) {
  struct Row {
    int words;
    int numbers;
    bool merges;
  };
  // The rule is met exactly by 400 against 4 * 100, missed by 400 against 404, and missed by one
  // line in 1199 against 1200.
  const std::vector<Row> rows = {{400, 100, true}, {400, 101, false}, {1199, 300, false}};
  for (const Row& r : rows) {
    SCOPED_TRACE(std::to_string(r.words) + " and " + std::to_string(r.numbers));
    // The words w0x to w4x start with a letter and the other lines with a digit, which keeps the
    // two shapes apart before merging.
    std::string text =
        repeat_lines(r.words, [](int i) { return "w" + std::to_string(i % 5) + "x," + std::to_string(1000 + i); });
    text +=
        repeat_lines(r.numbers, [](int i) { return std::to_string(1000 + i * 3) + "," + std::to_string(1000 + i); });
    const m2::dtx::TD td = state_of(text, false, 5);
    m2::dtx::GroupFit fit = m2::dtx::fit_groups(td, true);
    ASSERT_EQ(fit.groups.size(), 2u);
    // The word lines come first in the text and form group 0, so their template is the first one
    // accepted.
    EXPECT_EQ(templates_of(fit)[0], "{2}','{0}");
    if (r.merges) {
      EXPECT_EQ(fit.accepted.size(), 1u);
      ASSERT_EQ(fit.merged.size(), 1u);
      // The key is the group that was taken in, and the value is the group whose template now
      // covers it.
      EXPECT_EQ(fit.merged.begin()->first, 1u);
      EXPECT_EQ(fit.merged.begin()->second, 0u);
    } else {
      EXPECT_EQ(fit.accepted.size(), 2u);
      EXPECT_TRUE(fit.merged.empty());
    }
    expect_groups_parse(td, fit);
  }
}

// A control byte 3 inside markup stands for itself, not for a value the line lacks.
TEST(GroupTemplates, MarkerByteInMarkupText) {
  // The hex escape runs on for as long as hex digits follow, so the byte must be followed by a
  // character such as '<' or a space; a letter from a to f would change its value.
  const std::string text = repeat_lines(8, [](int i) { return "<a>\x03</a><b>" + std::to_string(i) + "</b>"; }) +
                           repeat_lines(8, [](int) { return std::string("plain \x03 text"); });
  const m2::dtx::TD td = state_of(text, true, 5);
  m2::dtx::GroupFit fit = m2::dtx::fit_groups(td, true);
  EXPECT_EQ(templates_of(fit), (std::vector<std::string>{"'<a>\x03</a><b>'{0}'</b>'", "'plain \x03 text'"}));
  expect_groups_parse(td, fit);
}

}  // namespace
