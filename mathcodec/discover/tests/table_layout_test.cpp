/*
 * Checks how the shape of a delimited text is found, from single rows up to a sample of the body.
 * table_count counts the fields of one row, table_blocks spreads start offsets over line starts,
 * table_layout decides on delimiter, line end and column count, and sample_rows gathers whole rows
 * under a quota. The inputs are strings built in place, mostly with the table helper, so the
 * expected offsets and counts can be worked out by hand.
 */
#include <string>

#include <gtest/gtest.h>

#include "mathcodec/discover/table_layout.h"

namespace {

using mc::mcvec;
using m2::dtx::RowSample;
using m2::dtx::TableLayout;

const unsigned char* bytes(const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); }

// `rows` lines of `cols` cells joined by `delim`, each ending in `end`, after a header line.
std::string table(int rows, int cols, char delim, const std::string& end = "\n") {
  std::string s = "header" + end;
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < cols; ++c) {
      if (c) s += delim;
      // The product and remainder bind before the sum, so the cell is r * 7 + (c * 13 % 97): row
      // 1, column 2 holds 7 + 26 = 33.
      s += std::to_string(r * 7 + c * 13 % 97);
    }
    s += end;
  }
  return s;
}

TEST(TableCount, Rows) {
  struct Case {
    const char* name;
    std::string row;
    int32_t quote;
    bool crlf;
    uint64_t fields;
    uint64_t next;  // checked when fields > 0
  };
  // The scan starts at offset 0 and next is the offset just past the row's line end. "a,b,c\nx"
  // has five bytes of cells and a newline, so next is 6, where x stands. Where the data ends
  // without a line end, next is the data size, as in "a,b" with 3.
  const Case cases[] = {
      {"plain", "a,b,c\nx", '"', false, 3, 6},
      {"quoted delimiter, doubled quote, newline", "\"a,\"\"b\nc\",d\nx", '"', false, 2, 12},
      {"unterminated quote", "\"abc,d\n", '"', false, 0, 0},
      {"bytes after closing quote", "\"a\"x,b\n", '"', false, 0, 0},
      {"quote inside unquoted cell", "a\"b,c\n", '"', false, 2, 6},
      {"no quoting", "\"a,b\"\n", 0, false, 2, 6},
      {"crlf row", "a,b\r\nx", '"', true, 2, 5},
      {"crlf quoted last cell", "a,\"b\"\r\nx", '"', true, 2, 7},
      {"bare lf in crlf mode", "a,b\nx", '"', true, 0, 0},
      {"empty last cell then bare lf in crlf mode", "a,\nx", '"', true, 0, 0},
      {"cr kept in last cell in lf mode", "a,b\r\nx", '"', false, 2, 5},
      {"data ends inside a cell", "a,b", '"', false, 2, 3},
      {"data ends after closing quote", "a,\"b\"", '"', false, 2, 5},
      {"trailing delimiter at end", "a,", '"', false, 2, 2},
  };
  for (const Case& c : cases) {
    // The start value shows that a row counted as 0 fields leaves next untouched.
    uint64_t next = 12345;
    EXPECT_EQ(m2::dtx::table_count(bytes(c.row), c.row.size(), 0, ',', c.quote, c.crlf, next), c.fields) << c.name;
    EXPECT_EQ(next, c.fields ? c.next : 12345u) << c.name;
  }
}

TEST(TableBlocks, SpreadLineStarts) {
  const std::string s = table(100, 3, ',');
  mcvec<uint64_t> starts;
  // Offset 7 skips "header\n", so the first start is the first byte of row 0.
  m2::dtx::table_blocks(bytes(s), s.size(), 7, 8, starts);
  ASSERT_EQ(starts.size(), 8u);
  EXPECT_EQ(starts[0], 7u);
  for (size_t i = 1; i < starts.size(); ++i) {
    EXPECT_GT(starts[i], starts[i - 1]);
    EXPECT_EQ(s[starts[i] - 1], '\n');
  }
  // A text of one line has no other start.
  const std::string line(5000, 'x');
  // starts still holds eight entries from the call above, so a size of 1 also shows that the list
  // is replaced and not extended.
  m2::dtx::table_blocks(bytes(line), line.size(), 0, 8, starts);
  EXPECT_EQ(starts.size(), 1u);
}

