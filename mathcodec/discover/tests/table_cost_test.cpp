/*
 * Checks the costs that decide whether rows are coded as a table or as text. Rows are cut to a
 * prefix of whole lines, which is costed once under a table frame and once as text together with
 * its header; a verdict then compares two such sizes. A cost of 0 means there is no estimate, so
 * the cost tests first ask for values above it. The last test follows raw CSV through layout,
 * sample and prefix to both costs.
 */
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mathcodec/discover/table_cost.h"
#include "tests/support/mathcodec/table_programs.h"

namespace {

using mctest::int_slot;

const unsigned char* bytes(const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); }

TEST(TableCost, Prefix) {
  m2::dtx::TableLayout l;
  const std::string s = "1,2\n\"x,3\n4,5\n6,7";
  struct Case {
    uint64_t rows, length;
  };
  // The lines take 4, 5, 4 and 3 bytes, so two rows end at 4 + 5 = 9. Under a default layout the
  // unclosed quote does not join lines, and asking for 9 rows stops at the end of the text, 16.
  const Case cases[] = {{0, 0}, {1, 4}, {2, 9}, {3, 13}, {4, 16}, {9, 16}};
  for (const Case& c : cases) EXPECT_EQ(m2::dtx::table_prefix(bytes(s), s.size(), l, c.rows), c.length) << c.rows;
}

TEST(TableCost, TableAgainstText) {
  const std::string head = "id,value\n";
  std::string rows;
  for (int i = 0; i < 1500; ++i) rows += std::to_string(i) + "," + std::to_string(i * 31 % 977) + "\n";
  m2::TF tf = mctest::table_tf(',', '"', 2, {{int_slot()}, {int_slot()}});
  const uint64_t table = m2::dtx::table_prefix_cost(tf, bytes(rows), rows.size());
  const uint64_t text = m2::dtx::text_prefix_cost(bytes(head), head.size(), bytes(rows), rows.size());
  EXPECT_GT(table, 0u);
  EXPECT_GT(text, 0u);
  EXPECT_LT(table, rows.size() / 2);
  EXPECT_FALSE(tv::g_fixup);
  // Rows that do not parse (the prefix is costed as ending in a line feed) cost nothing: no
  // comparison.
  EXPECT_EQ(m2::dtx::table_prefix_cost(tf, bytes(rows), rows.size() - 1), 0u);
  // Too few lines for text discovery.
  EXPECT_EQ(m2::dtx::text_prefix_cost(bytes(head), head.size(), bytes(rows), 12), 0u);
}

TEST(TableCost, Verdict) {
  struct Case {
    uint64_t table, text;
    bool kept;
  };
  // The table must be at least 1 % smaller: 990 against 1000 just passes, 991 does not. A zero on
  // either side leaves nothing to compare and keeps the table, even at 500 against 0.
  const Case cases[] = {{99, 100, true}, {100, 100, false}, {991, 1000, false}, {990, 1000, true},
                        {0, 100, true},  {500, 0, true}};
  for (const Case& c : cases) EXPECT_EQ(m2::dtx::table_beats_text(c.table, c.text), c.kept) << c.table << " " << c.text;
}

}  // namespace

namespace {

// CSV made here, as a spreadsheet writes it: a header, CR LF rows, quoted names with commas and
// doubled quotes, some empty cells. Its layout, sample and prefix feed both costs.
TEST(TableCost, FromCsvText) {
  std::string csv = "id,name,price,qty\r\n";
  for (int i = 0; i < 2000; ++i) {
    csv += std::to_string(1000 + i) + ",";
    csv += i % 7 ? "item " + std::to_string(i % 40) : "\"box, \"\"large\"\" " + std::to_string(i % 5) + "\"";
    csv += "," + std::to_string(i % 50) + "." + std::to_string(10 + i % 90) + ",";
    csv += (i % 11 ? std::to_string(i % 13) : "") + "\r\n";
  }
  m2::dtx::TableLayout l;
  ASSERT_TRUE(m2::dtx::table_layout(bytes(csv), csv.size(), l));
  EXPECT_EQ(l.delim, ',');
  EXPECT_EQ(l.quote, '"');
  EXPECT_TRUE(l.crlf);
  EXPECT_EQ(l.cols, 4u);
  const unsigned char* body = bytes(csv) + l.header;
  const uint64_t n = csv.size() - l.header;
  m2::dtx::RowSample s;
  m2::dtx::sample_rows(body, n, l, m2::dtx::table_sample_size(l.cols), s);
  EXPECT_TRUE(s.whole);
  const uint64_t prefix = m2::dtx::table_prefix(s.bytes.data(), s.bytes.size(), l, 1536);
  // Quoted names hold commas but no line feeds here, so counting line feeds counts rows.
  EXPECT_EQ(std::count(s.bytes.begin(), s.bytes.begin() + static_cast<long>(prefix), '\n'), 1536);
  m2::TF tf = mctest::table_tf(',', '"', 1, std::vector<std::vector<tv::Part>>(4, {mctest::token_slot()}));
  EXPECT_GT(m2::dtx::table_prefix_cost(tf, s.bytes.data(), prefix), 0u);
  EXPECT_GT(m2::dtx::text_prefix_cost(bytes(csv), l.header, s.bytes.data(), prefix), 0u);
}

}  // namespace
