// The table trial: which segments it takes, the regions and layout flags it leaves, the planning
// settings it restores, and that what it takes comes back exactly through the real encoder and
// decoder, for tables made here and for real CSV files; and that damaged blocks of a table fail
// cleanly.
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "mathcodec/discover/region_program.h"
#include "mathcodec/discover/table_discovery.h"
#include "mathcodec/engine/mathcodec.h"
#include "tests/support/mathcodec/codec_round_trip.h"
#include "tests/support/mathcodec/float_print_cells.h"
#include "mathcodec/plan/stage_proposers.h"
#include "mathcodec/regions/table.h"

namespace {

using Bytes = std::vector<unsigned char>;

const unsigned char* bytes(const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); }

// A spreadsheet export: a header, quoted names holding the delimiter, doubled quotes and line
// feeds, empty cells, ids, prices, quantities and words; CR LF rows when asked, no line end after
// the last row when asked.
std::string sheet(int rows, bool crlf, bool final_lf, char delim) {
  static const char* const kCats[] = {"tools", "garden", "kitchen", "books", "toys"};
  const std::string eol = crlf ? "\r\n" : "\n";
  const std::string d(1, delim);
  std::string s = "id" + d + "name" + d + "price" + d + "qty" + d + "category" + eol;
  unsigned x = 777;
  for (int i = 0; i < rows; ++i) {
    x = x * 1103515245u + 12345u;
    s += std::to_string(5000 + i) + d;
    s += i % 9 == 0 ? "\"crate" + d + " \"\"big\"\"" + eol + "lot " + std::to_string(i % 6) + "\""
                    : "item " + std::to_string(x % 60);
    s += d + std::to_string((x >> 8) % 500) + "." + std::to_string(10 + (x >> 4) % 90) + d;
    s += (i % 6 ? std::to_string(1 + (x >> 20) % 9) : "") + d + kCats[(x >> 12) % 5];
    if (i + 1 < rows || final_lf) s += eol;
  }
  return s;
}

// A plain log of readings, nothing quoted and no cell empty: a date, a time, a station, a
// reading, a signed change and a count. Every `ragged`-th row (0: none) misses its last cells.
std::string readings(int rows, char delim, int ragged) {
  static const char* const kStations[] = {"OSLO", "LIMA", "QUITO", "ACCRA", "HANOI", "PERTH"};
  const std::string d(1, delim);
  std::string s = "date" + d + "time" + d + "station" + d + "reading" + d + "change" + d + "count\n";
  unsigned x = 4242;
  int level = 5000;
  for (int i = 0; i < rows; ++i) {
    x = x * 1664525u + 1013904223u;
    const int day = 1 + i / 48 % 28, month = 1 + i / 1344 % 12;
    const int change = static_cast<int>((x >> 9) % 61) - 30;
    level += change;
    char when[64];
    std::snprintf(when, sizeof when, "2024-%02d-%02d%s%02d:%02d:%02d", month, day, d.c_str(), i % 48 / 2,
                  i % 2 * 30, static_cast<int>(x >> 26) % 60);
    s += when + d + kStations[(x >> 13) % 6];
    if (ragged != 0 && i % ragged == ragged - 1) {
      s += "\n";
      continue;
    }
    s += d + std::to_string(level / 100) + "." + std::to_string(10 + level % 90) + d + std::to_string(change) + d +
         std::to_string((x >> 20) % 1000) + "\n";
  }
  return s;
}

// Narrow unquoted rows whose second column holds 14-digit decimals; one quoted cell when asked.
std::string decimals(int rows, bool one_quoted) {
  std::string s = "x,y\n";
  for (int i = 0; i < rows; ++i)
    s += (one_quoted && i == 5 ? std::string("\"5\"") : std::to_string(i)) + ",3.14159265358" +
         std::to_string(100 + i % 800) + "\n";
  return s;
}

