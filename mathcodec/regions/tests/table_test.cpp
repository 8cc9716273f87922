/*
 * Checks the coding of delimiter-separated text as a table region, from the program's bytes to
 * whole blocks. A program holds the layout, the row count and a frame of classes; table_parse uses
 * it to split text into row kinds, cell states, raw texts and column values. The forward call
 * turns text into streams and the inverse call turns streams back into text, both led by the same
 * TF. Classes 0 to 2 of the frame hold row data, cell states and raw text, so column k is class k
 * + 3 throughout. The last tests alter streams, programs and blocks and look for the errors that
 * result.
 */
#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mathcodec/columns/decimal_cells.h"
#include "mathcodec/columns/slot_values.h"
#include "tests/support/mathcodec/float_print_cells.h"
#include "tests/support/mathcodec/test_util.h"
#include "tests/support/mathcodec/table_programs.h"

namespace {

using namespace mctest;
using Bytes = std::vector<unsigned char>;
using Cols = std::vector<std::vector<tv::Part>>;

// Two columns of one part each. In the frame they become classes 3 and 4, which makes five classes
// in all; the edits in the Checks test index them by those numbers.
const Cols kTokenAndInt = {{token_slot()}, {int_slot()}};

// Reads a program that has no version byte in front and gives the error text, or "" when the
// reader accepts it. The len argument stands for the region's byte length, which limits the row
// count a program may state.
std::string read_message(const mcvec<unsigned char>& prog, uint64_t len) {
  return message_of([&] {
    m2::TF tf;
    Rd rd{prog.data(), prog.data() + prog.size()};
    m2::read_table_prog(rd, tf, len);
  });
}

TEST(TableProgram, WrittenBytes) {
  m2::TF tf = table_tf(',', '"', 1, Cols(12, {int_slot()}));
  // 1000 is chosen to need two bytes in the header: its low seven bits are 0x68, written as 0xE8
  // with the continuation bit, and the remaining 7 follows as 0x07.
  tf.rows = 1000;
  const mcvec<unsigned char> body = m2::dtx::wr_text_body(tf.frame);
  const mcvec<unsigned char> prog = table_prog_bytes(tf);
  ASSERT_EQ(prog.size(), 6 + body.size());
  // In order: delimiter, quote, flags, the row count in two bytes, then 12 columns. The frame's
  // text body follows at offset 6, so a longer row or column count would move it.
  EXPECT_EQ(Bytes(prog.begin(), prog.begin() + 6), Bytes({0x2C, 0x22, 0x01, 0xE8, 0x07, 0x0C}));
  EXPECT_TRUE(std::equal(body.begin(), body.end(), prog.begin() + 6));
  // Read back, it writes the same bytes again; a version-0 body is the byte 0 and the program.
  mcvec<unsigned char> region_body = {0};
  region_body.insert(region_body.end(), prog.begin(), prog.end());
  Rd rd{region_body.data(), region_body.data() + region_body.size()};
  const auto back = std::static_pointer_cast<m2::TF>(m2::K_TABLE.read(rd, 5000));
  EXPECT_TRUE(back->has_prog);
  EXPECT_EQ(back->version, 0);
  EXPECT_EQ(back->rows, 1000u);
  EXPECT_EQ(table_prog_bytes(*back), prog);
  // The reader must stop exactly at the end of the body, neither leaving bytes behind nor asking
  // for more.
  EXPECT_EQ(rd.cur, rd.end);
}

TEST(TableProgram, Bodies) {
  // A version-1 body is the single byte 1 and carries no program, so reading it leaves has_prog
  // false, the layout at comma and double quote, and no rows or columns. An empty body lacks even
  // the version byte, and version 2 is unknown.
  const mcvec<unsigned char> one = {1}, none, two = {2};
  Rd rd{one.data(), one.data() + 1};
  const auto v1 = std::static_pointer_cast<m2::TF>(m2::K_TABLE.read(rd, 10));
  EXPECT_FALSE(v1->has_prog);
  EXPECT_EQ(v1->delim, unsigned(','));
  EXPECT_EQ(v1->quote, unsigned('"'));
  EXPECT_EQ(v1->rows + v1->cols, 0u);
  rd = {none.data(), none.data()};
  EXPECT_EQ(message_of([&] { m2::K_TABLE.read(rd, 10); }), "truncated");
  rd = {two.data(), two.data() + 1};
  EXPECT_EQ(message_of([&] { m2::K_TABLE.read(rd, 10); }), "table: unknown version");
  mcvec<unsigned char> out;
  EXPECT_EQ(message_of([&] { m2::K_TABLE.write(*v1, out); }),
            "table programs are written by discovery (the body bytes are kept in the region)");
  // Kind number 12 must resolve to this very object, not to an equal copy, hence the comparison of
  // addresses.
  EXPECT_EQ(&m2::kind_of(12), &m2::K_TABLE);
  EXPECT_STREQ(m2::K_TABLE.name, "table");
  // Without discovery's streams, a program read from a version-1 body cannot be coded.
  mcvec<mcvec<long long>> streams;
  EXPECT_EQ(message_of([&] { m2::K_TABLE.forward(*v1, one.data(), 1, streams); }),
            "table: forward needs the program");
}

struct ProgramCase {
  const char* name;
  // Changes a valid program in one respect before it is written to bytes; null leaves it as it is.
  std::function<void(m2::TF&)> edit;
  // The region length given to the reader. With 100, a count of 101 rows is accepted and 102 is
  // refused.
  uint64_t len;
  const char* message;  // "" when the program is accepted
};

TEST(TableProgram, Checks) {
  // Both helpers return an edit that runs after the helper has returned, so the returned lambdas
  // capture their argument by value; a reference would dangle.
  auto order = [](std::vector<int32_t> o) { return [o](m2::TF& t) { t.frame.order.assign(o.begin(), o.end()); }; };
  // Reaches the first slot of class 3, the first column. That column starts as a token slot, so
  // the cases using this helper set the kind as well as the places.
  auto col_slot = [](std::function<void(tv::Slot&)> f) {
    return [f](m2::TF& t) { f(t.frame.classes[3].parts[0].slot); };
  };
  // The messages also fix which check speaks first. Flag bits 1 and 2 are known, so 3 passes and 4
  // does not. A quote of 0 turns quoting off, while a delimiter of 0 is an ordinary byte. The
  // class order must begin with class 0 and name each of the five classes exactly once; a repeat,
  // a gap and an index of 5 each give the same error.
  const std::vector<ProgramCase> rows = {
      {"the plain program", nullptr, 100, ""},
      {"flags 3", [](m2::TF& t) { t.flags = 3; }, 100, ""},
      {"flags 4", [](m2::TF& t) { t.flags = 4; }, 100, "table: bad flags"},
      {"no quoting", [](m2::TF& t) { t.quote = 0; }, 100, ""},
      {"delimiter 0", [](m2::TF& t) { t.delim = 0; }, 100, ""},
      {"tab, crlf", [](m2::TF& t) { t.delim = '\t', t.flags = 1; }, 100, ""},
      {"quote is the delimiter", [](m2::TF& t) { t.quote = ','; }, 100, "table: bad layout"},
      {"delimiter LF", [](m2::TF& t) { t.delim = '\n'; }, 100, "table: bad layout"},
      {"quote CR", [](m2::TF& t) { t.quote = '\r'; }, 100, "table: bad layout"},
      {"no columns", [](m2::TF& t) { t.cols = 0; }, 100, "table: bad layout"},
      {"100001 columns", [](m2::TF& t) { t.cols = 100001; }, 100, "table: bad layout"},
      {"rows = length + 1", [](m2::TF& t) { t.rows = 101; }, 100, ""},
      {"rows above length + 1", [](m2::TF& t) { t.rows = 102; }, 100, "table: more rows than bytes"},
      {"rows of a huge count", [](m2::TF& t) { t.rows = ~0ull >> 2; }, 100, "table: more rows than bytes"},
      {"a class missing", [](m2::TF& t) { t.frame.classes.pop_back(), t.frame.order.pop_back(); }, 100,
       "table: class count"},
      {"class 1 short", [](m2::TF& t) { t.frame.classes[1] = coded({int_slot()}); }, 100, "table: class shapes"},
      {"class 0 with a literal", [](m2::TF& t) { t.frame.classes[0] = coded({int_slot(), lit("x"), int_slot()}); },
       100, "table: row classes hold numbers only"},
      {"numeric raw class", [](m2::TF& t) { t.frame.classes[2] = coded({int_slot()}); }, 100,
       "table: the raw class is one token"},
      {"order from class 1", order({1, 0, 2, 3, 4}), 100, "table: class order"},
      {"order repeats", order({0, 1, 2, 3, 3}), 100, "table: class order"},
      {"order omits", order({0, 1, 2, 3}), 100, "table: class order"},
      {"order names a class past the end", order({0, 1, 2, 3, 5}), 100, "table: class order"},
      {"a raw class", [](m2::TF& t) { t.frame.classes[4] = raw_class(); }, 100, "table: a class without slots"},
      {"a heading class", [](m2::TF& t) { t.frame.classes[4].ref = 0; }, 100, "table: a class without slots"},
      {"a run count", [](m2::TF& t) { t.frame.classes[4].runs = true; }, 100, "table: a class without slots"},
      {"a slot step past the slots", [](m2::TF& t) { t.frame.classes[3].order.push_back({1, 1}); }, 100,
       "table: op out of range"},
      {"a latent step without latents", [](m2::TF& t) { t.frame.classes[3].order.push_back({0, 0}); }, 100,
       "table: op out of range"},
      {"min_dec 19 on an integer", col_slot([](tv::Slot& s) { s.kind = 0, s.min_dec = 19; }), 100,
       "table: format out of range"},
      {"decimal min_dec above its places", col_slot([](tv::Slot& s) { s.kind = 5, s.dec = 2, s.min_dec = 3; }), 100,
       "bad slot format"},
      {"decimal min_dec at its places", col_slot([](tv::Slot& s) { s.kind = 5, s.dec = 2, s.min_dec = 2; }), 100, ""},
  };
  for (const ProgramCase& c : rows) {
    SCOPED_TRACE(c.name);
    // Built afresh for each case, so one edit cannot leak into the next.
    m2::TF tf = table_tf(',', '"', 0, kTokenAndInt);
    tf.rows = 3;
    // Calling an empty std::function would throw, so the null edit of the plain program is skipped
    // here.
    if (c.edit) c.edit(tf);
    EXPECT_EQ(read_message(table_prog_bytes(tf), c.len), c.message);
  }
  // Every cut of a program fails cleanly.
  const mcvec<unsigned char> prog = table_prog_bytes(table_tf(',', '"', 0, kTokenAndInt));
  // The loop stops before the full length, since the whole program is valid. Cut 0 is the empty
  // input.
  for (size_t cut = 0; cut < prog.size(); ++cut)
    EXPECT_NE(read_message(mcvec<unsigned char>(prog.begin(), prog.begin() + static_cast<long>(cut)), 100), "")
        << cut;
}

// The decimal's limit holds for every kind that reads slots: a text program refuses it too.
TEST(TableProgram, TextProgramsRefuseDecimalsShowingMorePlaces) {
  // One decimal place with the slot's own min_dec is the accepted baseline. Raising min_dec to 2
  // in the copy is then the sole difference, so the refusal can come from nothing else.
  const tv::Frame f = frame({coded({decimal_slot(1)})});
  mcvec<unsigned char> body = m2::dtx::wr_text_body(f);
  Rd rd{body.data(), body.data() + body.size()};
  EXPECT_NO_THROW(tv::parse_body(rd, 10));
  tv::Frame bad = f;
  bad.classes[0].parts[0].slot.min_dec = 2;
  body = m2::dtx::wr_text_body(bad);
  rd = {body.data(), body.data() + body.size()};
  EXPECT_EQ(message_of([&] { tv::parse_body(rd, 10); }), "bad slot format");
}

// Four lines trace the whole parse. Lines one and two are table rows with states 1, 1; "oops" has
// one field instead of two and becomes a raw line; the last row has a quoted cell, state 2, and an
// empty one, state 0.
TEST(TableParse, WorkedExample) {
  const m2::TF tf = table_tf(',', '"', 0, kTokenAndInt);
  const Bytes data = bytes_of("x,1\ny,2\noops\n\"z\",\n");
  m2::TParsed p;
  ASSERT_TRUE(m2::table_parse(tf, data.data(), data.size(), p, 0));
  // The same p is parsed into again, so the lists checked below would come out doubled if
  // table_parse added to old results. An expected count of 0 asks for no particular number of
  // rows; 4 must match the lines, raw ones included, and 3 and 5 fail.
  EXPECT_TRUE(m2::table_parse(tf, data.data(), data.size(), p, 4));
  EXPECT_EQ(p.row_kinds, mcvec<long long>({0, 0, 1, 0}));
  // A flag of 1 says the row's states are listed. Row two has the same states as row one and gets
  // 0, and the raw line gets 0 as well, so three table rows need only two entries per column
  // below.
  EXPECT_EQ(p.layout_flags, mcvec<long long>({1, 0, 0, 1}));
  EXPECT_EQ(p.states, mcvec<mcvec<long long>>({{1, 2}, {1, 0}}));
  EXPECT_EQ(p.raw, mcvec<std::string>({"oops"}));
  EXPECT_EQ(p.classes[3].tokens[0], mcvec<std::string>({"x", "y", "z"}));
  // The empty cell in the last row adds no value, so a column can hold fewer values than there are
  // table rows.
  EXPECT_EQ(p.classes[4].values[0], mcvec<long long>({1, 2}));
  EXPECT_EQ(p.classes[4].neg_zero[0], mcvec<unsigned char>({0, 0}));
  EXPECT_FALSE(m2::table_parse(tf, data.data(), data.size(), p, 3));
  EXPECT_FALSE(m2::table_parse(tf, data.data(), data.size(), p, 5));
}

struct ParseCase {
  const char* name;
  std::string text;
  // Bit 1 means rows end in CR LF, and bit 2 means the text lacks its final line end.
  unsigned flags;
  size_t cols;
  bool ok;
  // One entry per line: 0 for a table row, 1 for a line kept raw.
  std::vector<long long> kinds;
  std::vector<std::string> raw;
};

TEST(TableParse, Lines) {
  // The line-end flags must agree with the text exactly: a missing final LF without flag 2 fails,
  // and so does a present one with it. Other misfits fall back to raw lines. Under CR LF, "a,b,c"
  // ended by a bare LF is raw, and "x\r" keeps its CR because a raw line runs up to the LF. An
  // unclosed quote gives up only its own line, so "d,e,f" after it is still a table row.
  const std::vector<ParseCase> rows = {
      {"empty region", "", 0, 3, true, {}, {}},
      {"empty region, no final LF", "", 2, 3, false, {}, {}},
      {"fields too few and too many", "a,b,c\na,b\na,b,c,d\n", 0, 3, true, {0, 1, 1}, {"a,b", "a,b,c,d"}},
      {"empty line", "\n", 0, 3, true, {1}, {""}},
      {"empty line, one column", "\n", 0, 1, true, {0}, {}},
      {"last line without LF", "a,b,c", 0, 3, false, {0}, {}},
      {"last line without LF, flagged", "a,b,c", 2, 3, true, {0}, {}},
      {"last raw line without LF, flagged", "a,b", 2, 3, true, {1}, {"a,b"}},
      {"final LF though flagged", "a,b,c\n", 2, 3, false, {0}, {}},
      {"crlf rows", "a,b,c\r\na,b,c\nx\r\n", 1, 3, true, {0, 1, 1}, {"a,b,c", "x\r"}},
      {"quotes hold delimiters and LF", "\"a,\nb\",\"\",c\n", 0, 3, true, {0}, {}},
      {"unclosed quote", "\"a,b,c\nd,e,f\n", 0, 3, true, {1, 0}, {"\"a,b,c"}},
      {"text after a closing quote", "\"a\"x,b,c\n", 0, 3, true, {1}, {"\"a\"x,b,c"}},
      {"quote inside a field is data", "a\"b,c,d\n", 0, 3, true, {0}, {}},
  };
  for (const ParseCase& c : rows) {
    SCOPED_TRACE(c.name);
    const m2::TF tf = table_tf(',', '"', c.flags, Cols(c.cols, {token_slot()}));
    m2::TParsed p;
    const Bytes data = bytes_of(c.text);
    ASSERT_EQ(m2::table_parse(tf, data.data(), data.size(), p, 0), c.ok);
    // For a refused text only the result is compared; the kinds and raw lists given in such cases
    // are not looked at.
    if (!c.ok) continue;
    EXPECT_EQ(p.row_kinds, mcvec<long long>(c.kinds.begin(), c.kinds.end()));
    EXPECT_EQ(p.raw, mcvec<std::string>(c.raw.begin(), c.raw.end()));
  }
}

// Integer cells are kept as values strictly inside plus or minus 2^56; at that bound they become
// raw cells, state 3. A quoted number that fits keeps state 2 and its plain value, so the quotes
// live in the state and not in the column.
TEST(TableParse, Cells) {
  const m2::TF tf = table_tf(',', '"', 0, {{token_slot()}, {int_slot()}, {lit("#"), int_slot()}});
  const Bytes data = bytes_of(
      "\"a\"\"b\",\"72057594037927935\",#1\n"   // doubled quote; a quoted number; a general cell
      "c,72057594037927936,#x\n"              // 2^56: a raw cell; a template mismatch: a raw cell
      ",-72057594037927936,\"#2\"\n"          // -2^56 is raw too
      "\"\",-0,#3\n");                        // an empty quoted token; -0 without marks is raw
  m2::TParsed p;
  ASSERT_TRUE(m2::table_parse(tf, data.data(), data.size(), p, 4));
  EXPECT_EQ(p.classes[3].tokens[0], mcvec<std::string>({"a\"b", "c", ""}));
  EXPECT_EQ(p.classes[4].values[0], mcvec<long long>({72057594037927935}));
  EXPECT_EQ(p.classes[5].values[0], mcvec<long long>({1, 2, 3}));
  // Raw cells of all columns share one list in reading order, row by row and then left to right,
  // which is why "#x" from the third column comes before the next row's number.
  EXPECT_EQ(p.raw, mcvec<std::string>({"72057594037927936", "#x", "-72057594037927936", "-0"}));
  // One list per column. Each row's states differ from the row before, so all four rows are
  // listed; reading down, row one is 2, 2, 1 and row two is 1, 3, 3.
  EXPECT_EQ(p.states, mcvec<mcvec<long long>>({{2, 1, 0, 2}, {2, 3, 3, 3}, {1, 3, 2, 1}}));
  EXPECT_EQ(p.layout_flags, mcvec<long long>({1, 1, 1, 1}));
}

// Column k of a trade log (1 the price, 3 the total).
std::vector<std::string> trade_column(size_t k) {
  std::vector<std::string> cells;
  const std::string log = trade_log(400, 50);
  // Starts after the heading line and steps from line feed to line feed. The log must end with
  // one: without it, find would give npos, adding 1 would wrap to 0, and the loop would start
  // over.
  for (size_t at = log.find('\n') + 1; at < log.size(); at = log.find('\n', at) + 1) {
    size_t a = at;
    // Skips k commas to reach the field, so each line needs at least k of them and no quoted
    // commas.
    for (size_t j = 0; j < k; ++j) a = log.find(',', a) + 1;
    cells.push_back(log.substr(a, log.find_first_of(",\n", a) - a));
  }
  return cells;
}

// The float-print slot table discovery gives column k of a trade log.
tv::Part trade_slot(size_t k) {
  tv::Fmt fmt;
  EXPECT_TRUE(float_print_format(trade_column(k), fmt));
  tv::Part p = slot(5);
  // Assigns just the Fmt part of the slot. Whatever Slot adds to Fmt, such as its stages, stays as
  // slot(5) made it.
  static_cast<tv::Fmt&>(p.slot) = fmt;
  return p;
}

// A float-print column parses cells at full precision, short and quoted into values, print modes
// and fine parts that print back to the cells; a cell no mode prints is a raw cell, and a
// float-print slot among other parts keeps every cell raw.
TEST(TableParse, FloatPrintColumns) {
  const tv::Part fp = trade_slot(1);
  ASSERT_EQ(fp.slot.ext, 1);
  const m2::TF tf = table_tf(',', '"', 0, {{fp}, {int_slot()}, {lit("@"), fp}});
  // Two prices printed at full precision (99.85000000000001), then two printed short.
  std::vector<std::string> prices;
  // Takes the two long prices first, so indices 0 and 1 are full-precision prints and 2 and 3 are
  // short ones. The rows below mix them as 0, 2, 1, 3, with the third one quoted.
  for (const std::string& c : trade_column(1))
    if (c.size() > 12 && prices.size() < 2) prices.push_back(c);
  for (const std::string& c : trade_column(1))
    if (c.size() < 7 && prices.size() < 4) prices.push_back(c);
  ASSERT_EQ(prices.size(), 4u);
  const Bytes data = bytes_of(prices[0] + ",1,@99.85\n" + prices[2] + ",2,@1\n\"" + prices[1] + "\",3,\nabc,4,\n" +
                              prices[3] + ",5,\n");
  m2::TParsed p;
  ASSERT_TRUE(m2::table_parse(tf, data.data(), data.size(), p, 5));
  EXPECT_EQ(p.raw, mcvec<std::string>({"@99.85", "@1", "abc"}));
  // Five rows give only four entries per column, because row two repeats the states 1, 1, 3 of row
  // one and is not listed again.
  EXPECT_EQ(p.states, mcvec<mcvec<long long>>({{1, 2, 3, 1}, {1, 1, 1, 1}, {3, 0, 0, 0}}));
  const tv::ParsedClass& pc = p.classes[3];
  ASSERT_EQ(pc.values[0].size(), 4u);
  ASSERT_EQ(pc.fp_modes[0].size(), 4u);
  EXPECT_EQ(pc.neg_zero[0], mcvec<unsigned char>({0, 0, 0, 0}));
  EXPECT_TRUE(p.classes[5].values[0].empty() && p.classes[5].fp_modes[0].empty());
  size_t fine = 0;
  const std::vector<std::string> parsed = {prices[0], prices[2], prices[1], prices[3]};
  for (size_t r = 0; r < 4; ++r) {
    const int m = static_cast<int>(pc.fp_modes[0][r]);
    ASSERT_TRUE(m >= 0 && m < fp.slot.n_fpm);
    // Fine parts are stored only for modes whose fpm_fine is not 0, so their index moves on its
    // own and not with r. Too few make at() throw, and the check after the loop catches leftovers.
    const int64_t f = fp.slot.fpm_fine[static_cast<size_t>(m)] != 0 ? pc.fp_fine[0].at(fine++) : 0;
    uint8_t out[96];
    const uint8_t* end = tv::fp_render(fp.slot, pc.values[0][r], m, f, out);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(out), static_cast<size_t>(end - out)), parsed[r]);
  }
  EXPECT_EQ(fine, pc.fp_fine[0].size());
  // A full-precision print and a short one take different print modes.
  EXPECT_NE(pc.fp_modes[0][0], pc.fp_modes[0][1]);
}

