/*
 * Checks the bit-level codes that block headers are made of: plain fields, sized numbers,
 * Exp-Golomb codes and frequency tables. Exact bit patterns pin the stored format, while round
 * trips check that reader and writer agree on values and on the number of bits used. Hand-built
 * damaged input must end in a specific error message. Codes are written back to back and read from
 * one reader, so a wrong length in one also upsets those after it.
 */
#include <gtest/gtest.h>

#include "mathcodec/engine/bit_io.h"
#include "tests/support/mathcodec/test_util.h"

using namespace mc;

namespace {

using mctest::bit_string;
using mctest::from_bits;
using mctest::message_of;
using mctest::written;

// Random widths from 0 to 64 make fields start at every bit offset and cross byte and word
// borders.
TEST(BitStreams, FieldsRoundTripAtEveryAlignment) {
  mctest::Rng rng{42};
  std::vector<std::pair<uint64_t, unsigned>> fields;
  for (int i = 0; i < 3000; ++i) {
    unsigned w = static_cast<unsigned>(rng.below(65));
    // Width 64 is taken apart because shifting a 64-bit one by 64 is undefined.
    uint64_t v = w == 64 ? rng.next() : rng.next() & ((1ull << w) - 1);
    fields.emplace_back(v, w);
  }
  auto wr = written([&](BW& w) {
    for (auto [v, n] : fields) w.put64(v, n);
  });
  BR r = wr.reader();
  for (auto [v, n] : fields) ASSERT_EQ(r.read(n), v);
  EXPECT_EQ(r.pos, wr.bits);
  EXPECT_FALSE(r.damaged);
}

TEST(BitStreams, WriterFinishesOnAByteAndReaderFlagsLoadsPastItsMemory) {
  mcvec<unsigned char> out;
  BW w{&out};
  w.put64(0x1F, 5);
  w.finish();
  EXPECT_EQ(out.size(), 1u);
  out.clear();
  BW w2{&out};
  w2.put64(0x1FFFFFFFFull, 33);
  // 33 bits fill four bytes, which are already out; the remaining bit waits until finish pads it
  // to a fifth byte.
  EXPECT_EQ(out.size(), 4u);
  w2.finish();
  EXPECT_EQ(out.size(), 5u);

  unsigned char mem[9] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  BR r{mem, 0, 9, 0};
  EXPECT_EQ(r.read(8), 0xFFu);
  EXPECT_EQ(r.read(8), 0xFFu);  // loads bytes 1..8: still inside
  EXPECT_FALSE(r.damaged);
  // A read loads eight bytes from the byte it starts in, here 2 to 9, so it is refused although
  // byte 2 itself is in memory. This is why sections need spare bytes after them.
  EXPECT_EQ(r.read(8), 0u);  // would load byte 9
  EXPECT_TRUE(r.damaged);
}

// Six bits, lowest first, hold the number's bit length, and the bits below its leading one follow.
// So 2 has length 2, written 010000, then one more bit, 0. The largest number, 2^63 - 1, has
// length 63 and 62 further bits.
TEST(SizedNumbers, BitPatterns) {
  EXPECT_EQ(bit_string([](BW& w) { tv::hp_num(w, 0); }), "000000");
  EXPECT_EQ(bit_string([](BW& w) { tv::hp_num(w, 1); }), "100000");
  EXPECT_EQ(bit_string([](BW& w) { tv::hp_num(w, 2); }), "0100000");
  EXPECT_EQ(bit_string([](BW& w) { tv::hp_num(w, (1ull << 63) - 1); }).size(), 6u + 62u);
  EXPECT_EQ(bit_string([](BW& w) { tv::hp_snum(w, -1); }), "100000");  // zigzag 1
}

TEST(SizedNumbers, RoundTripAcrossTheirRange) {
  std::vector<uint64_t> u = {0, 1, 2, 3, 255, 256, (1ull << 62), (1ull << 63) - 1};
  // Signed numbers are stored by their zigzag value, so -2^62, which maps to 2^63 - 1, is the
  // lowest that fits.
  std::vector<long long> s = {0, -1, 1, -(1LL << 62), (1LL << 62) - 1, 123456789, -987654321};
  auto wr = written([&](BW& w) {
    for (uint64_t v : u) tv::hp_num(w, v);
    for (long long v : s) tv::hp_snum(w, v);
  });
  BR r = wr.reader();
  for (uint64_t v : u) EXPECT_EQ(tv::hg_num(r), v);
  for (long long v : s) EXPECT_EQ(tv::hg_snum(r), v);
  EXPECT_EQ(r.pos, wr.bits);
}

// A code of order k is v + 2^k in binary, preceded by one zero for each digit beyond k + 1. For v
// = 4 and k = 2 that is 8, or 1000, with one zero in front: 01000.
TEST(ExpGolomb, BitPatternsAndRoundTrip) {
  struct Case {
    uint64_t v;
    unsigned k;
    const char* bits;
  } cases[] = {{0, 0, "1"}, {1, 0, "010"}, {2, 0, "011"}, {3, 0, "00100"}, {0, 2, "100"}, {4, 2, "01000"}};
  for (const Case& c : cases) {
    EXPECT_EQ(bit_string([&](BW& w) { tv::hp_eg(w, c.v, c.k); }), c.bits);
    EXPECT_EQ(tv::eg_bits(c.v, c.k), strlen(c.bits));
    auto wr = from_bits(c.bits);
    BR r = wr.reader();
    EXPECT_EQ(tv::hg_eg(r, c.k), c.v);
  }
  std::vector<std::pair<uint64_t, unsigned>> vals;
  // The last value of each order is the largest allowed: adding 2^k to it gives exactly 2^64 - 1.
  for (unsigned k = 0; k <= 14; ++k)
    for (uint64_t v : {0ull, 1ull, 7ull, 1000ull, (1ull << 40) + 3, ~0ull - (1ull << k)}) vals.emplace_back(v, k);
  auto wr = written([&](BW& w) {
    for (auto [v, k] : vals) tv::hp_eg(w, v, k);
  });
  BR r = wr.reader();
  for (auto [v, k] : vals) ASSERT_EQ(tv::hg_eg(r, k), v) << k;
}

// The number of leading zeros plus the order must stay below 64, or the value would need more than
// 64 bits. The last two cases sit exactly on that limit, as 64 + 0 and 60 + 4.
TEST(ExpGolomb, RejectsCodesWithoutA64BitValue) {
  // 65 zero bits in a row.
  auto zeros = from_bits(std::string(65, '0') + "1");
  BR r = zeros.reader();
  EXPECT_EQ(message_of([&] { tv::hg_eg(r, 0); }), "bad Exp-Golomb code");
  // 64 zeros then a one: 2^64 + ... does not fit.
  auto z64 = from_bits(std::string(64, '0') + "1" + std::string(64, '0'));
  BR r2 = z64.reader();
  EXPECT_EQ(message_of([&] { tv::hg_eg(r2, 0); }), "bad Exp-Golomb code");
  // 60 zeros with order 4: z + k = 64.
  auto z60 = from_bits(std::string(60, '0') + "1" + std::string(64, '0'));
  BR r3 = z60.reader();
  EXPECT_EQ(message_of([&] { tv::hg_eg(r3, 4); }), "bad Exp-Golomb code");
}

// Also checks that the reader stops exactly where the writer did, since whatever follows a table
// in the header starts there.
mcvec<unsigned int> read_table(const mctest::Written& wr, uint64_t n, int log, unsigned add) {
  BR r = wr.reader();
  mcvec<unsigned int> f;
  tv::hg_table(r, n, f, log, add);
  EXPECT_EQ(r.pos, wr.bits);
  return f;
}

// The frequency of entry R is not stored: it is whatever the others leave of 2^log. In the first
// table that is 8 - 1 - 1 = 6.
TEST(FrequencyTables, WorkedExamples) {
  mcvec<unsigned int> t = {6, 1, 1};
  auto wr = written([&](BW& w) { tv::hp_table(w, t, 1); });
  // R = 0, T = 0, m = 4 with F = 0: 6 + 4 + 3 + 4 bits and no codes.
  EXPECT_EQ(wr.bits, 17u);
  EXPECT_EQ(read_table(wr, 3, 3, 1), t);
  mcvec<unsigned int> one = {4096};
  auto w1 = written([&](BW& w) { tv::hp_table(w, one, 0); });
  EXPECT_EQ(w1.bits, 13u);
  // With a single entry nothing but the 13 header bits is stored, so the same bits give 1024, 4096
  // or 65536 depending on the log passed in.
  for (int log : {10, 12, 16}) EXPECT_EQ(read_table(w1, 1, log, 1), mcvec<unsigned int>{1u << log});
  // add 0: code 0 is a frequency of 0, add 1: a frequency of 1.
  auto zero_code = from_bits("000000" "0000" "000" "1" "1");  // R = 0, T 0, m 0, codes 0, 0
  EXPECT_EQ(read_table(zero_code, 3, 12, 0), (mcvec<unsigned int>{4096, 0, 0}));
  // Both codes now mean 1, so entry 0 gets 4096 - 2 = 4094.
  EXPECT_EQ(read_table(zero_code, 3, 12, 1), (mcvec<unsigned int>{4094, 1, 1}));
}

TEST(FrequencyTables, RandomTablesRoundTripAndTheirSizeIsKnownInAdvance) {
  mctest::Rng rng{7};
  for (int iter = 0; iter < 300; ++iter) {
    const int log = 10 + static_cast<int>(rng.below(7));
    const unsigned add = iter % 2 ? 1 : 0;
    const uint64_t n = 1 + rng.below(iter % 10 == 0 ? 3000 : 60);
    if (add && n > (1ull << log)) continue;
    // Random split of 2^log into n parts (at least 1 each for symbol tables).
    mcvec<unsigned int> f(n, add);
    uint64_t left = (1ull << log) - add * n;
    // Each entry takes at most half of what is left and about a quarter of them take nothing,
    // which mixes large, small and minimal frequencies. The last entry receives the rest, so the
    // sum is exactly 2^log, as the reader requires.
    for (uint64_t i = 0; i + 1 < n && left; ++i) {
      uint64_t take = rng.below(left / 2 + 1);
      if (rng.below(4) == 0) take = 0;
      f[i] += static_cast<unsigned>(take);
      left -= take;
    }
    f[n - 1] += static_cast<unsigned>(left);
    auto wr = written([&](BW& w) { tv::hp_table(w, f, add); });
    // The size worked out without writing must match the real length, because the cost of a plan
    // is judged from it.
    EXPECT_EQ(tv::table_shape(f.data(), n, add).bits, wr.bits);
    ASSERT_EQ(read_table(wr, n, log, add), f) << iter;
  }
}

TEST(FrequencyTables, ReaderRejectsDamage) {
  // Writes the three header fields directly and leaves the codes to the caller, so tables can be
  // built that hp_table would have no valid input for.
  auto table = [](uint64_t R, unsigned T, unsigned m, const std::function<void(BW&)>& codes) {
    return written([&](BW& w) {
      tv::hp_num(w, R);
      w.put64(T, 4);
      w.put64(m, 3);
      codes(w);
    });
  };
  struct Case {
    const char* what;
    mctest::Written wr;
    uint64_t n;
    int log;
    unsigned add;
    const char* error;
  } cases[] = {
      // Stored frequencies already reach the total.
      {"sum at total", table(0, 0, 4, [](BW& w) { w.put64(12, 4); w.put64(12, 12); w.put64(12, 12); }), 3, 12, 0,
       "bad frequency table"},
      {"R beyond n", table(3, 0, 4, [](BW& w) { w.put64(0, 4); }), 3, 12, 1, "bad frequency table"},
      // An exponent code far beyond any frequency: must not reach an undefined shift.
      {"huge exponent", table(0, 0, 0, [](BW& w) { tv::hp_eg(w, 1000, 0); tv::hp_eg(w, 0, 0); }), 3, 12, 1,
       "bad frequency table"},
      {"exponent at 2^log", table(0, 0, 4, [](BW& w) { w.put64(15, 4); w.put64(13, 15); }), 2, 12, 0,
       "bad frequency table"},
      // Each frequency below 2^log but a sum of many that would wrap 32 bits.
      {"many large frequencies",
       table(0, 3, 4,
             [](BW& w) {
               w.put64(5, 4);
               // Every entry but R has a code, which makes 99 for n = 100.
               for (int i = 0; i < 99; ++i) {
                 w.put64(16, 5);
                 w.put64(7, 3);
               }
             }),
       100, 16, 0, "bad frequency table"},
      {"endless zeros", table(0, 0, 0, [](BW& w) { w.put64(0, 64); w.put64(0, 8); }), 3, 12, 1,
       "bad Exp-Golomb code"},
  };
  for (const Case& c : cases) {
    BR r = c.wr.reader();
    mcvec<unsigned int> f;
    // The message is compared as well as the failure, so a case rejected for a different reason
    // does not pass. The run of zeros is caught by the Exp-Golomb reader, before any frequency is
    // formed, hence its own message.
    EXPECT_EQ(message_of([&] { tv::hg_table(r, c.n, f, c.log, c.add); }), c.error) << c.what;
  }
}

}  // namespace
