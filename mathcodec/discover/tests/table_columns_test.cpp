#include <climits>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/mathcodec/float_print_cells.h"

#include "mathcodec/discover/column_templates.h"
#include "mathcodec/discover/table_column_costs.h"
#include "mathcodec/discover/table_columns.h"
#include "mathcodec/discover/table_layout.h"
#include "mathcodec/discover/table_memo.h"
#include "mathcodec/discover/table_screen.h"
#include "mathcodec/engine/mathcodec.h"
#include "tests/support/mathcodec/table_programs.h"

namespace {

using mc::mcvec;

TEST(TableColumnCosts, ValueHash) {
  EXPECT_EQ(m2::dtx::value_hash({}), 0x14650FB0739D0383ull);
  EXPECT_EQ(m2::dtx::value_hash({1, 2, 3}), m2::dtx::value_hash({1, 2, 3}));
  EXPECT_NE(m2::dtx::value_hash({1, 2, 3}), m2::dtx::value_hash({3, 2, 1}));
  EXPECT_NE(m2::dtx::value_hash({-1}), m2::dtx::value_hash({0}));
}

// Ids are first-seen numbers whatever the table held before: after small and large columns, after
// an epoch that wraps around.
TEST(TableColumnCosts, IdsInFirstSeenOrder) {
  mcvec<long long> ids;
  EXPECT_EQ(m2::dtx::value_ids({7, LLONG_MIN, 7, 0, LLONG_MIN}, ids), 3);
  EXPECT_EQ(ids, (mcvec<long long>{0, 1, 0, 2, 1}));
  mcvec<long long> big;
  for (int i = 0; i < 5000; ++i) big.push_back((i % 700) * 1000003LL);
  EXPECT_EQ(m2::dtx::value_ids(big, ids), 700);
  EXPECT_EQ(ids[701], 1);
  m2::dtx::g_idm_p->epoch = UINT32_MAX;
  EXPECT_EQ(m2::dtx::value_ids({7, 0, 7}, ids), 2);
  EXPECT_EQ(ids, (mcvec<long long>{0, 1, 0}));
  EXPECT_EQ(m2::dtx::token_ids({"b", "a", "b", ""}, ids), 3);
  EXPECT_EQ(ids, (mcvec<long long>{0, 1, 0, 2}));
}

TEST(TableColumnCosts, Baselines) {
  EXPECT_EQ(m2::dtx::token_baseline({}), 0);
  // One distinct cell: no entropy, 5 bits for each of its bytes and its end.
  EXPECT_DOUBLE_EQ(m2::dtx::token_baseline({"ab", "ab", "ab"}), 15);
  EXPECT_GT(m2::dtx::token_baseline({"ab", "cd", "ab", "cd"}), 30);
  EXPECT_GT(m2::dtx::number_baseline({1, 900, 3, 70000}), m2::dtx::number_baseline({1, 1, 1, 1}));
}

// The dearest column is planned first; from the cheapest end, columns within 2 % of the total
// are tier 0, within 10 % tier 1, all others tier 2.
TEST(TableColumnCosts, OrderAndTiers) {
  struct Case {
    std::map<int32_t, double> baselines;
    std::vector<int32_t> order;
    std::map<int32_t, int32_t> tiers;
  };
  const Case cases[] = {
      {{{3, 1}, {4, 1}, {5, 8}, {6, 90}}, {6, 5, 3, 4}, {{3, 0}, {4, 0}, {5, 1}, {6, 2}}},
      {{{3, 50}, {4, 50}}, {3, 4}, {{3, 2}, {4, 2}}},
      {{{3, 5}, {4, 1}, {5, 6}, {6, 88}}, {6, 5, 3, 4}, {{3, 1}, {4, 0}, {5, 2}, {6, 2}}},
      {{{3, 0}, {4, 0}}, {3, 4}, {{3, 0}, {4, 0}}},
  };
  for (const Case& c : cases) {
    const m2::dtx::ColumnOrder o = m2::dtx::column_order(c.baselines);
    EXPECT_EQ(std::vector<int32_t>(o.order.begin(), o.order.end()), c.order);
    EXPECT_EQ(o.tier, c.tiers);
    for (size_t i = 0; i < c.order.size(); ++i) EXPECT_EQ(o.rank.at(c.order[i]), static_cast<int32_t>(i));
  }
}

const unsigned char* bytes(const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); }