// The fast printer gives the general printer's bytes for every format and value.
TEST(TableRender, MatchesTheGeneralPrinter) {
  struct Example {
    int kind, dec, min_dec, lead0, plus;
    int64_t v;
    bool neg_zero;
    const char* text;
  };
  // The value is an integer scaled by dec. Kind 1 always shows dec places: 5 with dec 2 gives .05,
  // or 0.05 with lead0. Kind 5 drops trailing zeros down to min_dec: 1000 with dec 3 gives 1, or
  // 1.0 with min_dec 1. Kind 5 also ignores the negative zero mark, which kinds 0 and 1 print.
  const std::vector<Example> examples = {
      {0, 0, 0, 0, 0, 0, false, "0"},        {0, 0, 0, 0, 0, 0, true, "-0"},
      {0, 0, 0, 0, 0, -7, false, "-7"},      {0, 0, 0, 0, 0, INT64_MIN, false, "-9223372036854775808"},
      {1, 2, 0, 0, 0, 5, false, ".05"},      {1, 2, 0, 1, 0, 5, false, "0.05"},
      {1, 2, 0, 0, 0, -5, false, "-.05"},    {1, 2, 0, 1, 0, 0, true, "-0.00"},
      {1, 2, 0, 0, 1, 100, false, "+1.00"},  {1, 2, 0, 0, 0, 12345, false, "123.45"},
      {5, 3, 0, 0, 0, 1500, false, "1.5"},   {5, 3, 0, 0, 0, 1000, false, "1"},
      {5, 3, 1, 0, 0, 1000, false, "1.0"},   {5, 3, 0, 0, 0, 5, false, "0.005"},
      {5, 3, 0, 0, 0, -1500, false, "-1.5"}, {5, 3, 0, 0, 0, 0, true, "0"},
      {5, 0, 0, 0, 0, 42, false, "42"},
  };
  uint8_t a[128], b[128];
  for (const Example& e : examples) {
    tv::Fmt f;
    f.kind = e.kind, f.dec = e.dec, f.min_dec = e.min_dec, f.lead0 = e.lead0, f.plus = e.plus;
    uint8_t* end = m2::table_render(f, e.v, e.neg_zero, a);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(a), reinterpret_cast<char*>(end)), e.text);
  }
  uint64_t seed = 3;
  // The comma operator advances the seed and then returns its upper 53 bits. The fixed start makes
  // a failing format reproducible.
  auto next = [&] { return seed = seed * 6364136223846793005ull + 1442695040888963407ull, seed >> 11; };
  for (int i = 0; i < 20000; ++i) {
    tv::Fmt f;
    const int kinds[] = {0, 1, 5};
    f.kind = kinds[next() % 3];
    f.dec = static_cast<int>(next() % 9);
    // Stays within 0 to dec, the same limit the program reader enforces on decimal slots.
    f.min_dec = static_cast<int>(next() % (f.dec + 1));
    f.width = next() % 4 == 0 ? static_cast<int>(next() % 12) : 0;
    f.zero_pad = next() % 4 == 0, f.plus = next() % 3 == 0, f.lead0 = next() % 2 == 0, f.align = next() % 2;
    const int shift = static_cast<int>(next() % 64);
    // Shifting left by 11 puts random bits back at the top, sign included. The signed shift right
    // by 0 to 63 then spreads the values from full 64-bit size down to 0 and -1.
    const int64_t v = static_cast<int64_t>(next() << 11) >> shift;
    const bool nz = next() % 5 == 0;
    uint8_t* ea = m2::table_render(f, v, nz, a);
    uint8_t* eb = tv::render_value(f, v, nz, b);
    ASSERT_EQ(std::string(reinterpret_cast<char*>(a), reinterpret_cast<char*>(ea)), std::string(reinterpret_cast<char*>(b), reinterpret_cast<char*>(eb)))
        << f.kind << " dec " << f.dec << " v " << v;
  }
}

