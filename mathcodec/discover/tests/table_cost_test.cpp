#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mathcodec/discover/table_cost.h"
#include "mathcodec/regions/tests/table_programs.h"

namespace {

using mctest::int_slot;

const unsigned char* bytes(const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); }

TEST(TableCost, Prefix) {
  m2::dtx::TableLayout l;
  const std::string s = "1,2\n\"x,3\n4,5\n6,7";
  struct Case {
    uint64_t rows, length;
  };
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
  const Case cases[] = {{99, 100, true}, {100, 100, false}, {991, 1000, false}, {990, 1000, true},
                        {0, 100, true},  {500, 0, true}};
  for (const Case& c : cases) EXPECT_EQ(m2::dtx::table_beats_text(c.table, c.text), c.kept) << c.table << " " << c.text;
}

}  // namespace
