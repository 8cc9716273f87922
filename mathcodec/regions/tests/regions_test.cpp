/*
 * Checks the bytes that frames are written as, the errors for bodies that break the rules, and the
 * order of a record region's columns. Writing and reading both go through the kind table, picked
 * by a frame's tag or a kind number. Widths and offsets are varints, an intgrid stage's signed
 * numbers are zigzag coded, and a grid stage's floats are stored as eight little-endian bytes
 * each.
 */
#include <cstring>

#include <gtest/gtest.h>

#include "mathcodec/engine/mathcodec.h"
#include "mathcodec/regions/region_kind0.h"
#include "tests/support/mathcodec/region_builders.h"
#include "tests/support/mathcodec/test_util.h"

using namespace mc;

namespace {

using Bytes = std::vector<unsigned char>;
using mctest::message_of;
using mctest::record;
using mctest::slot;
using mctest::stage;

Bytes body_of(const m2::Frame& f) {
  mcvec<unsigned char> out;
  m2::kind_of(f.tag).write(*m2::make_f0(f), out);
  return Bytes(out.begin(), out.end());
}

// Reads a body back through the kind table, as the decoder does; the error message or "".
std::string read_error(int kind, const Bytes& body, uint64_t length = 1 << 20) {
  // The kind byte stands in front as in a whole program, but reading starts after it, since the
  // kind has already been used to pick the reader.
  Bytes prog(body.size() + 1, static_cast<unsigned char>(kind));
  std::copy(body.begin(), body.end(), prog.begin() + 1);
  return message_of([&] {
    Rd rd{prog.data() + 1, prog.data() + prog.size()};
    m2::kind_of(kind).read(rd, length);
  });
}

TEST(Regions, BodyBytes) {
  // In order: record width 4, one slot, its offset 0, size 2, type 0 and byte order 0, then one
  // stage with code 1.
  EXPECT_EQ(body_of(record(4, {slot(0, 2, 0, 0, {stage(kStageDelta)})})), (Bytes{4, 1, 0, 2, 0, 0, 1, 1}));
  Stage ig = stage(kStageIntgrid);
  ig.scale = 10;
  ig.offset = -3;
  Bytes b = body_of(record(4, {slot(0, 2, 0, 0, {stage(kStageDelta), ig})}));
  // Stage code 4, then zigzag values: 10 becomes 20 (0x14) and -3 becomes 5.
  EXPECT_EQ(Bytes(b.end() - 3, b.end()), (Bytes{4, 0x14, 5}));
  Stage g = stage(kStageGrid);
  g.float_size = 8;
  g.step = 0x3F847AE147AE147Bull;
  g.divisor = 0x4059000000000000ull;
  b = body_of(record(8, {slot(0, 8, 2, 0, {g})}));
  Bytes grid_body = {3, 8, 0x7B, 0x14, 0xAE, 0x47, 0xE1, 0x7A, 0x84, 0x3F};
  // The 14 zeros are the 8 bytes of the origin and the 6 low bytes of the divisor, whose top bytes
  // 0x59 and 0x40 follow.
  grid_body.resize(24, 0);
  grid_body.push_back(0x59);
  grid_body.push_back(0x40);
  EXPECT_EQ(Bytes(b.end() - 26, b.end()), grid_body);
  m2::Frame image;
  image.tag = 2;
  image.width = 640;
  image.sample_size = 1;
  image.predictor = 4;
  // 640 is 5 * 128, so its varint is 0x80, 5.
  EXPECT_EQ(body_of(image), (Bytes{0x80, 5, 1, 0, 0, 4}));
  EXPECT_EQ(body_of(m2::Frame()), Bytes{});
  for (const m2::Frame& f : {record(4, {slot(0, 2, 0, 0, {stage(kStageDelta), ig})}), record(8, {slot(0, 8, 2, 0, {g})}), image})
    EXPECT_EQ(read_error(f.tag, body_of(f)), "");
}

TEST(Regions, RecordForwardOrder) {
  const Bytes data = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  mcvec<mcvec<long long>> streams;
  m2::K_RECORD.forward(*m2::make_f0(record(4, {slot(0, 2, 0, 0)})), data.data(), data.size(), streams);
  ASSERT_EQ(streams.size(), 4u);
  // Nine bytes make two records of 4 and a tail of 1. The slot's column comes first, then one
  // column for each byte no slot covers, then the tail.
  EXPECT_EQ(streams[0], (mcvec<long long>{0x0201, 0x0605}));
  EXPECT_EQ(streams[1], (mcvec<long long>{3, 7}));
  EXPECT_EQ(streams[2], (mcvec<long long>{4, 8}));
  EXPECT_EQ(streams[3], (mcvec<long long>{9}));
  const Bytes fe = {0xFF, 0xFE};
  mcvec<mcvec<long long>> signed_streams;
  m2::K_RECORD.forward(*m2::make_f0(record(2, {slot(0, 2, 1, 1)})), fe.data(), 2, signed_streams);
  // Signed and high byte first, FF FE is -2; low byte first it would be -257.
  EXPECT_EQ(signed_streams[0], mcvec<long long>{-2});
}

TEST(Regions, ReadErrors) {
  struct Case {
    int kind;
    Bytes body;
    const char* error;
  };
  // In the row with the long offset, the varint is 2^64 - 1, so adding the size 1 wraps to 0; a
  // plain sum against the width would let it pass. The "bits stage" message also covers a float
  // slot whose size differs from the stage's, as with 8 and 4.
  const Case cases[] = {
      {2, {0, 1, 0, 0, 0}, "bad image frame"},
      {2, {3, 3, 0, 0, 0}, "bad image frame"},
      {2, {3, 1, 0, 0, 5}, "bad image frame"},
      {2, {3, 1, 0}, "truncated"},
      {1, {0}, "zero record width"},
      {1, {4, 1, 0, 3, 0, 0, 0}, "bad slot"},
      {1, {4, 1, 0, 16, 0, 0, 0}, "bad slot"},
      {1, {4, 1, 3, 2, 0, 0, 0}, "bad slot"},
      {1, {4, 1, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 1, 1, 0, 0, 0}, "bad slot"},
      {1, {8, 1, 0, 8, 2, 0, 1, 1}, "delta on float"},
      {1, {8, 1, 0, 8, 2, 0, 1, 2}, "pool on float"},
      {1, {8, 1, 0, 8, 2, 0, 1, 4, 2, 0}, "bad intgrid"},
      {1, {8, 1, 0, 8, 2, 0, 0}, "float slot without Bits/Grid"},
      {1, {8, 1, 0, 8, 2, 0, 1, 0, 4}, "bits stage on a non-float slot"},

      {1, {8, 1, 0, 8, 0, 0, 1, 0, 8}, "bits stage on a non-float slot"},
      {1, {8, 1, 0, 8, 0, 0, 1, 4, 0, 0}, "bad intgrid"},
      {1, {8, 1, 0, 8, 0, 0, 1, 5}, "unknown stage"},
      {1, {8, 1, 0, 8, 0, 0, 2, 1}, "truncated"},
      {1, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, "bad varint"},
  };
  for (const Case& c : cases) EXPECT_EQ(read_error(c.kind, c.body), c.error) << c.error;
  // A grid stage after the first is refused once its 25 parameter bytes are read.
  Bytes second_grid = {8, 1, 0, 8, 2, 0, 2, 0, 8, 3, 8};
  second_grid.resize(second_grid.size() + 24, 0);
  EXPECT_EQ(read_error(1, second_grid), "grid stage on a non-float slot");
  // One byte short, the parameters run out before the stage's place is judged, so truncation is
  // reported instead.
  second_grid.pop_back();
  EXPECT_EQ(read_error(1, second_grid), "truncated");
}

TEST(Regions, HostileRecordWidthFailsBeforeAllocating) {
  // A width of 2^63 in a region of 100 bytes: refused at once, nothing sized by the width.
  const Bytes body = {0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01, 0};
  EXPECT_EQ(read_error(1, body, 100), "record wider than its region");
  // The limit is inclusive: a record may be exactly as wide as its region, 100 here, but not 101.
  EXPECT_EQ(read_error(1, {101, 0}, 100), "record wider than its region");
  EXPECT_EQ(read_error(1, {100, 0}, 100), "");
}

}  // namespace