// CSV and TSV texts made here: quotes, delimiters and line feeds inside quotes, CR LF, no final
// line feed, empty cells, ragged rows, numeric and token columns.
struct Text {
  const char* name;
  std::string data;
  unsigned delim;
  bool crlf;
  Cols cols;
  // Expected number of lines that do not fit the columns and are kept whole.
  long raw_lines = 0;
  // Expected number of raw cells inside table rows, counted apart from the raw lines.
  size_t raw_cells = 0;
};

std::vector<Text> texts() {
  std::vector<Text> out;
  std::string csv = "name,qty,price,code\r\n";
  std::string tsv, ragged, quoted;
  uint64_t x = 17;
  auto next = [&] { return x = x * 6364136223846793005ull + 1442695040888963407ull, x >> 33; };
  const char* names[] = {"apple", "pear, green", "plum \"red\"", "", "fig\nnew", "kiwi"};
  for (int i = 0; i < 300; ++i) {
    const std::string name = names[next() % 6];
    // Quotes are added where the name needs them and to about one in seven of the others, so
    // quoted cells that could have been plain are covered too.
    const bool quote = name.find_first_of(",\"\n") != std::string::npos || next() % 7 == 0;
    std::string cell = name;
    if (quote) {
      cell = "\"";
      for (char c : name) cell += c == '"' ? std::string("\"\"") : std::string(1, c);
      cell += "\"";
    }
    const long long qty = static_cast<long long>(next() % 2000) - 100;
    const std::string price = std::to_string(next() % 5000) + "." + std::to_string(next() % 10) + std::to_string(next() % 10);
    csv += cell + "," + (next() % 9 ? std::to_string(qty) : "") + "," + price + ",C-" + std::to_string(next() % 50) + "\r\n";
    // The name is cut at its first line feed or quote, so "fig\nnew" becomes "fig" and no TSV cell
    // needs quoting.
    tsv += std::to_string(i) + "\t" + name.substr(0, name.find_first_of("\n\"")) + "\t" + price + "\n";
    ragged += i % 13 == 5 ? "# comment " + std::to_string(i) + "\n" : std::to_string(qty) + ";" + name.substr(0, 3) + ";" + (i % 11 == 0 ? "x;y" : "z") + "\n";
    quoted += "\"" + std::to_string(qty) + "\"|'" + name.substr(0, 2) + "'\n";
  }
  const Cols four = {{token_slot()}, {int_slot()}, {decimal_slot(2)}, {lit("C-"), int_slot()}};
  // Prices with a last 0 print shorter under a decimal format and are kept as raw cells, as are
  // the header's cells.
  out.push_back({"csv with header and crlf", csv, ',', true, four, 0, 43});
  out.push_back({"csv without the final line end", csv.substr(0, csv.size() - 2), ',', true, four, 0, 43});
  out.push_back({"tsv", tsv, '\t', false, {{int_slot()}, {token_slot()}, {decimal_slot(2)}}, 0, 40});
  out.push_back({"tsv without the final LF", tsv.substr(0, tsv.size() - 1), '\t', false,
                 {{int_slot()}, {token_slot()}, {decimal_slot(2)}}, 0, 40});
  tv::Part price = decimal_slot(2);
  price.slot.exc = 1;  // prices with a last 0 as exceptions of the column
  out.push_back({"tsv with exceptions", tsv, '\t', false, {{int_slot()}, {token_slot()}, {price}}, 0, 0});
  // The 49 raw lines are 23 comments, where i % 13 is 5, and 26 rows with the extra field from
  // "x;y". The latter come from 28 multiples of 11 less 44 and 187, which are comments already.
  out.push_back({"ragged rows and comments", ragged, ';', false, {{int_slot()}, {token_slot()}, {token_slot()}}, 49, 0});
  out.push_back({"quoted numbers", quoted, '|', false, {{int_slot()}, {token_slot()}}, 0, 0});
  // With nz set, -0.0 is held as a value with its mark instead of a raw cell. The empty line is a
  // row with one empty cell, so "x" is the single raw cell.
  tv::Part signed_zero = slot(1, [](tv::Slot& f) { f.dec = 1, f.lead0 = 1, f.nz = 1; });
  out.push_back({"one column", "1.5\n\n-0.0\n-3.0\nx\n", ',', false, {{signed_zero}}, 0, 1});
  // The second column coded against the first of the same row, through the rows both classes
  // keep: every table row holds both (dense), or some rows leave a cell empty.
  tv::Part keyed = int_slot();
  // Column 0 is class 3, because three classes stand before the columns.
  keyed.slot.stages.push_back(stage(4, {tv::Key{8, 3, 0, 4, 0}}));
  std::string dense, sparse;
  for (int i = 0; i < 60; ++i) {
    dense += std::to_string(i * 37) + "," + std::to_string(i * 37 + i % 3) + "\n";
    sparse += (i % 5 ? std::to_string(i * 37) : "") + "," + (i % 7 ? std::to_string(i * 37 + 1) : "") + "\n";
    // Happens at i = 3, 20, 37 and 54, giving the four raw lines expected below. They sit between
    // table rows, so line numbers and table row numbers drift apart.
    if (i % 17 == 3) sparse += "-- break --\n";
  }
  out.push_back({"keyed column, dense", dense, ',', false, {{int_slot()}, {keyed}}, 0, 0});
  out.push_back({"keyed column, sparse", sparse, ',', false, {{int_slot()}, {keyed}}, 4, 0});
  // Prices and totals printed at full precision in half the rows; only the header is raw.
  out.push_back({"float print columns", trade_log(300, 50), ',', false,
                 {{int_slot()}, {trade_slot(1)}, {int_slot()}, {trade_slot(3)}}, 0, 4});
  out.push_back({"all raw", "a\nb\r\n", ',', true, {{int_slot()}, {int_slot()}}, 2, 0});
  out.push_back({"empty", "", ',', false, {{int_slot()}}, 0, 0});
  return out;
}

