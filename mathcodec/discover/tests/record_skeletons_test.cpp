#include <map>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "mathcodec/discover/record_skeletons.h"
#include "mathcodec/discover/text_classes.h"

using namespace mc;

namespace {

// A text whose lines already have classes, as the class phase leaves it. Templates are literals,
// or a literal and an integer slot where they end in "{}"; a line of class k with value v reads
// as its template with v in the slot; a line of the misc class is v bytes 'm'.
struct Synth {
  std::string text;
  m2::dtx::TD td;

  Synth(const std::vector<std::string>& templates, const std::vector<std::pair<int, int64_t>>& lines,
        const std::string& tail = "") {
    const auto n_tpl = static_cast<int>(templates.size());
    auto has_slot = [](const std::string& t) { return t.size() >= 2 && t.compare(t.size() - 2, 2, "{}") == 0; };
    for (const auto& [cls, v] : lines) {
      if (cls == n_tpl) {
        text += std::string(static_cast<size_t>(v), 'm');
      } else {
        const std::string& t = templates[static_cast<size_t>(cls)];
        text += has_slot(t) ? t.substr(0, t.size() - 2) + std::to_string(v) : t;
      }
      text += "\n";
    }
    text += tail;
    td = m2::dtx::make_state(reinterpret_cast<const uint8_t*>(text.data()), text.size(), false, 5);
    td.templates.resize(templates.size());
    td.classes.resize(templates.size() + 1);
    for (size_t k = 0; k < templates.size(); ++k) {
      const std::string& t = templates[k];
      mcvec<tv::Part> parts(1);
      parts[0].text = has_slot(t) ? t.substr(0, t.size() - 2) : t;
      if (has_slot(t)) {
        parts.emplace_back();
        parts.back().lit = false;
      }
      td.templates[k].set(parts);
      td.classes[k].nums.resize(has_slot(t) ? 1 : 0);
      td.classes[k].toks.resize(has_slot(t) ? 1 : 0);
    }
    td.head_cls.assign(templates.size(), -1);
    for (size_t i = 0; i < lines.size(); ++i) {
      const auto [cls, v] = lines[i];
      td.line_cls.push_back(cls);
      if (cls == n_tpl) continue;
      m2::dtx::ClsData& d = td.classes[static_cast<size_t>(cls)];
      d.rows.push_back(static_cast<uint32_t>(i));
      if (!d.nums.empty()) d.nums[0].push_back(v);
    }
    td.sand = std::make_unique<m2::dtx::Sand>();
  }
};

// Lines spelled by letters, each standing for a (class, value) pair.
std::vector<std::pair<int, int64_t>> spell(const std::string& letters,
                                           const std::map<char, std::pair<int, int64_t>>& meaning) {
  std::vector<std::pair<int, int64_t>> out;
  for (char c : letters) out.push_back(meaning.at(c));
  return out;
}

std::string times(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// "cls/kind/k" per element, a space between.
std::string spell_skeleton(const mcvec<m2::dtx::Elem>& s) {
  std::string out;
  for (const m2::dtx::Elem& e : s)
    out += (out.empty() ? "" : " ") + std::to_string(e.cls) + "/" + std::to_string(e.kind) + "/" + std::to_string(e.k);
  return out;
}

TEST(RecordSkeletons, Separator) {
  // Classes: 0 "end" (a word), 1 "==", 2 "--", 3 a header with a number.
  const std::vector<std::string> templates = {"end", "==", "--", "n={}"};
  const std::map<char, std::pair<int, int64_t>> meaning = {{'W', {0, 0}}, {'T', {1, 0}}, {'S', {2, 0}}, {'H', {3, 1}}};
  struct Row {
    std::string name;
    std::string lines;
    int separator;
  };
  const std::vector<Row> rows = {
      {"eight spread lines without slots", times("HHS", 8), 2},
      {"seven are too few", times("HHS", 7), -1},
      {"two neighbours are no separator", times("HHS", 8) + "S", -1},
      {"fewer record shapes win over fewer lines", times("HSHTHS", 8), 2},
      {"at equal shapes the fewer lines win", times("HTSTH", 8), 2},
      {"at equal lines punctuation wins over a word", times("WHTH", 8), 1},
      {"at a full tie the lower class wins", times("SHTH", 8), 1},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Synth s(templates, spell(r.lines, meaning));
    EXPECT_EQ(m2::dtx::find_records(s.td), 0);
    EXPECT_EQ(s.td.sand->frame.sep_class, r.separator);
    // The records are those of the separator chosen, not of the last candidate tried.
    uint64_t closing = 0;
    for (int c : s.td.line_cls) closing += c == r.separator;
    const bool tail = r.separator >= 0 && s.td.line_cls.back() != r.separator;
    EXPECT_EQ(s.td.n_records, r.separator < 0 ? 1 : closing + tail);
    // Row bases: per class, its rows in the records before each record.
    for (size_t c = 0; c < s.td.classes.size(); ++c) {
      ASSERT_EQ(s.td.rec_base[c].size(), s.td.n_records + 1);
      uint64_t before = 0;
      for (uint64_t rec = 0; rec < s.td.n_records; ++rec) {
        EXPECT_EQ(s.td.rec_base[c][rec], before);
        for (uint64_t i = 0; i < s.td.n_lines; ++i)
          before += s.td.line_rec[i] == static_cast<int>(rec) && s.td.line_cls[i] == static_cast<int>(c);
      }
      EXPECT_EQ(s.td.rec_base[c][s.td.n_records], before);
    }
  }
}

// Records of a header "n=<count>", that many item lines and a separator: the item class's run
// length is the header's number once at least 8 records with a header show it in at least 99 %
// of them.
TEST(RecordSkeletons, CountPointers) {
  const std::vector<std::string> templates = {"--", "n={}", "item {}"};
  struct Row {
    std::string name;
    int records;
    int headed;  // records with a header
    int wrong;   // records whose header misstates the count
    bool pointer;
  };
  const std::vector<Row> rows = {
      {"eight records", 8, 8, 0, true},
      {"seven headers are too few", 10, 7, 0, false},
      {"one wrong count in a hundred", 100, 100, 1, true},
      {"two wrong counts in a hundred", 100, 100, 2, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    std::vector<std::pair<int, int64_t>> lines;
    for (int rec = 0; rec < r.records; ++rec) {
      const int n = 1 + rec % 5;
      if (rec < r.headed) lines.push_back({1, rec < r.wrong ? n + 1 : n});
      for (int i = 0; i < n; ++i) lines.push_back({2, i});
      lines.push_back({0, 0});
    }
    Synth s(templates, lines);
    EXPECT_EQ(m2::dtx::find_records(s.td), 0);
    EXPECT_EQ(s.td.sand->frame.sep_class, 0);
    std::map<int, std::pair<int, int>> expected;
    if (r.pointer) expected[2] = {1, 0};
    EXPECT_EQ(s.td.count_ptr, expected);
  }
}

// Pointers are looked for among the first 16 classes met in a record: a header met after 15
// other classes still gives its items' count, one met after 16 does not.
TEST(RecordSkeletons, CountPointersFromTheFirstClassesOfARecord) {
  for (const int before : {15, 16}) {
    std::vector<std::string> templates = {"--", "n={}", "item {}"};
    for (int k = 0; k < before; ++k) templates.push_back("f" + std::to_string(k));
    std::vector<std::pair<int, int64_t>> lines;
    for (int rec = 0; rec < 20; ++rec) {
      const int n = 1 + rec % 5;
      for (int k = 0; k < before; ++k) lines.push_back({3 + k, 0});
      lines.push_back({1, n});
      for (int i = 0; i < n; ++i) lines.push_back({2, i});
      lines.push_back({0, 0});
    }
    Synth s(templates, lines);
    EXPECT_EQ(m2::dtx::find_records(s.td), 0);
    EXPECT_EQ(s.td.sand->frame.sep_class, 0);
    std::map<int, std::pair<int, int>> expected;
    if (before == 15) expected[2] = {1, 0};
    EXPECT_EQ(s.td.count_ptr, expected) << before;
  }
}

// Two classes whose numbers give each other's run lengths: the pointer met first is kept, the
// one that would lead back to its own class is not.
TEST(RecordSkeletons, CountPointersFormNoLoop) {
  const std::vector<std::string> templates = {"--", "a={}", "b={}"};
  Synth s(templates, spell(times("ABAS", 8), {{'A', {1, 1}}, {'B', {2, 1}}, {'S', {0, 0}}}));
  EXPECT_EQ(m2::dtx::find_records(s.td), 0);
  const std::map<int, std::pair<int, int>> expected = {{1, {2, 0}}};
  EXPECT_EQ(s.td.count_ptr, expected);
}

// Records "n=2", two items, some "x" lines and a separator. The items follow the header's count;
// the "x" run lengths seen in two or more records are kept, a length seen once is coded
// explicitly; skeletons used by three records or more are kept, the most used first.
TEST(RecordSkeletons, RunLengthsAndSkeletons) {
  const std::vector<std::string> templates = {"--", "n={}", "item {}", "x {}"};
  const std::vector<int> x_runs = {4, 3, 6, 3, 4, 3, 6, 3, 4, 3, 6, 5, 5, 7};
  std::vector<std::pair<int, int64_t>> lines;
  for (int x : x_runs) {
    lines.push_back({1, 2});
    lines.push_back({2, 0});
    lines.push_back({2, 1});
    for (int i = 0; i < x; ++i) lines.push_back({3, i});
    lines.push_back({0, 0});
  }
  Synth s(templates, lines);
  ASSERT_EQ(m2::dtx::find_records(s.td), 0);
  const std::map<int, std::pair<int, int>> pointers = {{2, {1, 0}}};
  EXPECT_EQ(s.td.count_ptr, pointers);
  ASSERT_EQ(s.td.run_lens.size(), 5u);
  EXPECT_EQ(s.td.run_lens[0], (std::set<int64_t>{1}));
  EXPECT_EQ(s.td.run_lens[1], (std::set<int64_t>{1}));
  EXPECT_TRUE(s.td.run_lens[2].empty());
  EXPECT_EQ(s.td.run_lens[3], (std::set<int64_t>{3, 4, 5, 6}));
  EXPECT_EQ(std::vector<uint8_t>(s.td.explicit_count), (std::vector<uint8_t>{0, 0, 0, 1, 0}));
  std::vector<std::string> skeletons;
  for (const mcvec<m2::dtx::Elem>& k : s.td.skeletons) skeletons.push_back(spell_skeleton(k));
  EXPECT_EQ(skeletons, (std::vector<std::string>{"1/1/1 2/0/0 3/1/3 0/1/1", "1/1/1 2/0/0 3/1/4 0/1/1",
                                                 "1/1/1 2/0/0 3/1/6 0/1/1"}));
}

TEST(RecordSkeletons, Coverage) {
  // 18 lines "n=10" of 5 bytes each with their line feeds: 90 bytes, then misc lines or a tail.
  struct Row {
    std::string name;
    int64_t misc_line;  // bytes of a misc line before its line feed, 0 for none
    std::string tail;
    uint64_t misc_bytes;
    int result;
  };
  const std::vector<Row> rows = {
      {"no misc lines and a final line feed", 0, "", 0, 0},
      {"misc lines of exactly a tenth", 9, "", 10, 0},
      {"misc lines of more than a tenth", 10, "", 11, 1},
      {"a tail of less than a tenth", 0, "123456789", 0, 0},
      {"a tail of more than a tenth", 0, "12345678901", 0, 1},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    std::vector<std::pair<int, int64_t>> lines(18, {0, 10});
    if (r.misc_line > 0) lines.push_back({1, r.misc_line});
    Synth s({"n={}"}, lines, r.tail);
    EXPECT_EQ(m2::dtx::find_records(s.td), r.result);
    EXPECT_EQ(s.td.misc_bytes, r.misc_bytes);
  }
}

// The three phases on a text: orders of items separated by "--" lines, each with a header that
// counts its items.
TEST(RecordSkeletons, OrdersText) {
  std::string text;
  for (int rec = 0; rec < 30; ++rec) {
    const int n = 1 + rec * 7 % 5;
    text += "order " + std::to_string(1000 + rec * 37) + " items: " + std::to_string(n) + "\n";
    for (int i = 0; i < n; ++i)
      text += "  item " + std::to_string(i + 1) + " = " + std::to_string(100 + rec * i) + "\n";
    text += "--\n";
  }
  m2::dtx::TD td = m2::dtx::make_state(reinterpret_cast<const uint8_t*>(text.data()), text.size(), false, 5);
  ASSERT_EQ(m2::dtx::make_classes(td, m2::dtx::fit_groups(td, true)), 0);
  ASSERT_EQ(m2::dtx::find_records(td), 0);
  EXPECT_EQ(td.misc_bytes, 0u);
  const int header = td.line_cls[0], item = td.line_cls[1], sep = td.line_cls[td.n_lines - 1];
  EXPECT_EQ(td.sand->frame.sep_class, sep);
  EXPECT_EQ(td.n_records, 30u);
  const std::map<int, std::pair<int, int>> pointers = {{item, {header, 1}}};
  EXPECT_EQ(td.count_ptr, pointers);
  ASSERT_EQ(td.skeletons.size(), 1u);
  EXPECT_EQ(spell_skeleton(td.skeletons[0]), std::to_string(header) + "/1/1 " + std::to_string(item) + "/0/0 " +
                                                 std::to_string(sep) + "/1/1");
}

// A text whose lines form no group has no template class: every line is misc and the search
// gives the text up.
TEST(RecordSkeletons, TextWithoutGroups) {
  std::string text;
  for (int i = 0; i < 40; ++i) {
    for (int k = 0; k <= i; ++k) text += "x.";  // a shape of its own: i + 1 words and stops
    text += "\n";
  }
  text += "tail";
  m2::dtx::TD td = m2::dtx::make_state(reinterpret_cast<const uint8_t*>(text.data()), text.size(), false, 2);
  ASSERT_EQ(m2::dtx::make_classes(td, m2::dtx::fit_groups(td, true)), 0);
  EXPECT_TRUE(td.templates.empty());
  EXPECT_EQ(m2::dtx::find_records(td), 1);
  EXPECT_EQ(td.misc_bytes + 4, text.size());
  EXPECT_EQ(td.sand->frame.sep_class, -1);
  EXPECT_EQ(td.n_records, 1u);
  EXPECT_TRUE(td.count_ptr.empty());
  EXPECT_TRUE(td.skeletons.empty());
}

// Texts of random lines from a small alphabet of digits, letters, spaces, delimiters, markup and
// control bytes (markup lines in the markup view), with some lines repeated or varied from
// earlier ones: the phases run through without error, and every line of a template class parses
// with it.
TEST(RecordSkeletons, RandomTexts) {
  const std::string alphabet = "ab1290 ,;|\t.-+<>/{}[]\":=_\x03\r";
  uint32_t x = 12345;
  auto next = [&](uint32_t n) {
    x = x * 1664525u + 1013904223u;
    return (x >> 8) % n;
  };
  for (int round = 0; round < 120; ++round) {
    const bool markup = round % 2 == 1;
    const bool sample = round % 3 != 0;
    std::vector<std::string> lines;
    const uint32_t n_lines = 20 + next(300);
    for (uint32_t i = 0; i < n_lines; ++i) {
      std::string line;
      if (!lines.empty() && next(3) == 0) {
        line = lines[next(static_cast<uint32_t>(lines.size()))];
        for (char& c : line)
          if (next(4) == 0 && c >= '0' && c <= '9') c = static_cast<char>('0' + next(10));
      } else {
        if (markup && next(2)) line = next(2) ? "<a>" : "{\"k\": ";
        for (uint32_t k = next(24); k > 0; --k) line += alphabet[next(static_cast<uint32_t>(alphabet.size()))];
      }
      lines.push_back(line);
    }
    std::string text;
    for (const std::string& l : lines) text += l + "\n";
    if (next(2)) text += "tail";
    SCOPED_TRACE("round " + std::to_string(round));
    m2::dtx::TD td =
        m2::dtx::make_state(reinterpret_cast<const uint8_t*>(text.data()), text.size(), markup, 2 + next(4));
    ASSERT_NO_THROW({
      const int classes = m2::dtx::make_classes(td, m2::dtx::fit_groups(td, sample));
      ASSERT_TRUE(classes == 0 || classes == 2);
      const int records = m2::dtx::find_records(td);
      ASSERT_TRUE(records == 0 || records == 1);
    });
    for (size_t k = 0; k < td.templates.size(); ++k) {
      m2::dtx::TplInfo& t = td.templates[k];
      for (uint32_t i : td.classes[k].rows) {
        const std::string_view line = td.lines.line(i);
        ASSERT_TRUE(tv::parse_row(t.cls, reinterpret_cast<const uint8_t*>(line.data()), line.size(), t.cells,
                                  t.row_strs, t.row_strs2));
      }
    }
  }
}

}  // namespace
