#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mathcodec/discover/record_skeletons.h"
#include "mathcodec/discover/text_classes.h"
#include "mathcodec/discover/text_columns.h"
#include "mathcodec/plan/coding_order.h"
#include "tests/support/mathcodec/text_programs.h"

using namespace mc;

namespace {

struct Searched {
  std::string text;
  m2::dtx::TD td;
  int result = -1;  // of the last phase run

  Searched(std::string t, bool markup, uint64_t min_support, bool sample = false) : text(std::move(t)) {
    td = m2::dtx::make_state(reinterpret_cast<const uint8_t*>(text.data()), text.size(), markup, min_support);
    result = m2::dtx::make_classes(td, m2::dtx::fit_groups(td, sample));
    if (result == 0) result = m2::dtx::find_records(td);
    if (result == 0) result = m2::dtx::plan_columns(td);
  }

  // The text coded through the text kind with the program as written and the hints left behind,
  // then decoded.
  std::string round_trip() const {
    m2::FT program;
    program.frame = mctest::written(td.sand->frame, text.size());
    const std::vector<unsigned char> back =
        mctest::kind_round_trip(m2::K_TEXT, program, m2::text_hints(), mctest::bytes_of(text));
    return {back.begin(), back.end()};
  }
};

std::string orders_text(int records) {
  std::string text;
  for (int rec = 0; rec < records; ++rec) {
    const int n = 1 + rec * 7 % 5;
    text += "order " + std::to_string(1000 + rec * 37) + " items: " + std::to_string(n) + "\n";
    for (int i = 0; i < n; ++i)
      text += "  item " + std::to_string(i + 1) + " = " + std::to_string(100 + rec * i) + "\n";
    text += "--\n";
  }
  return text;
}

std::string log_text(int lines) {
  static const char* const levels[] = {"INFO", "WARN", "DEBUG", "ERROR"};
  static const char* const users[] = {"alice", "bob", "carol", "dave", "eve"};
  std::string text;
  uint32_t x = 7;
  long long t = 1700000000;
  for (int i = 0; i < lines; ++i) {
    x = x * 1103515245u + 12345u;
    t += (x >> 16) % 40;
    text += std::to_string(t) + " " + levels[(x >> 8) % 4] + " user=" + users[(x >> 12) % 5] +
            " took " + std::to_string((x >> 4) % 900) + "ms size " + std::to_string(((x >> 20) % 64) * 512) + "\n";
    if (i % 17 == 5) text += "  at frame " + std::to_string(i) + " in handler\n";
  }
  return text + "end";
}

std::string table_text(int rows) {
  std::string text = "id,name,price,qty\n";
  for (int i = 0; i < rows; ++i)
    text += std::to_string(100 + i) + ",part" + std::to_string(i * 13 % 97) + "," + std::to_string(i * 3 % 50) +
            "." + std::to_string(i % 10) + "5," + std::to_string(i % 7) + "\n";
  return text;
}

std::string json_lines(int items) {
  std::string text;
  for (int i = 0; i < items; ++i)
    text += "{\"id\": " + std::to_string(i * 3) + ", \"w\": " + std::to_string(40 + i % 9) + ", \"tag\": \"x" +
            std::to_string(i % 4) + "\", \"on\": " + (i % 3 ? "true" : "false") + "}\n";
  return text;
}

// Texts of several kinds through all phases of the search: each gets a program, and the text
// kind codes it with the program and the hints the search left and gives it back byte for byte.
TEST(TextColumns, SearchedTextsRoundTrip) {
  struct Case {
    const char* name;
    std::string text;
    bool markup;
    uint64_t min_support;
  };
  const std::vector<Case> cases = {
      {"orders", orders_text(40), false, 5},
      {"log", log_text(400), false, 5},
      {"table", table_text(300), false, 5},
      {"json lines in the markup view", json_lines(200), true, 5},
      {"json lines in the token view", json_lines(200), false, 5},
      {"many orders", orders_text(400), false, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Searched s(c.text, c.markup, c.min_support);
    ASSERT_EQ(s.result, 0);
    EXPECT_EQ(s.round_trip(), c.text);
  }
}

// Orders whose items a "pick" line names twice by their numbers within the order, the later
// item named repeating the earlier; each order has 1 to `most` (at most 9) items.
std::string picks_text(int records, uint32_t most) {
  std::string text;
  uint32_t x = 99;
  auto next = [&](uint32_t n) {
    x = x * 1664525u + 1013904223u;
    return (x >> 8) % n;
  };
  for (int rec = 0; rec < records; ++rec) {
    const uint32_t n = 1 + next(most);
    text += "order " + std::to_string(5000 + rec * 11) + " items: " + std::to_string(n) + "\n";
    std::vector<uint32_t> items;
    for (uint32_t i = 0; i < n; ++i) items.push_back(100 + next(900));
    const uint32_t a = 1 + next(n), b = 1 + next(n);
    items[std::max(a, b) - 1] = items[std::min(a, b) - 1];
    for (uint32_t v : items) text += "  item " + std::to_string(v) + "\n";
    text += "pick " + std::to_string(a) + " " + std::to_string(b) + "\n--\n";
  }
  return text;
}

// The program as the block stores it, through the real encoder with its check decode and the
// decoder.
TEST(TextColumns, SearchedTextAsABlock) {
  Searched s(log_text(300), false, 5);
  ASSERT_EQ(s.result, 0);
  const std::vector<unsigned char> data = mctest::bytes_of(s.text);
  const std::vector<unsigned char> block =
      mctest::encode_block(8, m2::dtx::wr_text_body(s.td.sand->frame), m2::text_hints(), data);
  std::vector<unsigned char> back(data.size());
  ASSERT_TRUE(vorn::mathcodec::Decode(block.data(), block.size(), back.data(), back.size()));
  EXPECT_EQ(back, data);
}

// Slots whose values number the rows of a pointed class in the record are index pointers when
// they have enough distinct values; two into one class make an index-key pair, which the
// pipelines may read, and the text still codes and decodes.
TEST(TextColumns, IndexPointers) {
  Searched s(picks_text(300, 9), false, 5);
  ASSERT_EQ(s.result, 0);
  const int item = s.td.line_cls[1], pick = s.td.line_cls[s.td.line_cls.size() - 2];
  ASSERT_TRUE(s.td.count_ptr.count(item));
  const m2::dtx::PtrSlots ptrs = m2::dtx::find_index_ptrs(s.td);
  ASSERT_EQ(ptrs.size(), 1u);
  ASSERT_EQ(ptrs.count(pick), 1u);
  const mcvec<m2::dtx::PtrSlot>& list = ptrs.at(pick);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].slot, 0);
  EXPECT_EQ(list[1].slot, 1);
  EXPECT_EQ(list[0].target, item);
  EXPECT_EQ(list[1].target, item);
  const tv::Frame& f = s.td.sand->frame;
  ASSERT_EQ(f.quads.size(), 1u);
  EXPECT_EQ(f.quads[0].a, item);
  EXPECT_EQ(f.quads[0].b, pick);
  EXPECT_EQ(f.quads[0].c, 0);
  EXPECT_EQ(f.quads[0].d, 1);
  // The item named second repeats the one named first: the item slot is coded against it.
  const tv::Cls& items = f.classes[static_cast<size_t>(item)];
  const mcvec<tv::TStage>& stages = items.parts[static_cast<size_t>(items.slot_parts[0])].slot.stages;
  bool paired = false;
  for (const tv::TStage& st : stages)
    paired = paired || (st.tag == 6 && st.keys.size() == 1 && st.keys[0].kind == 7 && st.keys[0].w1 == item &&
                        st.keys[0].w2 == pick && st.keys[0].w3 == 0 && st.keys[0].w4 == 1);
  EXPECT_TRUE(paired);
  EXPECT_EQ(s.round_trip(), s.text);
}