TEST(TableRegion, TextsRoundTrip) {
  for (const Text& t : texts()) {
    SCOPED_TRACE(t.name);
    const Bytes data = bytes_of(t.data);
    const auto tf = table_program(data, t.delim, '"', t.crlf, t.cols);
    m2::TParsed p;
    ASSERT_TRUE(m2::table_parse(*tf, data.data(), data.size(), p, tf->rows));
    const auto raw_lines = std::count(p.row_kinds.begin(), p.row_kinds.end(), 1);
    EXPECT_EQ(raw_lines, t.raw_lines);
    // p.raw holds raw lines and raw cells together, so the lines are subtracted to leave the
    // cells.
    EXPECT_EQ(p.raw.size() - static_cast<size_t>(raw_lines), t.raw_cells);
    EXPECT_EQ(kind_round_trip(m2::K_TABLE, *tf, tv::Hints(), data), data);
    // An empty text is checked through the kind's own round trip only; no block is made for it.
    if (data.empty()) continue;
    const Bytes block = encode_table_block(tf, data);
    Bytes back(data.size());
    ASSERT_TRUE(vorn::mathcodec::Decode(block.data(), block.size(), back.data(), back.size()));
    EXPECT_EQ(back, data);
  }
}

TEST(TableRegion, ForwardChecksTheRowCount) {
  const Bytes data = bytes_of("1,2\n3,4\n");
  auto tf = table_program(data, ',', '"', false, {{int_slot()}, {int_slot()}});
  mcvec<mcvec<long long>> streams;
  m2::K_TABLE.forward(*tf, data.data(), data.size(), streams);
  EXPECT_EQ(streams[0], mcvec<long long>(tf->prog.begin(), tf->prog.end()));
  EXPECT_EQ(streams[0][0], ',');
  tf->rows = 3;
  EXPECT_EQ(message_of([&] { m2::K_TABLE.forward(*tf, data.data(), data.size(), streams); }),
            "table: the region does not parse");
  // table_parse takes an expected count of 0 as no check, but a program that states 0 rows for two
  // lines is still refused here.
  tf->rows = 0;
  EXPECT_EQ(message_of([&] { m2::K_TABLE.forward(*tf, data.data(), data.size(), streams); }),
            "table: the region does not parse");
}

