/*
 * Runs 64-bit integers through tv::ext_serialize and tv::ext_read in forms 0 to 4. Literal bytes
 * pin the layouts, round trips read two streams from one block, and malformed blocks must raise
 * fixed messages. The block stores no count, so the reader is told how many values to expect. It
 * advances a position owned by the caller: consecutive reads share that variable, and unrelated
 * ones start again from 0.
 */
#include <gtest/gtest.h>

#include "mathcodec/engine/ext_forms.h"
#include "tests/support/mathcodec/test_util.h"

using namespace mc;

namespace {

using mctest::message_of;

std::vector<unsigned char> serialize(std::vector<long long> v, int form, int width) {
  mcvec<unsigned char> out;
  tv::ext_serialize(mcvec<long long>(v), form, width, out);
  return std::vector<unsigned char>(out);
}

// The result is sized to n beforehand because ext_read writes through a bare pointer and can't
// grow it.
std::vector<long long> read_back(const std::vector<unsigned char>& b, int form, int width, uint64_t n,
                                 uint64_t* pos) {
  std::vector<long long> out(n);
  tv::ext_read(b.data(), b.size(), pos, form, width, n, out.data());
  return out;
}

TEST(ExternalForms, ByteVectors) {
  using B = std::vector<unsigned char>;
  // Signed values are zigzag mapped first, 1 to 2 and -1 to 1. Form 3 then writes all low bytes
  // before all high bytes: 02 01, then 00 00.
  EXPECT_EQ(serialize({1, -1}, 3, 2), (B{0x02, 0x01, 0x00, 0x00}));
  // 300 maps to 600 = 0x0258. Form 4 puts the high byte first and form 2 the low byte; at width 1
  // just 0x58 is left.
  EXPECT_EQ(serialize({300}, 4, 2), (B{0x02, 0x58}));
  EXPECT_EQ(serialize({300}, 2, 2), (B{0x58, 0x02}));
  EXPECT_EQ(serialize({300}, 4, 1), (B{0x58}));
  EXPECT_EQ(serialize({300}, 2, 1), (B{0x58}));
  EXPECT_EQ(serialize({-1}, 1, 1), (B{0x01}));
  // INT64_MIN maps to 2^64 - 1, the longest varint: nine bytes of seven bits and a last byte
  // holding the one remaining bit.
  B min = serialize({INT64_MIN}, 1, 1);
  EXPECT_EQ(min.size(), 10u);
  EXPECT_EQ(min.back(), 0x01);
  // Form 0 skips the zigzag step and keeps the low byte: 300 - 256 = 44, and -1 becomes 255.
  EXPECT_EQ(serialize({300, -1, 7}, 0, 1), (B{44, 255, 7}));
  uint64_t pos = 0;
  // The lost high byte doesn't come back: 0x58 = 88 maps back to 44, not 300.
  EXPECT_EQ(read_back({0x58}, 2, 1, 1, &pos), std::vector<long long>{44});
  pos = 0;
  EXPECT_EQ(read_back({44, 255}, 0, 1, 2, &pos), (std::vector<long long>{44, 255}));
}

TEST(ExternalForms, EveryFormRoundTripsValuesThatFit) {
  mctest::Rng rng{3};
  std::vector<long long> vals;
  // The signed shift by 0 to 63 bits varies the magnitude, so short and long varints both occur.
  for (int i = 0; i < 500; ++i) vals.push_back(static_cast<long long>(rng.next()) >> rng.below(64));
  vals.push_back(INT64_MIN);
  vals.push_back(INT64_MAX);
  vals.push_back(0);
  std::vector<long long> bytes;
  // Form 0 at width 1 reads back unsigned bytes, so 0 to 255 is the range that survives it.
  for (int i = 0; i < 256; ++i) bytes.push_back(i);
  struct Case {
    int form, width;
    const std::vector<long long>* v;
  } cases[] = {{0, 1, &bytes}, {1, 1, &vals}, {2, 8, &vals}, {3, 8, &vals}, {4, 8, &vals}};
  for (const Case& c : cases) {
    // Two streams back to back in one block, as the router writes them.
    mcvec<unsigned char> block;
    tv::ext_serialize(mcvec<long long>(*c.v), c.form, c.width, block);
    tv::ext_serialize(mcvec<long long>(*c.v), c.form, c.width, block);
    std::vector<unsigned char> b(block);
    uint64_t pos = 0;
    EXPECT_EQ(read_back(b, c.form, c.width, c.v->size(), &pos), *c.v) << c.form;
    EXPECT_EQ(read_back(b, c.form, c.width, c.v->size(), &pos), *c.v) << c.form;
    EXPECT_EQ(pos, b.size());
    EXPECT_TRUE(serialize({}, c.form, c.width).empty());
  }
}

TEST(ExternalForms, ReaderErrors) {
  uint64_t pos = 0;
  // Five values of width 4 need 20 bytes, one more than there are. The position must stay where it
  // was on this failure.
  std::vector<unsigned char> nineteen(19, 1);
  EXPECT_EQ(message_of([&] { read_back(nineteen, 2, 4, 5, &pos); }), "external block too short");
  EXPECT_EQ(pos, 0u);
  // Both bytes have the continuation bit set, so the block ends inside the varint.
  std::vector<unsigned char> cut = {0x80, 0x80};
  EXPECT_EQ(message_of([&] { read_back(cut, 1, 1, 1, &pos); }), "external block too short");
  pos = 0;
  // The tenth byte still asks for another, which a 64-bit value can't need, so this is a bad
  // varint and not a short block.
  std::vector<unsigned char> ten(10, 0xFF);
  EXPECT_EQ(message_of([&] { read_back(ten, 1, 1, 1, &pos); }), "bad external varint");
  pos = 0;
  EXPECT_EQ(message_of([&] { read_back({1, 2}, 0, 1, 3, &pos); }), "external block too short");
  pos = 0;
  EXPECT_EQ(read_back({}, 3, 8, 0, &pos).size(), 0u);
}

}  // namespace
