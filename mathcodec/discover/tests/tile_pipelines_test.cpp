// Tile stage planning on hand-made records of a string and a binary segment: integer tiles that
// repeat a printed number as a float become float tiles predicted from it, others keep their
// type, and float tiles start with the cheapest of their seeds.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "mathcodec/discover/tile_pipelines.h"
#include "tests/support/mathcodec/test_util.h"

using namespace mc;

namespace {

// Records of a text "t=<tenths / 10> n=<count>" (segment 0) and eight bytes (segment 1). Both
// numbers grow slowly, so that the binary fields that repeat them are cut as whole 4- and 8-byte
// tiles (their differences are small).
struct Records {
  std::vector<std::string> bodies;
  mcvec<m2::TRow> rows;
  mcvec<m2::DSeg> segs;
  m2::TextSlots slots;

  // `fill` writes the eight bytes of row i from its tenths and count.
  Records(size_t n, void (*fill)(unsigned char*, int tenths, int count, mctest::Rng&)) {
    mctest::Rng rng{8};
    for (size_t i = 0; i < n; ++i) {
      const int tenths = 20000 + 3 * static_cast<int>(i) + static_cast<int>(rng.below(3));
      const int count = 100000 + 7 * static_cast<int>(i) + static_cast<int>(rng.below(5));
      std::string text = "t=" + std::to_string(tenths / 10) + "." + std::to_string(tenths % 10);
      text += " n=" + std::to_string(count);
      std::string body = text + std::string(8, '\0');
      fill(reinterpret_cast<unsigned char*>(body.data() + text.size()), tenths, count, rng);
      bodies.push_back(std::move(body));
    }
    for (size_t i = 0; i < n; ++i) {
      m2::TRow r;
      r.body = reinterpret_cast<const unsigned char*>(bodies[i].data());
      r.len = bodies[i].size();
      const uint32_t text = static_cast<uint32_t>(r.len - 8);
      r.cells = {{0, text}, {text, 8}};
      rows.push_back(std::move(r));
    }
    segs.push_back(m2::plan_string_segment(rows, 0, slots));
    segs.push_back(m2::plan_binary_segment(rows, 1, 8));
    m2::plan_tile_stages(rows, segs, slots);
  }

  const m2::Tile& tile(uint64_t offset) const {
    for (const m2::Tile& t : segs[1].tiles)
      if (t.offset == offset) return t;
    throw std::runtime_error("no tile there");
  }
  const mcvec<tv::TStage>& stages(uint64_t offset) const {
    for (size_t i = 0; i < segs[1].tiles.size(); ++i)
      if (segs[1].tiles[i].offset == offset) return segs[1].stages[i];
    throw std::runtime_error("no tile there");
  }
};

TEST(TilePipelines, FloatsOfPrintedNumbersArePredictedFromThem) {
  // A single of the printed decimal, then four random bytes.
  const Records r(600, [](unsigned char* p, int tenths, int, mctest::Rng& rng) {
    const float f = static_cast<float>(tenths) / 10.0f;
    const uint32_t noise = static_cast<uint32_t>(rng.next());
    std::memcpy(p, &f, 4);
    std::memcpy(p + 4, &noise, 4);
  });
  ASSERT_EQ(r.segs[0].parts.size(), 4u);
  // The cut takes the field as an integer; the text number it repeats makes it a float.
  EXPECT_EQ(m2::plan_binary_segment(r.rows, 1, 8).tiles[0].type, 0);
  const m2::Tile& t = r.tile(0);
  EXPECT_EQ(t.size, 4);
  EXPECT_EQ(t.type, 2);
  const mcvec<tv::TStage>& s = r.stages(0);
  ASSERT_FALSE(s.empty());
  EXPECT_EQ(s[0].tag, 24);
  EXPECT_EQ(s[0].width, 32);
  EXPECT_EQ(s[0].pow10, 1);
  ASSERT_EQ(s[0].keys.size(), 1u);
  EXPECT_EQ(s[0].keys[0].kind, 0);
  EXPECT_EQ(s[0].keys[0].w1, 0);
  EXPECT_EQ(s[0].keys[0].w2, 0);
  for (const m2::Tile& other : r.segs[1].tiles)
    if (other.offset != 0) {
      EXPECT_EQ(other.type, 0);
    }
  EXPECT_EQ(r.segs[1].stages.size(), r.segs[1].tiles.size());
}

TEST(TilePipelines, DoublesOfPrintedDecimals) {
  const Records r(600, [](unsigned char* p, int tenths, int, mctest::Rng&) {
    const double d = tenths / 10.0;
    std::memcpy(p, &d, 8);
  });
  const m2::Tile& t = r.tile(0);
  ASSERT_EQ(t.size, 8);
  EXPECT_EQ(t.type, 2);
  const mcvec<tv::TStage>& s = r.stages(0);
  ASSERT_FALSE(s.empty());
  EXPECT_EQ(s[0].tag, 24);
  EXPECT_EQ(s[0].width, 64);
  EXPECT_EQ(s[0].pow10, 1);
  EXPECT_EQ(s[0].keys[0].w2, 0);
}

TEST(TilePipelines, UnrelatedFieldsKeepTheirType) {
  // Random integers and a float on a lattice of quarters that no text number repeats.
  const Records r(600, [](unsigned char* p, int, int, mctest::Rng& rng) {
    const uint32_t v = static_cast<uint32_t>(rng.next());
    const float f = static_cast<float>(rng.below(4000)) / 4.0f + 1000.0f;
    std::memcpy(p, &v, 4);
    std::memcpy(p + 4, &f, 4);
  });
  for (size_t i = 0; i < r.segs[1].tiles.size(); ++i) {
    const m2::Tile& t = r.segs[1].tiles[i];
    for (const tv::TStage& s : r.segs[1].stages[i]) EXPECT_NE(s.tag, 24);
    if (t.offset < 4) {
      EXPECT_EQ(t.type, 0);
    }
    if (t.type == 2) {
      ASSERT_FALSE(r.segs[1].stages[i].empty());
      const int first = r.segs[1].stages[i][0].tag;
      EXPECT_TRUE(first == 22 || first == 23) << first;
    }
  }
}

}  // namespace
