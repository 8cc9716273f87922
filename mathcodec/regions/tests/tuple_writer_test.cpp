/*
 * Builds tuple layouts and segments in memory, writes them with write_tuple_body and reads the
 * bytes back through K_TUPLE, casting the result to FTu to compare fields. The first case also
 * pins the exact bytes, so a format change made alike in writer and reader still fails. The last
 * case expects the writer to refuse a stage.
 */
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/mathcodec/test_util.h"
#include "mathcodec/regions/tuple_writer.h"

using namespace mc;

namespace {

using mctest::message_of;
using Bytes = std::vector<unsigned char>;

tv::Slot token_field(int32_t width) {
  tv::Slot s;
  s.kind = 2;
  s.align = 2;
  s.lead0 = 1;
  s.width = width;
  return s;
}

TEST(TupleWriter, Examples) {
  m2::FTu layout;
  layout.len_width = 2;
  layout.big_endian = 1;
  layout.rec_align = 4;
  m2::DSeg chars;
  chars.kind = 1;
  chars.width = 7;
  chars.char_fields = {{0, 3}, {3, 4}};
  chars.slots = {token_field(3), token_field(4)};
  m2::DSeg tiles;
  tiles.kind = 0;
  tiles.width = 4;
  tiles.tiles = {{0, 0, 2}, {2, 0, 2}};
  tv::TStage delta;
  tiles.stages = {{delta}, {}};
  const mcvec<unsigned char> body = m2::write_tuple_body(layout, {chars, tiles});
  // The first row ends with the segment count, 2. In the second, both token slots start 0x92, 0x10
  // and differ only in the width after it. In the third, tile {2, 0, 2} comes out as 2, 2, 0: its
  // last member goes before its middle one.
  const Bytes expected = {0, 2, 1, 4, 0, 0, 0, 2,
                          1, 7, 2, 0, 3, 0x92, 0x10, 3, 0, 3, 4, 0x92, 0x10, 4, 0,
                          0, 4, 2, 0, 2, 0, 1, 0, 2, 2, 0, 0};
  EXPECT_EQ(Bytes(body.begin(), body.end()), expected);
  Rd rd{body.data(), body.data() + body.size()};
  const auto p = m2::K_TUPLE.read(rd, 100);
  // Leftover bytes would mean that writer and reader disagree on the format.
  EXPECT_EQ(rd.cur, rd.end);
  const auto& tu = static_cast<const m2::FTu&>(*p);
  EXPECT_EQ(tu.segs[0].cfields[1].second, 4u);
  EXPECT_EQ(tu.frame.classes[0].parts[1].slot.width, 4);
  EXPECT_EQ(tu.frame.classes[1].parts[0].slot.stages.size(), 1u);
}

TEST(TupleWriter, LayoutAndTemplatesReadBack) {
  m2::FTu layout;
  layout.tag_width = 3;
  layout.rec_align = 2;
  // The explicit length keeps the embedded NUL; from the bare literal the string would end after
  // "a".
  layout.tag_ext = {{std::string("a\0c", 3), 2}, {"xyz", 0}};
  layout.hdr_pred = {{{0, 1}, 'a'}, {{2, 0}, 'c'}};
  layout.ext_pred = {{{1, 1}, 9}};
  m2::DSeg text;
  text.kind = 2;
  tv::Part lit;
  lit.text = "n=";
  tv::Part num;
  num.lit = false;
  num.slot.kind = 1;
  num.slot.dec = 2;
  num.slot.exc = 1;
  num.slot.stages = {tv::TStage()};
  text.parts = {lit, num};
  const mcvec<unsigned char> body = m2::write_tuple_body(layout, {text});
  Rd rd{body.data(), body.data() + body.size()};
  const auto p = m2::K_TUPLE.read(rd, 100);
  const auto& tu = static_cast<const m2::FTu&>(*p);
  EXPECT_EQ(tu.tag_ext, layout.tag_ext);
  EXPECT_EQ(tu.hdr_pred, layout.hdr_pred);
  EXPECT_EQ(tu.ext_pred, layout.ext_pred);
  const tv::Cls& c = tu.frame.classes[0];
  ASSERT_EQ(c.parts.size(), 2u);
  EXPECT_EQ(c.parts[0].text, "n=");
  EXPECT_EQ(c.parts[1].slot.dec, 2);
  EXPECT_EQ(c.parts[1].slot.exc, 1);
  // The literal part takes no slot, so two parts give one.
  EXPECT_EQ(c.n_slots, 1);
}

TEST(TupleWriter, StagesItCannotWrite) {
  m2::FTu layout;
  m2::DSeg tiles;
  tiles.width = 1;
  tiles.tiles = {{0, 0, 1}};
  tv::TStage keysub;
  keysub.tag = 4;
  tiles.stages = {{keysub}};
  EXPECT_EQ(message_of([&] { m2::write_tuple_body(layout, {tiles}); }), "discovery: cannot write stage 4");
}

}  // namespace