// Orders with as many picks as items: pick i names item i and an earlier item that item i
// repeats (or item i again when it is new), and carries a weight that follows item i. The items read the picks' pairs while the
// weights read the items: a loop between the two classes, so the pipelines are picked again
// without the pairs.
TEST(TextColumns, PairsThatCloseALoopAreDropped) {
  std::string text;
  uint32_t x = 5;
  auto next = [&](uint32_t n) {
    x = x * 1664525u + 1013904223u;
    return (x >> 8) % n;
  };
  for (int rec = 0; rec < 300; ++rec) {
    const uint32_t n = 2 + next(8);
    std::vector<uint32_t> items, from;
    for (uint32_t i = 0; i < n; ++i) {
      const bool copy = i > 0 && next(2);
      from.push_back(copy ? 1 + next(i) : i + 1);
      items.push_back(copy ? items[from.back() - 1] : 100 + next(900));
    }
    text += "order " + std::to_string(5000 + rec * 11) + " items: " + std::to_string(n) + "\n";
    for (uint32_t v : items) text += "  item " + std::to_string(v) + "\n";
    for (uint32_t i = 0; i < n; ++i)
      text += "pick " + std::to_string(from[i]) + " " + std::to_string(i + 1) + " w " +
              std::to_string(items[i] * 10 + next(4)) + "\n";
    text += "--\n";
  }
  Searched s(text, false, 5);
  ASSERT_EQ(s.result, 0);
  EXPECT_EQ(m2::dtx::index_pairs(m2::dtx::find_index_ptrs(s.td)).size(), 1u);
  EXPECT_TRUE(s.td.sand->frame.quads.empty());
  EXPECT_EQ(s.round_trip(), text);
}

