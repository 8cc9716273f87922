// Tuple field planning on hand-made rows: where character segments split, that no character
// field is wider than a slot can declare, and binary tiles that cover their segment exactly.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mathcodec/discover/tests/tuple_rows.h"
#include "mathcodec/discover/tile_pipelines.h"
#include "tests/support/mathcodec/test_util.h"

namespace {

using Rows = mctest::TupleRows;

TEST(TupleFields, CharacterSplits) {
  // 100 rows: a serial number of many values ahead of a code of few.
  std::vector<std::string> split, whole, quiet;
  for (int i = 0; i < 100; ++i) {
    split.push_back(std::to_string(1000 + i) + (i % 2 ? "AB" : "CD"));
    whole.push_back("QQQQ" + std::to_string(i % 10));  // the last byte alone has 10 values
    quiet.push_back(std::string("XY") + static_cast<char>('a' + i % 3));
  }
  const struct {
    std::vector<std::string> texts;
    std::vector<std::pair<uint64_t, uint64_t>> fields;
  } cases[] = {
      {split, {{0, 4}, {4, 2}}},  // suffixes from byte 3 on first take more than 5 values
      {whole, {{0, 5}}},
      {quiet, {{0, 3}}},
  };
  for (const auto& c : cases) {
    const Rows r(c.texts);
    const m2::DSeg seg = m2::plan_char_segment(r.rows, 0, c.texts[0].size());
    EXPECT_EQ(seg.kind, 1u);
    ASSERT_EQ(seg.char_fields.size(), c.fields.size());
    for (size_t i = 0; i < c.fields.size(); ++i) {
      EXPECT_EQ(seg.char_fields[i], c.fields[i]);
      EXPECT_EQ(seg.slots[i].kind, 2);
      EXPECT_EQ(seg.slots[i].width, static_cast<int32_t>(c.fields[i].second));
      EXPECT_EQ(seg.slots[i].align, 2);
      EXPECT_EQ(seg.slots[i].lead0, 1);
    }
  }
}

TEST(TupleFields, WideCharacterFieldsStayWithinASlot) {
  std::vector<std::string> texts;
  for (int i = 0; i < 60; ++i) texts.push_back(std::string(150, 'k') + std::to_string(10 + i));
  const Rows r(texts);
  const m2::DSeg seg = m2::plan_char_segment(r.rows, 0, 152);
  uint64_t at = 0;
  for (const auto& [off, len] : seg.char_fields) {
    EXPECT_EQ(off, at);
    EXPECT_LE(len, 64u);
    at += len;
  }
  EXPECT_EQ(at, 152u);
  EXPECT_GE(seg.char_fields.size(), 3u);
}

TEST(TupleFields, BinaryTilesCoverTheSegment) {
  mctest::Rng rng{4};
  std::vector<std::string> texts;
  for (int i = 0; i < 400; ++i) {
    std::string s;
    const uint32_t v = 70000 + 5u * static_cast<uint32_t>(i);
    for (int k = 0; k < 4; ++k) s.push_back(static_cast<char>(v >> (8 * k)));
    s.push_back(static_cast<char>(rng.below(3)));
    s.push_back(static_cast<char>(rng.below(256)));
    s.push_back(static_cast<char>(rng.below(256)));
    texts.push_back(s);
  }
  const Rows r(texts);
  for (uint64_t width : {1u, 3u, 7u}) {
    const m2::DSeg seg = m2::plan_binary_segment(r.rows, 0, width);
    EXPECT_EQ(seg.kind, 0u);
    EXPECT_TRUE(seg.stages.empty());
    uint64_t at = 0;
    for (const m2::Tile& t : seg.tiles) {
      EXPECT_EQ(t.offset, at);
      at += static_cast<uint64_t>(t.size);
    }
    EXPECT_EQ(at, width);
  }
  // The counter is one 4-byte field, and its deltas are cheaper than its values.
  mcvec<m2::DSeg> segs{m2::plan_binary_segment(r.rows, 0, 7)};
  m2::plan_tile_stages(r.rows, segs, {});
  const m2::DSeg& seg = segs[0];
  ASSERT_FALSE(seg.tiles.empty());
  EXPECT_EQ(seg.tiles[0].size, 4);
  EXPECT_EQ(seg.tiles[0].type, 0);
  ASSERT_EQ(seg.stages.size(), seg.tiles.size());
  ASSERT_FALSE(seg.stages[0].empty());
  EXPECT_EQ(seg.stages[0][0].tag, 0);
}

}  // namespace