// Discovery's streams are handed over once, without the program; the next forward parses.
TEST(TableRegion, CachedStreamsAreTakenOnce) {
  const Bytes data = bytes_of("1,2\n");
  const auto tf = table_program(data, ',', '"', false, {{int_slot()}, {int_slot()}});
  // Has no program of its own, so the first forward can succeed only by taking the cached streams.
  // The flag must be set along with the cache, and forward clears it.
  m2::TF bare;
  m2::table_stream_cache() = {{7}, {8, 9}};
  m2::g_table_streams_ready = true;
  mcvec<mcvec<long long>> streams;
  m2::K_TABLE.forward(bare, data.data(), data.size(), streams);
  EXPECT_EQ(streams, mcvec<mcvec<long long>>({{7}, {8, 9}}));
  EXPECT_FALSE(m2::g_table_streams_ready);
  EXPECT_EQ(message_of([&] { m2::K_TABLE.forward(bare, data.data(), data.size(), streams); }),
            "table: forward needs the program");
  streams.clear();
  m2::K_TABLE.forward(*tf, data.data(), data.size(), streams);
  EXPECT_EQ(streams[0], mcvec<long long>(tf->prog.begin(), tf->prog.end()));
}

// A key into another column's class gives each row the value of the same table row, on
// both sides: the residuals are the small differences wherever both cells are present.
TEST(TableRegion, KeysJoinTheSameRow) {
  tv::Part keyed = int_slot();
  keyed.slot.stages.push_back(stage(4, {tv::Key{8, 3, 0, 4, 0}}));
  std::string text;
  int both = 0;
  for (int i = 0; i < 60; ++i) {
    text += (i % 5 ? std::to_string(i * 37) : "") + "," + (i % 7 ? std::to_string(i * 37 + 1) : "") + "\n";
    // Counts rows with both cells filled: 60 less 12 multiples of 5 and 9 multiples of 7, plus 0
    // and 35 counted twice, is 41.
    both += i % 5 && i % 7;
    if (i % 17 == 3) text += "-- break --\n";
  }
  const Bytes data = bytes_of(text);
  const auto tf = table_program(data, ',', '"', false, {{int_slot()}, {keyed}});
  mcvec<mcvec<long long>> streams;
  m2::K_TABLE.forward(*tf, data.data(), data.size(), streams);
  // "prog", two streams each for the row, cell-state and raw classes, column 0, column 1.
  ASSERT_EQ(streams.size(), 9u);
  // In row 8 the cells are 296 and 297, so a join on the same row leaves 1. Taking the value of
  // row 7, 259, would leave 38, so a join that slipped past an empty cell or a break line would
  // change the count.
  EXPECT_EQ(std::count(streams[8].begin(), streams[8].end(), 1), both);
}