// Too few rows or too few distinct values give no index pointer.
TEST(TextColumns, IndexPointersNeedRowsAndValues) {
  struct Case {
    const char* name;
    int records;
    uint32_t most;
  };
  for (const Case& c : {Case{"fewer than 256 rows", 250, 9}, Case{"fewer than 8 values", 300, 6}}) {
    SCOPED_TRACE(c.name);
    Searched s(picks_text(c.records, c.most), false, 5);
    ASSERT_EQ(s.result, 0);
    EXPECT_TRUE(m2::dtx::find_index_ptrs(s.td).empty());
    EXPECT_TRUE(s.td.sand->frame.quads.empty());
    EXPECT_EQ(s.round_trip(), s.text);
  }
}

TEST(TextColumns, IndexPairs) {
  struct Case {
    const char* name;
    m2::dtx::PtrSlots ptrs;
    std::string pairs;  // "target/cls/a/b" each
  };
  const std::vector<Case> cases = {
      {"none", {}, ""},
      {"one pointer", {{2, {{1, 0}}}}, ""},
      {"two into one class", {{2, {{1, 0}, {3, 0}}}}, "0/2/1/3 "},
      {"two into different classes", {{2, {{1, 0}, {3, 1}}}}, ""},
      {"the first two decide", {{2, {{1, 0}, {3, 1}, {4, 0}}}, {3, {{0, 1}, {2, 1}, {5, 0}}}}, "1/3/0/2 "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string got;
    for (const m2::dtx::ParKey& p : m2::dtx::index_pairs(c.ptrs))
      got += std::to_string(p.target) + "/" + std::to_string(p.cls) + "/" + std::to_string(p.slot_a) + "/" +
             std::to_string(p.slot_b) + " ";
    EXPECT_EQ(got, c.pairs);
  }
}

// What the frame and the hints hold after the search: the count pointers as links, the
// skeletons as shapes, every class in the order, template classes without a plan decoded slot
// by slot, the line classes and the recurring run lengths, ascending.
TEST(TextColumns, FrameAndHints) {
  Searched s(orders_text(60), false, 5);
  ASSERT_EQ(s.result, 0);
  const m2::dtx::TD& td = s.td;
  const tv::Frame& f = td.sand->frame;
  ASSERT_EQ(f.links.size(), td.count_ptr.size());
  size_t i = 0;
  for (const auto& [x, src] : td.count_ptr) {
    EXPECT_EQ(f.links[i].cls, x);
    EXPECT_EQ(f.links[i].src_cls, src.first);
    EXPECT_EQ(f.links[i].src_slot, src.second);
    ++i;
  }
  EXPECT_EQ(f.shapes.size(), td.skeletons.size());
  EXPECT_EQ(f.order.size(), f.classes.size());
  mcvec<int> order;
  ASSERT_TRUE(m2::dtx::topo_order(f, order));
  EXPECT_EQ(mcvec<int32_t>(order.begin(), order.end()), f.order);
  for (size_t c = 0; c < f.classes.size(); ++c) {
    const tv::Cls& cls = f.classes[c];
    EXPECT_EQ(cls.runs, td.explicit_count[c] != 0);
    EXPECT_TRUE(cls.lat_kind.empty());
    if (!cls.coded) {
      EXPECT_TRUE(cls.order.empty());
      continue;
    }
    mcvec<int> slots;
    ASSERT_TRUE(m2::dtx::slot_order(f, static_cast<int>(c), slots));
    ASSERT_EQ(cls.order.size(), slots.size());
    for (size_t k = 0; k < slots.size(); ++k) {
      EXPECT_EQ(cls.order[k].is_slot, 1);
      EXPECT_EQ(cls.order[k].index, slots[k]);
    }
  }
  const tv::Hints& h = m2::text_hints();
  ASSERT_EQ(h.line_class.size(), td.line_cls.size());
  for (size_t l = 0; l < td.line_cls.size(); ++l) EXPECT_EQ(h.line_class[l], td.line_cls[l]);
  ASSERT_EQ(h.run_lens.size(), td.classes.size());
  for (size_t c = 0; c < td.classes.size(); ++c)
    EXPECT_EQ(h.run_lens[c], tv::Col(td.run_lens[c].begin(), td.run_lens[c].end()));
  EXPECT_EQ(h.latents.size(), td.classes.size());
  // The numeric columns went to the sandbox's decoder.
  const size_t header = static_cast<size_t>(td.line_cls[0]);
  EXPECT_TRUE(td.classes[header].nums[0].empty());
  EXPECT_EQ(td.sand->fwd.dec.cols[header][0].size(), td.classes[header].rows.size());
  EXPECT_EQ(td.sand->fwd.dec.lines, static_cast<long long>(td.n_records));
}

TEST(TextColumns, LatentRuns) {
  struct Case {
    const char* name;
    m2::dtx::LatP lat;
    uint64_t rows;
    std::vector<long long> lengths, values;
  };
  auto lat = [](uint8_t kind, std::vector<int64_t> values, std::vector<int64_t> starts, std::vector<int64_t> segs) {
    m2::dtx::LatP l;
    l.kind = kind;
    l.values.assign(values.begin(), values.end());
    l.seg_starts.assign(starts.begin(), starts.end());
    l.seg_values.assign(segs.begin(), segs.end());
    return l;
  };
  const std::vector<Case> cases = {
      {"no rows", lat(0, {}, {}, {}), 0, {}, {}},
      {"runs of equal values", lat(0, {4, 4, 4, -1, 4, 4}, {}, {}), 6, {3, 1, 2}, {4, -1, 4}},
      {"one value", lat(2, {9}, {}, {}), 1, {1}, {9}},
      {"real segments", lat(1, {}, {0, 3, 4}, {7, 8, 9}), 10, {3, 1, 6}, {7, 8, 9}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto [lengths, values] = m2::dtx::latent_runs(c.lat, c.rows);
    EXPECT_EQ(lengths, tv::Col(c.lengths.begin(), c.lengths.end()));
    EXPECT_EQ(values, tv::Col(c.values.begin(), c.values.end()));
  }
}

// A plan's latents are numbered by position: the keys that name them are rewritten, the class
// gets their kinds and the decoder their values; a key naming a latent the plan lacks throws.
TEST(TextColumns, InstallLatents) {
  Searched s(orders_text(20), false, 5);
  ASSERT_EQ(s.result, 0);
  m2::dtx::NumPlans plans;
  m2::dtx::NumPlan& p = plans[1];
  p.lats.resize(2);
  p.lats[0].id = 7;
  p.lats[0].values.assign(3, 5);
  p.lats[1].id = 3;
  p.lats[1].kind = 1;
  p.lats[1].reals.assign(2, 11);
  p.pipes[0] = {mctest::stage(4, {{4, 1, 3, 0, 0}, {4, 1, 7, 0, 0}, {0, 1, 7, 0, 0}})};
  m2::dtx::install_latents(s.td, plans);
  const mcvec<tv::Key>& keys = plans[1].pipes[0][0].keys;
  EXPECT_EQ(keys[0].w2, 1);
  EXPECT_EQ(keys[1].w2, 0);
  EXPECT_EQ(keys[2].w2, 7);
  const tv::Cls& cls = s.td.sand->frame.classes[1];
  EXPECT_EQ(cls.lat_kind, (mcvec<int32_t>{0, 1}));
  EXPECT_EQ(cls.lat_par.size(), 2u);
  EXPECT_EQ(s.td.sand->fwd.dec.lat_cols[1][0], (tv::Col{5, 5, 5}));
  EXPECT_EQ(s.td.sand->fwd.dec.lat_reals[1][1], (mcvec<unsigned long long>{11, 11}));

  plans[1].pipes[0] = {mctest::stage(4, {{4, 1, 5, 0, 0}})};
  EXPECT_THROW(m2::dtx::install_latents(s.td, plans), std::out_of_range);
}

// Random texts made of a few random line templates (literals between integers, decimals,
// negative numbers, hex and words), in random runs, with records closed by separator lines and a
// few unmatched lines: every one that the search gives a program codes and decodes back byte for
// byte.
TEST(TextColumns, RandomTextsRoundTrip) {
  uint32_t x = 4242;
  auto next = [&](uint32_t n) {
    x = x * 1664525u + 1013904223u;
    return (x >> 8) % n;
  };
  static const char* const literals[] = {" ", ", ", "id=", ": ", "\t", " -> ", "<a>", "{\"k\": ", "; "};
  static const char* const words[] = {"red", "green", "blue", "x", "north", "south"};
  int programs = 0;
  for (int round = 0; round < 150; ++round) {
    const bool markup = round % 4 == 3;
    std::vector<std::vector<int>> templates(1 + next(5));
    for (auto& t : templates) {
      for (uint32_t k = 1 + next(5); k > 0; --k) {
        t.push_back(-1 - static_cast<int>(next(9)));  // a literal
        t.push_back(static_cast<int>(next(5)));       // a value
      }
    }
    auto value = [&](int kind) {
      switch (kind) {
        case 0:
          return std::to_string(next(100000));
        case 1:
          return std::to_string(next(50)) + "." + std::to_string(10 + next(90));
        case 2:
          return std::to_string(static_cast<int>(next(2000)) - 1000);
        case 3: {
          static const char hex[] = "0123456789abcdef";
          std::string h;
          for (int d = 0; d < 4; ++d) h += hex[next(16)];
          return h;
        }
        default:
          return std::string(words[next(6)]);
      }
    };
    std::string text;
    const uint32_t n_lines = 30 + next(500);
    for (uint32_t i = 0; i < n_lines;) {
      const uint32_t t = next(static_cast<uint32_t>(templates.size()));
      for (uint32_t run = 1 + next(4); run > 0 && i < n_lines; --run, ++i) {
        if (next(40) == 0) {
          text += "?? " + std::to_string(next(1000000)) + " !!\n";
          continue;
        }
        for (int piece : templates[t]) text += piece < 0 ? std::string(literals[-1 - piece]) : value(piece);
        text += "\n";
      }
      if (next(3) == 0) text += "--\n";
    }
    if (next(2)) text += "tail";
    SCOPED_TRACE("round " + std::to_string(round));
    Searched s(text, markup, 2 + next(4), round % 3 != 0);
    if (s.result != 0) continue;
    ++programs;
    EXPECT_EQ(s.round_trip(), text);
  }
  EXPECT_GT(programs, 30);
}

}  // namespace