TEST(TableLayout, Detection) {
  struct Case {
    const char* name;
    std::string text;
    bool table;
    int32_t delim;
    bool crlf;
    uint64_t cols;
  };
  std::string semicolons = "h\n";
  std::string tied = "h\n";
  for (int r = 0; r < 400; ++r) {
    // Odd rows hold "1,5" and even rows "15", so a comma splits half the rows into two fields and
    // leaves the others at one, while a semicolon gives three fields in every row.
    semicolons += std::to_string(r) + ";x;" + (r % 2 ? "1,5" : "15") + "\n";
    // Each row has one comma and one semicolon, so both give two fields with full agreement and
    // only the tie rule decides.
    tied += std::to_string(r) + ",a;" + std::to_string(r) + "\n";
  }
  std::string half_cr = "h\n";
  // Half the rows end in a bare line feed, which CRLF mode rejects, so LF mode is expected and the
  // carriage return stays in the last cell of the others.
  for (int r = 0; r < 600; ++r) half_cr += std::to_string(r) + ",abc" + (r % 2 ? "\r\n" : "\n");
  const Case cases[] = {
      {"comma table", table(400, 5, ','), true, ',', false, 5},
      {"tab table", table(400, 4, '\t'), true, '\t', false, 4},
      {"bar table", table(400, 3, '|'), true, '|', false, 3},
      {"crlf rows", table(400, 3, ',', "\r\n"), true, ',', true, 3},
      {"half the lines with cr", half_cr, true, ',', false, 2},
      {"semicolons beat commas inside cells", semicolons, true, ';', false, 3},
      {"equal agreement and count keep the comma", tied, true, ',', false, 2},
      {"one field per row", table(400, 1, ','), false, 0, false, 0},
      {"body below 2048 bytes", "h\n" + std::string(2046, 'a'), false, 0, false, 0},
      {"no newline in the first MiB", std::string(0x100001, 'a') + "\n" + table(10, 3, ','), false, 0, false, 0},
  };
  for (const Case& c : cases) {
    TableLayout l;
    ASSERT_EQ(m2::dtx::table_layout(bytes(c.text), c.text.size(), l), c.table) << c.name;
    // The layout's fields are compared only for texts accepted as tables.
    if (!c.table) continue;
    EXPECT_EQ(l.delim, c.delim) << c.name;
    EXPECT_EQ(l.crlf, c.crlf) << c.name;
    EXPECT_EQ(l.cols, c.cols) << c.name;
    // header is the offset at which the body starts, one past the first line feed.
    EXPECT_EQ(l.header, c.text.find('\n') + 1) << c.name;
    EXPECT_GE(l.agreement, 0.9) << c.name;
  }
}

TEST(TableLayout, LowAgreementDeclines) {
  std::string s = "h\n";
  // Of 400 rows, 80 have four fields and 320 have two. The share of 0.8 lies under the 0.9 that
  // the accepted tables above reach.
  for (int r = 0; r < 400; ++r) s += r % 5 == 0 ? "a,b,c,d\n" : "a,b\n";  // 80 % agree
  TableLayout l;
  EXPECT_FALSE(m2::dtx::table_layout(bytes(s), s.size(), l));
}

TEST(TableSample, Size) {
  // The sizes follow 65536 / columns rounded down, with 1024 as the floor: 65536 / 17 gives 3855,
  // 65536 / 64 gives 1024, and 100000 columns still get 1024.
  EXPECT_EQ(m2::dtx::table_sample_size(16), 4096u);
  EXPECT_EQ(m2::dtx::table_sample_size(17), 3855u);
  EXPECT_EQ(m2::dtx::table_sample_size(64), 1024u);
  EXPECT_EQ(m2::dtx::table_sample_size(100000), 1024u);
}

TEST(TableSample, Rows) {
  TableLayout l;
  l.cols = 3;
  // A short body is sampled whole; a missing final newline is added to the sample only.
  std::string body = table(300, 3, ',').substr(7);
  // Dropping the last line feed leaves a final row that ends with the data.
  body.pop_back();
  RowSample s;
  m2::dtx::sample_rows(bytes(body), body.size(), l, 4096, s);
  EXPECT_TRUE(s.whole);
  ASSERT_EQ(s.ranges.size(), 1u);
  // The range covers the body's own bytes, so it stops before the line feed that was added to the
  // sample.
  EXPECT_EQ(s.ranges[0].second, body.size());
  EXPECT_EQ(std::string(s.bytes.begin(), s.bytes.end()), body + "\n");

  // A long body gives whole rows from nine blocks: half the quota from the first.
  const std::string big = table(20000, 3, ',').substr(7);
  // The same RowSample is filled again, so whole and ranges have to be set anew by each call.
  m2::dtx::sample_rows(bytes(big), big.size(), l, 1024, s);
  EXPECT_FALSE(s.whole);
  ASSERT_EQ(s.ranges.size(), 9u);
  uint64_t rows = 0;
  for (const auto& [from, to] : s.ranges) {
    EXPECT_TRUE(from == 0 || big[from - 1] == '\n');
    EXPECT_EQ(big[to - 1], '\n');
    for (uint64_t i = from; i < to; ++i) rows += big[i] == '\n';
  }
  // The quota of 1024 splits into 512 rows from the first block and 64 from each of the other
  // eight.
  EXPECT_EQ(rows, 512u + 8 * 64u);
  EXPECT_EQ(s.bytes.back(), '\n');

  // Malformed rows are skipped, not sampled.
  std::string bad;
  // Odd rows have three fields. An even row opens a quote that closes only at the quote starting
  // the next even row, where x follows it. The 200 lines stay far below the quota of 4096, and
  // skipping rows does not clear whole.
  for (int r = 0; r < 200; ++r) bad += r % 2 ? "1,2,3\n" : "\"x,1\n";
  m2::dtx::sample_rows(bytes(bad), bad.size(), l, 4096, s);
  EXPECT_TRUE(s.whole);
}

}  // namespace