struct StreamFault {
  const char* name;
  mcvec<mcvec<long long>> streams;
  uint64_t len;
  const char* message;
};

// A version-0 program of one token column and two rows: its streams are the row kinds, the
// layout flags, the states, the raw bytes and lengths, and the tokens' bytes and lengths.
TEST(TableRegion, DamagedStreamsFailCleanly) {
  m2::TF tf = table_tf(',', '"', 0, {{token_slot()}});
  tf.rows = 2;
  // Version 0 keeps the program with the TF, so the streams below start at the row kinds, with no
  // program stream in front.
  tf.version = 0;
  tf.has_prog = true;
  // The first case traces a good region: row one has kind 0, its flag lists state 1, and it prints
  // the token t; row two has kind 1 and prints the raw text r. With line feeds that is 4 bytes.
  // Each later case breaks one thing, and lengths 3 and 5 show that the output must fill the
  // region exactly.
  const std::vector<StreamFault> rows = {
      {"the region", {{0, 1}, {1, 0}, {1}, {'r'}, {1}, {'t'}, {1}}, 4, ""},
      {"row kinds short", {{0}, {1, 0}, {1}, {}, {}, {}, {}}, 4, "table: row kinds"},
      {"flags short", {{0, 1}, {1}, {1}, {}, {}, {}, {}}, 4, "table: row kinds"},
      {"row kind 2", {{0, 2}, {1, 0}, {1}, {}, {}, {}, {}}, 4, "table: bad row kind"},
      {"layout flag 2", {{0, 0}, {1, 2}, {1}, {}, {}, {}, {}}, 4, "table: bad row kind"},
      {"raw line with states", {{0, 1}, {1, 1}, {1, 1}, {}, {}, {}, {}}, 4, "table: a raw line with states"},
      {"state 4", {{0, 1}, {1, 0}, {4}, {}, {}, {}, {}}, 4, "table: bad state"},
      {"no raw text", {{0, 1}, {1, 0}, {1}, {}, {}, {'t'}, {1}}, 4, "index out of range"},
      {"no token", {{0, 1}, {1, 0}, {1}, {'r'}, {1}, {}, {}}, 4, "index out of range"},
      {"a byte short", {{0, 1}, {1, 0}, {1}, {'r'}, {1}, {'t'}, {1}}, 3, "table: output overrun"},
      {"a byte long", {{0, 1}, {1, 0}, {1}, {'r'}, {1}, {'t'}, {1}}, 5, "table: output length mismatch"},
  };
  for (const StreamFault& f : rows) {
    SCOPED_TRACE(f.name);
    PackedStreams packed(f.streams);
    Bytes out(f.len);
    EXPECT_EQ(message_of([&] { m2::K_TABLE.inverse(tf, *packed.src, out.data(), out.size()); }), f.message);
    if (!*f.message) {
      EXPECT_EQ(out, bytes_of("t\nr\n"));
    }
  }
  // The table rows' delimiters alone are counted against the region before any cell.
  tf = table_tf(',', '"', 0, Cols(5, {token_slot()}));
  tf.rows = 3;
  tf.version = 0;
  tf.has_prog = true;
  // Three rows of five columns need 3 * 4 = 12 delimiters, more than the 11 bytes of output. The
  // cell streams are empty, so this message shows that the size check comes before any of them is
  // read.
  PackedStreams packed({{0, 0, 0}, {0, 0, 0}, {}, {}, {}, {}, {}});
  Bytes out(11);
  EXPECT_EQ(message_of([&] { m2::K_TABLE.inverse(tf, *packed.src, out.data(), out.size()); }),
            "table: rows longer than the region");
}