// Spreadsheet CSV made here: a header, CR LF rows, quoted names holding commas, doubled quotes and
// line feeds, empty cells, ids, prices, quantities, a total that follows price and quantity,
// categories and a code that is a function of the category.
std::string spreadsheet_csv(int rows) {
  static const char* const kCats[] = {"tools", "garden", "kitchen", "books", "toys"};
  std::string csv = "id,name,price,qty,total,category,code\r\n";
  unsigned x = 12345;
  for (int i = 0; i < rows; ++i) {
    x = x * 1103515245u + 12345u;
    const int price = 100 + static_cast<int>((x >> 8) % 5000);
    const int qty = 1 + static_cast<int>((x >> 20) % 9);
    const int cat = static_cast<int>((x >> 4) % 5);
    csv += std::to_string(20000 + i) + ",";
    if (i % 9 == 0)
      csv += "\"crate, \"\"big\"\"\r\nline " + std::to_string(i % 6) + "\"";
    else
      csv += "item " + std::to_string(x % 60);
    csv += "," + std::to_string(price / 100) + "." + std::to_string(10 + price % 90) + ",";
    csv += (i % 13 ? std::to_string(qty) : "") + ",";
    csv += std::to_string(price * qty / 100) + "," + kCats[cat] + ",C" + std::to_string(cat * 7) + "\r\n";
  }
  return csv;
}

// A tab-separated table of near-equal neighbouring columns, without a final line end.
std::string drifting_tsv(int rows) {
  std::string tsv = "a\tb\tc\td\te\tf\n";
  unsigned x = 99;
  for (int i = 0; i < rows; ++i) {
    long long v = 500000 + (i * 37) % 9000;
    for (int c = 0; c < 6; ++c) {
      x = x * 1103515245u + 12345u;
      v += static_cast<long long>((x >> 16) % 7) - 3;
      tsv += (c ? "\t" : "") + std::to_string(v);
    }
    if (i + 1 < rows) tsv += "\n";
  }
  return tsv;
}

struct Planned {
  m2::TF tf;
  bool ok = false;
  std::vector<unsigned char> body;
};

// The table trial up to its planning: layout, sample, first parse with token columns, column
// templates, second parse, the planning in the sandbox under the planning settings.
Planned plan_text(const std::string& text) {
  Planned out;
  m2::dtx::TableLayout l;
  EXPECT_TRUE(m2::dtx::table_layout(bytes(text), text.size(), l));
  out.body.assign(text.begin() + static_cast<long>(l.header), text.end());
  m2::dtx::RowSample s;
  m2::dtx::sample_rows(out.body.data(), out.body.size(), l, m2::dtx::table_sample_size(l.cols), s);
  m2::TF& tf = out.tf;
  tf.delim = static_cast<uint32_t>(l.delim);
  tf.quote = static_cast<uint32_t>(l.quote);
  tf.flags = (l.crlf ? 1u : 0u) | (out.body.back() != '\n' ? 2u : 0u);
  tf.cols = l.cols;
  m2::dtx::table_frame(tf, mcvec<mcvec<tv::Part>>(l.cols, {mctest::token_slot()}));
  m2::TParsed first, second;
  m2::TF sample_tf = tf;
  sample_tf.flags &= 1u;
  EXPECT_TRUE(m2::table_parse(sample_tf, s.bytes.data(), s.bytes.size(), first, 0));
  mcvec<mcvec<std::string>> cells;
  mcvec<mcvec<tv::Part>> templates;
  for (uint64_t c = 0; c < l.cols; ++c) {
    cells.push_back(first.classes[3 + c].tokens[0]);
    templates.push_back(m2::dtx::col_template(cells.back()));
  }
  m2::dtx::table_frame(tf, templates);
  sample_tf.frame = tf.frame;
  EXPECT_TRUE(m2::table_parse(sample_tf, s.bytes.data(), s.bytes.size(), second, 0));
  m2::dtx::Sand sand;
  sand.frame = tf.frame;
  m2::table_setup_rows(sample_tf, second.row_kinds, second.layout_flags, &second.states, sand.fwd.dec, true);
  {
    m2::dtx::TablePlanning settings(static_cast<double>(out.body.size()) / static_cast<double>(s.bytes.size()));
    out.ok = m2::dtx::plan_table_columns(sand, second, cells);
  }
  tf.frame = sand.frame;
  return out;
}