// Rows of numbers printed with 19 significant digits, as numpy writes them: the digits after
// the point are too many for one value of a table.
std::string mantissas(int rows) {
  std::string s = "p,q,r\n";
  unsigned x = 99;
  for (int i = 0; i < rows; ++i) {
    char row[96];
    x = x * 1103515245u + 12345u;
    std::snprintf(row, sizeof row, "%.18e,%.18e,%.18e\n", (x >> 8) / 3e7, -((x >> 4) % 999983) / 7e3,
                  (i % 50) / 9.0);
    s += row;
  }
  return s;
}

// Rows that are all alike, one cell quoted when asked: as text they code smaller than as a table.
std::string alike(int rows, bool one_quoted) {
  std::string s = "x,y,z\n";
  for (int i = 0; i < rows; ++i) s += one_quoted && i == 10 ? "\"same\",same,same\n" : "same,same,same\n";
  return s;
}

std::string numbers(int rows) {
  std::string s = "n\n";
  for (int i = 0; i < rows; ++i) s += std::to_string(i * 37 % 1000) + "\n";
  return s;
}

std::string prose(int lines) {
  std::string s;
  for (int i = 0; i < lines; ++i) s += "the quick brown fox number " + std::to_string(i) + " jumps over the lazy dog\n";
  return s;
}

void expect_defaults() {
  EXPECT_FALSE(tv::g_fixup);
  EXPECT_FALSE(m2::dtx::g_no_rat);
  EXPECT_EQ(m2::g_rat_cap, 200000u);
  EXPECT_EQ(m2::dtx::g_tok_cap, 0u);
  EXPECT_EQ(m2::dtx::g_kr_scale, 0);
}

