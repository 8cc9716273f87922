#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mathcodec/discover/text_classes.h"

using namespace mc;

namespace {

m2::dtx::TD state_of(const std::string& s, bool markup, uint64_t min_support = 5) {
  return m2::dtx::make_state(reinterpret_cast<const uint8_t*>(s.data()), s.size(), markup, min_support);
}

int classes_of(m2::dtx::TD& td, bool sample = true) {
  return m2::dtx::make_classes(td, m2::dtx::fit_groups(td, sample));
}

int class_of_line(const m2::dtx::TD& td, std::string_view text) {
  for (uint64_t i = 0; i < td.n_lines; ++i)
    if (td.lines.line(i) == text) return td.line_cls[i];
  ADD_FAILURE() << "no line " << text;
  return -1;
}

// A log of blocks: a heading, one line of a different kind each time, then status lines.
std::string log_text(int blocks) {
  std::string s = "log start\n";
  for (int b = 0; b < blocks; ++b) {
    s += "== section ==\n";
    if (b % 3 == 0)
      s += "started " + std::to_string(100 + b) + " jobs\n";
    else if (b % 3 == 1)
      s += "user " + std::to_string(b * 17) + " logged in at 12:00\n";
    else
      s += "error: disk " + std::string(1, static_cast<char>('a' + b)) + " full\n";
    for (int i = 0; i < 3; ++i) s += "t=" + std::to_string(100 + b * 10 + i) + " ok\n";
  }
  return s;
}

// What every assignment keeps: the frame holds the classes "L0", "L1", ... and "misc" last; a
// line of a template class parses with it and sits in its row list; every slot has a value per
// row in the list of its kind; misc has no template and no row lists.
void expect_consistent(m2::dtx::TD& td) {
  ASSERT_TRUE(td.sand);
  const tv::Frame& f = td.sand->frame;
  const auto n_tpl = static_cast<int>(td.templates.size());
  EXPECT_EQ(f.len, td.text_len);
  EXPECT_EQ(f.delim, td.delim + 1);
  EXPECT_EQ(f.sep_class, -1);
  EXPECT_EQ(f.n_tmpl, n_tpl);
  EXPECT_EQ(f.src_mode, 0);
  ASSERT_EQ(f.classes.size(), td.templates.size() + 1);
  ASSERT_EQ(td.classes.size(), td.templates.size() + 1);
  ASSERT_EQ(td.head_cls.size(), td.templates.size());
  for (int k = 0; k < n_tpl; ++k) {
    const tv::Cls& c = f.classes[static_cast<size_t>(k)];
    EXPECT_EQ(c.name, "L" + std::to_string(k));
    EXPECT_TRUE(c.coded);
    EXPECT_EQ(c.ref, td.head_cls[static_cast<size_t>(k)]);
    const m2::dtx::ClsData& d = td.classes[static_cast<size_t>(k)];
    EXPECT_TRUE(std::is_sorted(d.rows.begin(), d.rows.end()));
    ASSERT_EQ(d.nums.size(), static_cast<size_t>(c.n_slots));
    for (int32_t j = 0; j < c.n_slots; ++j) {
      const bool token = c.parts[static_cast<size_t>(c.slot_parts[static_cast<size_t>(j)])].slot.kind == 2;
      EXPECT_EQ(d.nums[static_cast<size_t>(j)].size(), token ? 0 : d.rows.size());
      EXPECT_EQ(d.toks[static_cast<size_t>(j)].size(), token ? d.rows.size() : 0);
    }
    for (uint32_t i : d.rows) {
      EXPECT_EQ(td.line_cls[i], k);
      m2::dtx::TplInfo& t = td.templates[static_cast<size_t>(k)];
      const std::string_view line = td.lines.line(i);
      EXPECT_TRUE(tv::parse_row(c, reinterpret_cast<const uint8_t*>(line.data()), line.size(), t.cells, t.row_strs,
                                t.row_strs2));
    }
  }
  const tv::Cls& misc = f.classes.back();
  EXPECT_EQ(misc.name, "misc");
  EXPECT_FALSE(misc.coded);
  EXPECT_TRUE(misc.parts.empty());
  EXPECT_EQ(misc.ref, -1);
  EXPECT_TRUE(td.classes.back().rows.empty());
  EXPECT_TRUE(td.classes.back().nums.empty());
  uint64_t rows = 0;
  for (const m2::dtx::ClsData& d : td.classes) rows += d.rows.size();
  EXPECT_EQ(rows + static_cast<uint64_t>(std::count(td.line_cls.begin(), td.line_cls.end(), n_tpl)), td.n_lines);
}

TEST(TextClasses, VariedTexts) {
  struct Row {
    std::string name;
    std::string text;
    bool markup;
  };
  std::string kv, csv, json;
  for (int i = 0; i < 40; ++i) {
    kv += "speed=" + std::to_string(10 + i % 7) + "\nname=unit" + std::to_string(i % 9) + "\n";
    csv += std::to_string(i * 31 % 97) + "," + (i % 4 ? "ok" : "late") + "," + std::to_string(i % 5) + ".25\n";
    json += "{\"id\": " + std::to_string(i) + ", \"v\": \"" + std::string(1 + i % 3, 'x') + "\"}\n";
  }
  const std::vector<Row> rows = {
      {"log with headings", log_text(15), false},
      {"key=value lines", kv, false},
      {"delimited lines", csv + "tail without a line feed", false},
      {"markup lines", json, true},
      {"no lines", "", false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    m2::dtx::TD td = state_of(r.text, r.markup);
    EXPECT_EQ(classes_of(td), 0);
    expect_consistent(td);
  }
}

// The heading's follower block is a class that follows the heading's exact class; a line like a
// follower that comes after some other line is not taken by it.
TEST(TextClasses, FollowerBlock) {
  std::string text = log_text(15);
  text += "user 17 logged in at 12:00\n";
  m2::dtx::TD td = state_of(text, false);
  ASSERT_EQ(classes_of(td), 0);
  expect_consistent(td);
  const int heading = class_of_line(td, "== section ==");
  const int follower = class_of_line(td, "started 100 jobs");
  ASSERT_GE(heading, 0);
  EXPECT_EQ(td.head_cls[static_cast<size_t>(follower)], heading);
  EXPECT_EQ(td.classes[static_cast<size_t>(follower)].rows.size(), 15u);
  EXPECT_EQ(td.classes[static_cast<size_t>(follower)].toks[0][1], "user 17 logged in at 12:00");
  EXPECT_NE(td.line_cls[td.n_lines - 1], follower);
  // Classes are numbered by their first lines: the heading's, then its followers', then the status lines'.
  EXPECT_EQ(heading, 0);
  EXPECT_EQ(follower, 1);
  EXPECT_EQ(class_of_line(td, "t=100 ok"), 2);
  EXPECT_EQ(class_of_line(td, "log start"), static_cast<int>(td.templates.size()));
}

// A line with an exact class's text takes that class before the class its key names.
TEST(TextClasses, ExactTextFirst) {
  std::string text;
  for (int i = 0; i < 30; ++i) text += "id " + std::to_string(i % 10) + "\n";
  m2::dtx::TD td = state_of(text, false);
  m2::dtx::GroupFit fit = m2::dtx::fit_groups(td, true);
  ASSERT_EQ(fit.groups.size(), 1u);
  ASSERT_EQ(fit.groups[0].kind, 'c');
  // Take the "id 7" lines out of the aligned group into an exact group of their own.
  m2::dtx::Grp exact;
  exact.kind = 'x';
  exact.text = "id 7";
  mcvec<uint32_t> rest;
  for (uint32_t i : fit.groups[0].lines) (td.lines.line(i) == "id 7" ? exact.lines : rest).push_back(i);
  exact.first = exact.lines[0];
  fit.groups[0].lines = rest;
  fit.groups.push_back(exact);
  fit.tpl[1].set({[] {
    tv::Part p;
    p.text = "id 7";
    return p;
  }()});
  fit.accepted.push_back(1);
  ASSERT_EQ(m2::dtx::make_classes(td, fit), 0);
  expect_consistent(td);
  EXPECT_EQ(class_of_line(td, "id 7"), 1);
  EXPECT_EQ(class_of_line(td, "id 6"), 0);
  EXPECT_EQ(td.classes[1].rows.size(), 3u);
}

// Exception cells keep the value before them, 0 for the first row.
TEST(TextClasses, ExceptionCells) {
  std::string text = "v=+07\n";
  for (int i = 1; i < 100; ++i) text += "v=" + std::string(i == 50 ? "+42" : std::to_string(100 + i)) + "\n";
  m2::dtx::TD td = state_of(text, false);
  m2::dtx::GroupFit fit = m2::dtx::fit_groups(td, true);
  ASSERT_EQ(fit.groups.size(), 1u);
  // An integer slot that keeps the texts it does not print back ("+07") as exceptions.
  mcvec<tv::Part> parts(2);
  parts[0].text = "v=";
  parts[1].lit = false;
  parts[1].slot.exc = 1;
  fit.tpl[0].set(parts);
  ASSERT_EQ(m2::dtx::make_classes(td, fit), 0);
  expect_consistent(td);
  ASSERT_EQ(td.classes[0].rows.size(), 100u);
  const mcvec<int64_t>& v = td.classes[0].nums[0];
  EXPECT_EQ(v[0], 0);
  EXPECT_EQ(v[1], 101);
  EXPECT_EQ(v[49], 149);
  EXPECT_EQ(v[50], 149);
  EXPECT_EQ(v[51], 151);
}

// A group fitted on a sample whose later lines the template does not take asks for a fit on the
// whole group; a fit on all lines takes them.
TEST(TextClasses, SampleNotRepresentative) {
  std::string text;
  for (int i = 0; i < 1300; ++i) text += std::to_string(10000 + i) + (i == 1250 ? ";y\n" : ";x\n");
  m2::dtx::TD td = state_of(text, false);
  EXPECT_EQ(classes_of(td, true), 2);
  EXPECT_EQ(td.line_cls[1250], static_cast<int>(td.templates.size()));
  EXPECT_EQ(classes_of(td, false), 0);
  expect_consistent(td);
  EXPECT_EQ(td.line_cls[1250], 0);
  EXPECT_EQ(td.classes[0].toks[1][1250], "y");
}

}  // namespace