// The planned frame as the table region's program over the whole body.
std::shared_ptr<m2::TF> committed(m2::TF tf, const std::vector<unsigned char>& body) {
  m2::TParsed parsed;
  EXPECT_TRUE(m2::table_parse(tf, body.data(), body.size(), parsed, 0));
  tf.rows = parsed.row_kinds.size();
  m2::dtx::table_fix_terms(tf, parsed);
  auto out = std::make_shared<m2::TF>();
  out->prog = mctest::table_prog_bytes(tf);
  Rd rd{out->prog.data(), out->prog.data() + out->prog.size()};
  m2::read_table_prog(rd, *out, body.size());
  out->version = 1;
  out->has_prog = true;
  return out;
}

bool leans_on_other_column(const tv::Frame& frame) {
  for (size_t c = 3; c < frame.classes.size(); ++c)
    for (const tv::Part& p : frame.classes[c].parts)
      for (const tv::TStage& s : p.slot.stages)
        for (const tv::Key& k : s.keys)
          if (k.kind == 8) return true;
  return false;
}

// Planned tables round-trip through the real encoder and decoder, code well below their text,
// start their coding order with the row classes and leave the planning settings at their defaults.
TEST(TableColumns, PlannedTablesRoundTrip) {
  struct Case {
    const char* name;
    std::string text;
    bool cross;  // some column leans on another one
  };
  const Case cases[] = {{"csv", spreadsheet_csv(2500), false}, {"tsv", drifting_tsv(3000), true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Planned p = plan_text(c.text);
    ASSERT_TRUE(p.ok);
    const tv::Frame& frame = p.tf.frame;
    ASSERT_EQ(frame.order.size(), frame.classes.size());
    EXPECT_EQ(frame.order[0], 0);
    EXPECT_EQ(frame.order[1], 1);
    for (const tv::Cls& cls : frame.classes) EXPECT_EQ(cls.order.size(), static_cast<size_t>(cls.n_slots));
    if (c.cross) {
      EXPECT_TRUE(leans_on_other_column(frame));
    }
    EXPECT_EQ(m2::g_rat_cap, 200000u);
    EXPECT_EQ(m2::dtx::g_tok_cap, 0u);
    EXPECT_EQ(m2::dtx::g_kr_scale, 0);

    const auto tf = committed(p.tf, p.body);
    const std::vector<unsigned char> block = mctest::encode_table_block(tf, p.body);
    EXPECT_LT(block.size(), p.body.size() / 3);
    std::vector<unsigned char> back(p.body.size());
    ASSERT_TRUE(vorn::mathcodec::Decode(block.data(), block.size(), back.data(), back.size()));
    EXPECT_EQ(back, p.body);
  }
}

// Row-level slots that hold one value keep the template's stages; the raw-row class with no raw
// row stays in plain token mode.
TEST(TableColumns, ConstantRowSlotsKeepTheirStages) {
  const Planned p = plan_text(drifting_tsv(400));
  ASSERT_TRUE(p.ok);
  const tv::Cls& rows = p.tf.frame.classes[0];
  EXPECT_TRUE(rows.parts[static_cast<size_t>(rows.slot_parts[0])].slot.stages.empty());
  const tv::Cls& raw = p.tf.frame.classes[2];
  EXPECT_EQ(raw.parts[static_cast<size_t>(raw.slot_parts[0])].slot.tok_mode, 0);
}

// A running total printed at full precision in runs of 50 rows and with four decimals in the
// runs between: the float print column's mode column gets stages of its own, and the planned
// table codes back exactly.
TEST(TableColumns, PrintModesGetTheirOwnStages) {
  std::string text = "id,total\n";
  double total = 50;
  unsigned x = 99;
  for (int i = 0; i < 3000; ++i) {
    x = x * 1103515245u + 12345u;
    total += static_cast<int>((x >> 16) % 300) * 0.0001;
    text += std::to_string(i) + "," + (i / 50 % 2 ? mctest::shortest64(total) : mctest::fixed(total, 4)) + "\n";
  }
  const Planned p = plan_text(text);
  ASSERT_TRUE(p.ok);
  const tv::Slot& modes = p.tf.frame.classes[4].parts[0].slot;
  ASSERT_EQ(modes.ext, 1);
  EXPECT_FALSE(modes.stages2.empty());
  const auto tf = committed(p.tf, p.body);
  const std::vector<unsigned char> block = mctest::encode_table_block(tf, p.body);
  std::vector<unsigned char> back(p.body.size());
  ASSERT_TRUE(vorn::mathcodec::Decode(block.data(), block.size(), back.data(), back.size()));
  EXPECT_EQ(back, p.body);
}

}  // namespace