Bytes as_bytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Taken tables: a raw first line, one table region with the layout's flags, its streams left for
// the forward; through the planner, the real encoder and decoder they come back exactly.
TEST(TableDiscovery, TakesTablesThatRoundTrip) {
  struct Case {
    const char* what;
    std::string text;
    uint32_t delim, flags;
    uint64_t cols;
  };
  const Case cases[] = {
      {"csv crlf", sheet(3000, true, true, ','), ',', 1, 5},
      {"csv without final line end", sheet(2500, false, false, ','), ',', 2, 5},
      {"semicolons crlf without final line end", sheet(2000, true, false, ';'), ';', 3, 5},
      {"tsv", sheet(2000, false, true, '\t'), '\t', 0, 5},
      {"more rows than the sample", sheet(12000, false, true, ','), ',', 0, 5},
      {"dates, times, words and numbers", readings(3000, ',', 0), ',', 0, 6},
      {"bars, more rows than the sample", readings(9000, '|', 0), '|', 0, 6},
      {"ragged rows", readings(3000, ',', 40), ',', 0, 6},
      {"long decimals beside a quoted cell", decimals(3000, true), ',', 0, 2},
      {"a quoted cell skips the comparison with text", alike(3000, true), ',', 0, 3},
      {"19-digit mantissas", mantissas(3000), ',', 0, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    m2::Prog prog;
    m2::g_table_streams_ready = false;
    ASSERT_TRUE(m2::dtx::discover_table_impl(bytes(c.text), c.text.size(), prog));
    expect_defaults();
    ASSERT_EQ(prog.size(), 2u);
    EXPECT_EQ(prog[0].kind, 0);
    EXPECT_EQ(prog[0].length, c.text.find('\n') + 1);
    EXPECT_EQ(prog[1].kind, 12);
    ASSERT_EQ(prog[1].body.size(), 1u);
    EXPECT_EQ(prog[1].body[0], 1);
    EXPECT_EQ(prog[0].length + prog[1].length, c.text.size());
    const auto& tf = static_cast<const m2::TF&>(*prog[1].params);
    EXPECT_EQ(tf.delim, c.delim);
    EXPECT_EQ(tf.flags, c.flags);
    EXPECT_EQ(tf.cols, c.cols);
    EXPECT_TRUE(tf.has_prog);
    EXPECT_TRUE(m2::g_table_streams_ready);
    ASSERT_FALSE(m2::table_stream_cache().empty());
    EXPECT_EQ(m2::table_stream_cache()[0].size(), tf.prog.size());
    m2::table_stream_cache().clear();
    m2::g_table_streams_ready = false;

    EXPECT_TRUE(mctest::codes_back(as_bytes(c.text), "table"));
  }
}

// 36 columns of binary32 readings printed through binary64 (0.10000000149011612) and of binary64
// sums a unit in the last place away from a short decimal (0.30000000000000004), as float
// printers write them.
std::string widened_floats(int rows) {
  std::string s = "c0";
  for (int k = 1; k < 36; ++k) s += ",c" + std::to_string(k);
  s += "\n";
  std::vector<double> sums(36);
  for (int i = 0; i < rows; ++i) {
    for (int k = 0; k < 36; ++k) {
      sums[static_cast<size_t>(k)] += 0.1 * (k % 3 + 1);
      const float reading = static_cast<float>((i * (k + 3) + k * 17) % 997 - 400) * 0.01f;
      s += (k ? "," : "") + mctest::shortest64(k % 2 ? sums[static_cast<size_t>(k)] : static_cast<double>(reading));
    }
    s += "\n";
  }
  return s;
}

// Columns of printed binary64 values become float-print slots of the table (every cell a value
// with its print mode, none kept raw), and the block comes back exactly.
TEST(TableDiscovery, FloatPrintColumnsAreSlots) {
  std::vector<size_t> every(36);
  for (size_t k = 0; k < every.size(); ++k) every[k] = k;
  struct Case {
    const char* what;
    std::string text;
    std::vector<size_t> columns;  // the float-print columns
  };
  const Case cases[] = {
      {"trade log, half at full precision: the running total", mctest::trade_log(3000, 50), {3}},
      {"the decoder fuzz seed's trade log", mctest::trade_log(700, 40), {1, 3}},
      {"widened binary32 values and sums", widened_floats(300), every},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    m2::Prog prog;
    m2::g_table_streams_ready = false;
    ASSERT_TRUE(m2::dtx::discover_table_impl(bytes(c.text), c.text.size(), prog));
    m2::table_stream_cache().clear();
    m2::g_table_streams_ready = false;
    ASSERT_EQ(prog.size(), 2u);
    ASSERT_EQ(prog[1].kind, 12);
    const auto& tf = static_cast<const m2::TF&>(*prog[1].params);
    std::vector<size_t> columns;
    for (size_t k = 0; k < tf.cols; ++k) {
      const tv::Cls& cls = tf.frame.classes[3 + k];
      if (cls.parts.size() == 1 && !cls.parts[0].lit && cls.parts[0].slot.ext == 1) columns.push_back(k);
    }
    EXPECT_EQ(columns, c.columns);
    m2::TParsed parsed;
    ASSERT_TRUE(m2::table_parse(tf, bytes(c.text) + prog[0].length, prog[1].length, parsed, tf.rows));
    EXPECT_TRUE(parsed.raw.empty()) << parsed.raw.size() << " raw, the first " << parsed.raw[0];
    EXPECT_TRUE(mctest::codes_back(as_bytes(c.text), "table"));
  }
}

// Declined segments leave the program as it was and the planning settings at their defaults.
TEST(TableDiscovery, Declines) {
  std::string one_line(0x100000 + 10, 'a');
  for (size_t i = 7; i < one_line.size(); i += 8) one_line[i] = ',';
  one_line += "\nb,c\n";
  std::string raw_lines = readings(600, ',', 0);
  for (int i = 0; i < 40; ++i) raw_lines += "-- a note that is not a row\n";
  const struct {
    const char* what;
    std::string text;
  } cases[] = {
      {"no line end in the first MiB", one_line},
      {"too short after the first line", "a,b\n" + std::string(2046, 'x') + "\n"},
      {"one field a row", numbers(3000)},
      {"too few rows", sheet(40, false, true, ',') + std::string(3000, 'z') + "\n"},
      {"more than 5 % raw lines", raw_lines},
      {"long decimals", decimals(3000, false)},
      {"simple and smaller as text", alike(3000, false)},
      {"prose", prose(2000)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    m2::Prog prog = m2::raw_prog(c.text.size());
    EXPECT_FALSE(m2::dtx::discover_table_impl(bytes(c.text), c.text.size(), prog));
    ASSERT_EQ(prog.size(), 1u);
    EXPECT_EQ(prog[0].kind, 0);
    EXPECT_FALSE(m2::g_table_streams_ready);
    expect_defaults();
  }
}

// The planner's table step: a table becomes a raw first line and a table region ahead of the
// text trial, which would take the same lines as text.
TEST(TableDiscovery, PlannerTakesTables) {
  const std::string s = readings(3000, ',', 0);
  const m2::Prog prog = m2::discover(bytes(s), s.size());
  ASSERT_EQ(prog.size(), 2u);
  EXPECT_EQ(prog[0].kind, 0);
  EXPECT_EQ(prog[1].kind, 12);
  m2::table_stream_cache().clear();
  m2::g_table_streams_ready = false;
}

// A quoted cell beyond the row sample that holds every byte value leaves the dictionary column
// planned on the sample no separator: the final emit throws out of the trial, which the planner
// takes as a failed trial, the planning settings and the fix-up switch restored; the block still
// codes.
TEST(TableDiscovery, ThrowingTrialIsAFailedTrial) {
  std::string every = "\"";
  for (int b = 0; b < 256; ++b) every += b == '"' ? std::string("\"\"") : std::string(1, static_cast<char>(b));
  every += "\"";
  static const char* const kWords[] = {"amber", "basalt", "cobalt", "dune", "ember", "fjord", "granite", "heath"};
  std::string s = "id,tag,v\n";
  for (int i = 0; i < 20000; ++i)
    s += std::to_string(i) + "," + (i == 3000 ? every : kWords[i * 5 % 8] + std::to_string(i * 37 % 300)) + "," +
         std::to_string(i * 7 % 100) + "\n";
  m2::Prog prog;
  EXPECT_THROW(m2::dtx::discover_table_impl(bytes(s), s.size(), prog), std::exception);
  EXPECT_TRUE(prog.empty());
  expect_defaults();
  const m2::Prog planned = m2::discover(bytes(s), s.size());
  expect_defaults();
  for (const m2::Region& r : planned) EXPECT_NE(r.kind, 12);
  const Bytes data = as_bytes(s);
  std::vector<unsigned char> packed;
  vorn::mathcodec::EncodeReport report;
  if (vorn::mathcodec::Encode(data.data(), data.size(), {}, &packed, &report, nullptr)) {
    Bytes back(data.size());
    ASSERT_TRUE(vorn::mathcodec::Decode(packed.data(), packed.size(), back.data(), back.size()));
    EXPECT_EQ(back, data);
  }
}

// The per-thread caches planning uses (pipeline memo, context groups, id map) leave no trace:
// the same table planned on several threads at once gives the same program and streams.
TEST(TableDiscovery, SameTableOnEveryThread) {
  const std::string s = sheet(6000, false, true, ',');
  std::vector<m2::mcvec<m2::mcvec<long long>>> got(3);
  std::vector<std::thread> threads;
  for (size_t t = 0; t < got.size(); ++t)
    threads.emplace_back([&, t] {
      mc::ResetState();
      m2::Prog prog;
      if (m2::dtx::discover_table_impl(bytes(s), s.size(), prog)) got[t] = m2::table_stream_cache();
      mc::ResetState();
    });
  for (auto& t : threads) t.join();
  ASSERT_FALSE(got[0].empty());
  for (size_t t = 1; t < got.size(); ++t) EXPECT_TRUE(got[t] == got[0]) << t;
}

// Real exports with quoted names and addresses holding commas and line feeds.
TEST(TableDiscovery, RealCsvRoundTrip) {
  for (const char* path : {"/usr/share/ieee-data/iab.csv", "/usr/share/ieee-data/mam.csv"}) {
    SCOPED_TRACE(path);
    std::ifstream in(path, std::ios::binary);
    ASSERT_TRUE(in) << path << " is missing: tools/setup.sh installs ieee-data";
    const Bytes data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_TRUE(mctest::codes_back(data, "table"));
  }
}

// Every cut of the block fails cleanly; a bit flipped in every byte fails cleanly or fills the
// output (a flip in a literal or a value decodes to other bytes: the archive's checksums catch
// those), under the sanitizers.
void expect_damage_fails_cleanly(const Bytes& data, const std::string& kind) {
  Bytes packed;
  vorn::mathcodec::EncodeReport report;
  ASSERT_TRUE(vorn::mathcodec::Encode(data.data(), data.size(), {}, &packed, &report, nullptr))
      << report.kinds << " " << report.error;
  ASSERT_NE(report.kinds.find(kind), std::string::npos) << report.kinds;
  Bytes out(data.size());
  const size_t step = packed.size() / 1500 + 1;  // about 1500 cuts and flips: cheap under the sanitizers
  for (size_t cut = 0; cut < packed.size(); cut += step) {
    const Bytes part(packed.begin(), packed.begin() + static_cast<long>(cut));
    EXPECT_FALSE(vorn::mathcodec::Decode(part.data(), part.size(), out.data(), out.size())) << cut;
  }
  size_t failed = 0;
  size_t flips = 0;
  for (size_t at = 0; at < packed.size(); at += step, ++flips) {
    Bytes flipped = packed;
    flipped[at] ^= static_cast<unsigned char>(1u << (at * 5 % 8));
    failed += !vorn::mathcodec::Decode(flipped.data(), flipped.size(), out.data(), out.size());
  }
  EXPECT_GT(failed, flips / 4);
}

TEST(TableDiscovery, DamagedBlocksFailCleanly) { expect_damage_fails_cleanly(as_bytes(sheet(600, false, true, ',')), "table"); }

// Blocks whose numbers are printed binary64 values: a table of float-print columns, and the same
// printed values in lines of text and in the text fields of length-prefixed records.
TEST(TableDiscovery, DamagedFloatPrintBlocksFailCleanly) {
  {
    SCOPED_TRACE("table");
    expect_damage_fails_cleanly(as_bytes(mctest::trade_log(500, 40)), "table");
  }
  std::string lines;
  Bytes records;
  double level = 20;
  for (int i = 0; i < 2000; ++i) {
    level += (i * 7 % 11 - 5) * 0.01;
    const std::string v = i % 3 ? mctest::shortest64(level) : mctest::fixed(level, 2);
    lines += "2026-12-18 10:" + std::to_string(10 + i / 60 % 50) + ":" + std::to_string(10 + i % 50) +
             " sensor=" + std::to_string(i % 7) + " level=" + v + " ok\n";
    const std::string field = "level=" + v;
    const size_t size = 4 + 1 + field.size();
    records.push_back(static_cast<unsigned char>(size));
    records.push_back(static_cast<unsigned char>(size >> 8));
    for (int b = 0; b < 4; ++b) records.push_back(static_cast<unsigned char>((100000 + 3 * i) >> (8 * b)));
    records.push_back(static_cast<unsigned char>(field.size()));
    records.insert(records.end(), field.begin(), field.end());
  }
  {
    SCOPED_TRACE("text");
    expect_damage_fails_cleanly(as_bytes(lines), "text");
  }
  {
    SCOPED_TRACE("records");
    expect_damage_fails_cleanly(records, "tuple");
  }
}

}  // namespace