// Random damage to the program of a region whose streams are intact: the reader or the inverse
// fails cleanly, or the inverse fills exactly the region.
TEST(TableRegion, MutatedProgramsFailCleanly) {
  std::string text = "k,v,w\n";
  for (int i = 0; i < 30; ++i) text += "\"k" + std::to_string(i % 4) + "\"," + std::to_string(i * 11) + ",w" + std::to_string(i) + "\n";
  text += "end\n";
  const Bytes data = bytes_of(text);
  const auto tf = table_program(data, ',', '"', false, {{token_slot()}, {int_slot()}, {lit("w"), int_slot()}});
  mcvec<mcvec<long long>> streams;
  m2::K_TABLE.forward(*tf, data.data(), data.size(), streams);
  uint64_t seed = 11;
  int failed = 0;
  for (int trial = 0; trial < 600; ++trial) {
    mcvec<mcvec<long long>> bad = streams;
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    // Stream 0 holds the program, one byte per entry. Flipping one of the low eight bits keeps the
    // entry a byte, so the damage reaches the program's reader and not a range check on the
    // stream.
    const size_t at = (seed >> 33) % bad[0].size();
    bad[0][at] ^= 1ll << ((seed >> 20) % 8);
    PackedStreams packed(bad);
    Bytes out(data.size());
    // A trial that decodes without an error is allowed and simply not counted, since some changed
    // programs are still valid.
    failed += message_of([&] { m2::K_TABLE.inverse(*tf, *packed.src, out.data(), out.size()); }) != "";
  }
  EXPECT_GT(failed, 0);
}

// Every cut and every bit flip of a table block, decoded under the sanitizers: a clean failure
// or the region's bytes.
TEST(TableRegion, DamagedBlocksFailCleanly) {
  // The text mixes what a block can hold: headings that become raw cells in the integer columns,
  // quoted tokens, plain numbers and a raw last line, so the damage falls on streams of each sort.
  std::string text = "id,name,v\n";
  for (int i = 0; i < 12; ++i) text += std::to_string(i) + ",\"n" + std::to_string(i % 3) + "\"," + std::to_string(i * 7) + "\n";
  text += "raw line\n";
  const Bytes data = bytes_of(text);
  const auto tf = table_program(data, ',', '"', false, {{int_slot()}, {token_slot()}, {int_slot()}});
  const Bytes block = encode_table_block(tf, data);
  EXPECT_GT(damaged_blocks_fail(block, data.size()), 0);
}

}  // namespace
