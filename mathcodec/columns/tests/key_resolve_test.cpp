/*
 * Checks how a decoder turns a key into a column, and how the keyrank table hands out identifiers.
 * The key tests fill the decoder's tables by hand and then call rI or rD. Some kinds return a
 * stored column directly, while others build a new one that is kept in key_cache, so a test that
 * changes the inputs must use a different key or clear the cache first.
 */
#include <vector>

#include <gtest/gtest.h>

#include "mathcodec/columns/column_decoder.h"
#include "mathcodec/columns/keyrank_table.h"
#include "tests/support/mathcodec/test_util.h"

using namespace mc;

namespace {

using mctest::message_of;
using tv::Col;
using tv::Key;
using V = std::vector<long long>;

// Values below 16 are their own class; the others expect 16 plus the bit length of the magnitude,
// at most 40. So -20 has 5 bits and gives 21, 8388607 has 23 and gives 39, and 2^63 stops at 40.
// Kind 3 is the same column one row later, with 0 in front.
TEST(KeyResolve, MagnitudeClassesOfTheRawColumn) {
  tv::Decoder d;
  d.raw.assign(1, mcvec<Col>{Col{-20, 15, 16, 8388607, 8388608, static_cast<long long>(1ull << 63)}});
  EXPECT_EQ(V(d.rI(Key{2, 0, 0})), (V{21, 15, 21, 39, 40, 40}));
  EXPECT_EQ(V(d.rI(Key{3, 0, 0})), (V{0, 21, 15, 21, 39, 40}));
  // A resolved key keeps its column when the raw column changes afterwards.
  d.raw[0][0] = Col{1};
  EXPECT_EQ(d.rI(Key{2, 0, 0}).size(), 6u);
  d.raw.assign(1, mcvec<Col>{Col{7}});
  // The last number makes this key differ from the cached one, so the new raw column is read.
  EXPECT_EQ(V(d.rI(Key{3, 0, 0, 0, 1})), V{0});  // a one-row column
}

TEST(KeyResolve, DirectKindsAndFailures) {
  tv::Decoder d;
  d.cols.assign(1, mcvec<Col>{Col{1, 2}});
  d.tapped.assign(1, mcvec<Col>{Col{3}});
  d.lat_cols.assign(1, mcvec<Col>{Col{4}});
  d.lat_reals.assign(1, mcvec<mcvec<unsigned long long>>{mcvec<unsigned long long>{5}});
  // Comparing addresses shows that the stored column itself is returned, not a copy.
  EXPECT_EQ(&d.rI(Key{0, 0, 0}), &d.cols[0][0]);
  EXPECT_EQ(V(d.rI(Key{6, 0, 0})), V{3});
  EXPECT_EQ(V(d.rI(Key{4, 0, 0})), V{4});
  EXPECT_EQ(d.rD(Key{4, 0, 0})[0], 5u);
  EXPECT_EQ(message_of([&] { d.rD(Key{0, 0, 0}); }), "real key must be a latent");
  EXPECT_EQ(message_of([&] { d.rI(Key{0, 0, 1}); }), "index out of range");
  EXPECT_EQ(message_of([&] { d.rI(Key{0, -1, 0}); }), "index out of range");
  EXPECT_EQ(message_of([&] { d.rI(Key{9, 0, 0}); }), "bad key resolve");
}

TEST(KeyResolve, PairsNameTheEarliestPartner) {
  tv::Decoder d;
  d.lines = 2;
  d.row_line = {Col{0, 0, 0, 1, 1}, Col{0, 0, 1, 1}};  // A: three rows in record 0, two in 1
  d.cols = {mcvec<Col>{}, mcvec<Col>{Col{1, 3, 2, 1}, Col{3, 2, 0, 1}}};
  // B row 0 pairs A rows 0 and 2, row 1 pairs 1 and 2, row 2 has p <= 0, row 3 has p = q.
  EXPECT_EQ(V(d.rI(Key{7, 0, 1, 0, 1})), (V{-1, -1, 0, -1, -1}));
  // Record 5 does not exist when lines is 2. The cache has to be emptied, or the column built
  // above would be returned without reading row_line.
  d.row_line[1][0] = 5;
  d.key_cache.clear();
  EXPECT_EQ(message_of([&] { d.rI(Key{7, 0, 1, 0, 1}); }), "index out of range");
}

TEST(KeyResolve, JoinTakesTheValueOfTheSameRecord) {
  tv::Decoder d;
  d.dense = {1, 1};
  d.ident = {0, 1, 2};
  d.row_line = {Col{}, Col{}};
  d.line_row = {Col{}, Col{}};
  d.cols = {mcvec<Col>{Col{7, 8, 9}}, mcvec<Col>{}};
  EXPECT_EQ(&d.rI(Key{8, 0, 0, 1}), &d.cols[0][0]);  // dense on both sides: the column itself
  EXPECT_TRUE(d.key_cache.empty());
  d.dense = {0, 0};
  d.row_line = {Col{0, 2}, Col{0, 1, 2, 2}};
  d.cols[0][0] = Col{7, 9};
  // Record 1 has no row on the source side, so its value is 0; both rows of record 2 get 9.
  EXPECT_EQ(V(d.rI(Key{8, 0, 0, 1})), (V{7, 0, 9, 9}));
  // The entry for record 1 names row 1, which belongs to record 2, so the result there must still
  // be 0.
  d.line_row = {Col{0, 1, 1}, Col{}};
  EXPECT_EQ(V(d.rI(Key{8, 0, 0, 1, 1})), (V{7, 0, 9, 9}));
}

TEST(KeyrankTable, IdentifiersSurviveGrowth) {
  tv::KRTable t(2);
  EXPECT_EQ(t.id(0), 0u);  // hash 0 is an ordinary context
  for (uint64_t h = 1; h < 512; ++h) EXPECT_EQ(t.id(h * 7919), h);
  // 512 identifiers fill half of the 1024 slots; the next one doubles the table.
  EXPECT_EQ(t.mask, 1023u);
  EXPECT_EQ(t.id(512 * 7919), 512u);
  EXPECT_EQ(t.mask, 2047u);
  for (uint64_t h = 1; h < 513; ++h) ASSERT_EQ(t.id(h * 7919), h);
  EXPECT_EQ(t.id(0), 0u);
  EXPECT_EQ(t.values.size(), 513u * 2);
}

TEST(KeyrankTable, CollidingHashesProbeUpward) {
  tv::KRTable t(1);
  std::vector<uint64_t> same;
  // Repeats the table's slot computation to find two hashes whose first slot is 1023, the last
  // one.
  for (uint64_t h = 1; same.size() < 2 && h < 100000; ++h)
    if ((((h * 0x9e3779b97f4a7c15ull) >> 32) & 1023) == 1023) same.push_back(h);
  ASSERT_EQ(same.size(), 2u);
  const uint32_t i0 = t.id(same[0]), i1 = t.id(same[1]);
  EXPECT_NE(i0, i1);
  EXPECT_EQ(t.slot_id[1023], i0);
  EXPECT_EQ(t.slot_id[0], i1);  // wrapped past the last slot
}

TEST(SourceTables, NeverPresent) {
  for (int32_t i : {0, 1000000, -1}) EXPECT_NE(message_of([&] { tv::table_of(i); }).find("is missing"), std::string::npos);
}

}  // namespace
