/*
 * Checks how classed lines are cut into records and how each record is then shortened to runs of
 * equal classes. make_records goes first, setting each line's record and the record count from the
 * line classes; make_runs then builds one list of runs per record. One test sets the classes by
 * hand, the other takes them from the shapes of a generated text and walks the runs back over its
 * lines.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mathcodec/discover/text_records.h"

using namespace mc;

namespace {

m2::dtx::TD with_classes(const std::vector<int>& classes) {
  m2::dtx::TD td;
  td.n_lines = classes.size();
  td.line_cls = classes;
  return td;
}

// Runs as "class x count" lists, one string per record.
std::vector<std::string> runs_of(const m2::dtx::TD& td) {
  std::vector<std::string> out;
  for (const mcvec<m2::dtx::Run>& record : td.runs) {
    std::string s;
    for (const m2::dtx::Run& r : record) s += std::to_string(r.cls) + "x" + std::to_string(r.count) + " ";
    out.push_back(s);
  }
  return out;
}

TEST(TextRecords, ClosingLineEndsItsRecord) {
  struct Row {
    std::string name;
    std::vector<int> classes;
    int closing;
    std::vector<int> records;
    std::vector<std::string> runs;
  };
  const std::vector<Row> rows = {
      {"closing lines first and in the middle", {5, 1, 5, 1, 1}, 5, {0, 1, 1, 2, 2}, {"5x1 ", "1x1 5x1 ", "1x2 "}},
      {"closing line last", {1, 1, 5}, 5, {0, 0, 0}, {"1x2 5x1 "}},
      {"no closing class", {1, 1, 2, 2, 2, 1}, -1, {0, 0, 0, 0, 0, 0}, {"1x2 2x3 1x1 "}},
      {"closing class that no line has", {1, 2, 2}, 9, {0, 0, 0}, {"1x1 2x2 "}},
      {"equal classes across a record end", {3, 3, 0, 3, 3, 0}, 0, {0, 0, 0, 1, 1, 1}, {"3x2 0x1 ", "3x2 0x1 "}},
      {"closing lines in a row", {0, 0, 0}, 0, {0, 1, 2}, {"0x1 ", "0x1 ", "0x1 "}},
      {"a negative class", {-1, -1, 4}, 4, {0, 0, 0}, {"-1x2 4x1 "}},
      {"no lines", {}, 2, {}, {}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    m2::dtx::TD td = with_classes(r.classes);
    td.runs.resize(5);  // lists left from an earlier candidate are replaced
    // A leftover run would show up as "7x7 ", and five lists are more than the three records a row
    // has at most, so the lists must shrink as well as be refilled.
    td.runs[0].push_back({7, 7});
    m2::dtx::make_records(td, r.closing);
    EXPECT_EQ(std::vector<int>(td.line_rec), r.records);
    EXPECT_EQ(td.n_records, r.runs.size());
    m2::dtx::make_runs(td);
    EXPECT_EQ(runs_of(td), r.runs);
  }
}

// A text of records separated by "--" lines, with each line's shape as its class: every record
// ends with the separator but the last, its runs spell its lines' classes, and neighbouring runs
// differ.
TEST(TextRecords, RecordsOfAText) {
  std::string text;
  uint32_t x = 9;
  for (int rec = 0; rec < 200; ++rec) {
    x = x * 1103515245 + 12345;
    for (uint32_t i = 0; i < 1 + (x >> 16) % 4; ++i) text += "name: n" + std::to_string(i) + "\n";
    if ((x >> 20) % 3 == 0) text += "value 1.5\nvalue 2\n";
    if (rec < 199) text += "--\n";
  }
  m2::dtx::TD td = m2::dtx::make_state(reinterpret_cast<const uint8_t*>(text.data()), text.size(), false, 2);
  td.line_cls = td.keys.shape_id;
  int sep_cls = -1;
  for (uint64_t i = 0; i < td.n_lines; ++i)
    if (td.lines.line(i) == "--") sep_cls = td.line_cls[i];
  // -1 also stands for no closing class, so a separator that was not found must stop the test
  // here.
  ASSERT_GE(sep_cls, 0);
  // The second pass reuses the same state: its single record must replace the 200 of the first,
  // which are 199 closed by a separator and a last one left open.
  for (int closing : {sep_cls, -1}) {
    m2::dtx::make_records(td, closing);
    m2::dtx::make_runs(td);
    EXPECT_EQ(td.n_records, closing < 0 ? 1u : 200u);
    ASSERT_EQ(td.runs.size(), td.n_records);
    // Runs on across all records, so ending at n_lines shows that the runs drop no line and count
    // none twice.
    uint64_t line = 0;
    for (uint64_t rec = 0; rec < td.n_records; ++rec) {
      const mcvec<m2::dtx::Run>& runs = td.runs[rec];
      ASSERT_FALSE(runs.empty());
      for (size_t j = 0; j < runs.size(); ++j) {
        if (j > 0) {
          EXPECT_NE(runs[j - 1].cls, runs[j].cls);
        }
        for (int64_t k = 0; k < runs[j].count; ++k, ++line) {
          ASSERT_LT(line, td.n_lines);
          EXPECT_EQ(td.line_cls[line], runs[j].cls);
          EXPECT_EQ(td.line_rec[line], static_cast<int>(rec));
          if (closing >= 0) {
            const bool last_of_record = k + 1 == runs[j].count && j + 1 == runs.size();
            // Comparing the two conditions tests both directions: a separator stands nowhere but
            // at a record's end, and each record except the last ends with one.
            EXPECT_EQ(td.line_cls[line] == sep_cls, last_of_record && rec + 1 < td.n_records);
          }
        }
      }
    }
    EXPECT_EQ(line, td.n_lines);
  }
}

}  // namespace
