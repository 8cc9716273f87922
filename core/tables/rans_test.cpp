// The rANS coder: round trips at the lengths where the state count changes, the exact coded
// form of one repeated byte, the quantised frequency tables, and damaged coded forms.
#include "core/tables/rans.h"

#include <gtest/gtest.h>

#include <map>
#include <random>

#include "core/varint.h"
#include "tests/support/test_data.h"

namespace vorn::rans {
namespace {

std::vector<uint8_t> Coded(const std::vector<uint8_t>& data, int order) {
  std::vector<uint8_t> out;
  Encode(data.data(), data.size(), order, &out);
  return out;
}

// The output buffer is one byte longer than the data and filled with 0xAA, so a decoder that
// writes past the length it was given changes the last byte and fails the check.
bool RoundTrips(const std::vector<uint8_t>& data, int order) {
  std::vector<uint8_t> coded = Coded(data, order);
  std::vector<uint8_t> back(data.size() + 1, 0xAA);
  return Decode(coded.data(), coded.size(), order, back.data(), data.size()) &&
         std::equal(data.begin(), data.end(), back.begin()) && back[data.size()] == 0xAA;
}

// Skewed bytes: a few values most of the time, following the previous byte.
std::vector<uint8_t> Skewed(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(n);
  uint8_t previous = 0;
  for (auto& b : v) {
    const uint32_t r = rng() % 100;
    // Rolls 0 to 59 give the previous byte plus 1 (255 wraps to 0), 60 to 89 give one of 0 to 3,
    // and the last ten give any byte. The first branch ties each byte to the one before it, which
    // is what an order-1 table can use and an order-0 table cannot.
    b = r < 60 ? static_cast<uint8_t>(previous + 1) : r < 90 ? static_cast<uint8_t>(r % 4) : static_cast<uint8_t>(rng());
    previous = b;
  }
  return v;
}

TEST(Rans, RoundTripsAtEveryStateCountBoundary) {
  const std::vector<uint8_t> text = testdata::ReadFile("/usr/share/common-licenses/GPL-3");
  const std::vector<uint8_t> binary = testdata::ReadFile("/bin/ls", 200000);
  ASSERT_FALSE(text.empty());
  // Inputs below 512 bytes use one state, those below 4096 four and longer ones eight, so the
  // lengths stand on both sides of 512 and 4096. Length 0 covers the empty coded form.
  for (size_t n : {0, 1, 2, 3, 15, 16, 17, 511, 512, 513, 4095, 4096, 4097, 65536, 200000}) {
    struct Input {
      const char* kind;
      std::vector<uint8_t> bytes;
    };
    // The two file inputs are cut to n bytes, or kept whole when the file is shorter than n.
    const Input inputs[] = {
        {"text", std::vector<uint8_t>(text.begin(), text.begin() + std::min(n, text.size()))},
        {"binary", std::vector<uint8_t>(binary.begin(), binary.begin() + std::min(n, binary.size()))},
        {"random", testdata::Random(n, static_cast<uint32_t>(n))},
        {"skewed", Skewed(n, static_cast<uint32_t>(n))},
        {"one value", std::vector<uint8_t>(n, 0xC3)},
        {"two values", [&] {
           std::vector<uint8_t> v(n, 7);
           // Positions 0, 97, 194 and so on become 200, so at n = 1 the input holds 200 alone and
           // from n = 2 both values occur.
           for (size_t i = 0; i < n; i += 97) v[i] = 200;
           return v;
         }()},
    };
    for (const Input& input : inputs)
      for (int order : {0, 1}) EXPECT_TRUE(RoundTrips(input.bytes, order)) << input.kind << " n=" << n << " order " << order;
  }
}

TEST(Rans, EncodesWellKnownShapes) {
  // Text, order 1 beats order 0, and both beat the raw bytes.
  const std::vector<uint8_t> text = testdata::ReadFile("/usr/share/common-licenses/GPL-3");
  const size_t order0 = Coded(text, 0).size(), order1 = Coded(text, 1).size();
  EXPECT_LT(order0, text.size() * 0.7);
  EXPECT_LT(order1, order0);
  // Random bytes grow by little more than their table.
  const std::vector<uint8_t> random = testdata::Random(100000);
  // With all 256 values present the table takes one count byte, 256 gaps and 255 frequencies of
  // one byte each (they lie near 16), 512 bytes in all. Eight states add 32, which leaves 56 bytes
  // for the loss from rounding the frequencies.
  EXPECT_LT(Coded(random, 0).size(), random.size() + 600);
}

// One repeated byte: the table of one symbol, and states that never move.
TEST(Rans, OneRepeatedByteCodesToTheTableAndInitialStates) {
  const struct {
    size_t n;
    size_t states;
  } cases[] = {{1, 1}, {511, 1}, {512, 4}, {4095, 4}, {4096, 8}, {100000, 8}};
  // The table is a count of 0 (one value) and the gap 0x41; its frequency is the last one, so it
  // is implied as 4096. With that frequency a state of 2^23 codes to (2^23 / 4096) << 12, which is
  // 2^23 again, and no byte is emitted. Each state is stored high byte first as 00 80 00 00, so
  // 100000 bytes take 2 + 8 * 4 = 34.
  for (const auto& c : cases) {
    std::vector<uint8_t> expected = {0x00, 0x41};
    for (size_t s = 0; s < c.states; ++s) expected.insert(expected.end(), {0x00, 0x80, 0x00, 0x00});
    EXPECT_EQ(Coded(std::vector<uint8_t>(c.n, 0x41), 0), expected) << c.n;
  }
  EXPECT_TRUE(Coded({}, 0).empty());
  EXPECT_TRUE(Coded({}, 1).empty());
}

// The frequencies of the order-0 table at the front of a coded form.
std::map<int, uint32_t> Table(const std::vector<uint8_t>& coded) {
  std::map<int, uint32_t> freq;
  // Read results are ignored here, so this helper is only for forms that Encode has just produced.
  ByteReader in(coded.data(), coded.size());
  uint8_t count = 0;
  in.Byte(&count);
  std::vector<int> values;
  int previous = -1;
  for (int j = 0; j <= count; ++j) {
    uint8_t gap = 0;
    in.Byte(&gap);
    // A gap counts the values skipped since the previous one: 'a' and 'b' are stored as 97 and 0,
    // giving -1 + 97 + 1 = 97 and 97 + 0 + 1 = 98.
    previous += gap + 1;
    values.push_back(previous);
  }
  uint32_t sum = 0;
  for (int j = 0; j < count; ++j) {
    uint64_t f = 0;
    in.Varint(&f);
    freq[values[j]] = static_cast<uint32_t>(f + 1);
    sum += static_cast<uint32_t>(f + 1);
  }
  freq[values.back()] = 4096 - sum;
  return freq;
}

TEST(Rans, QuantisesCountsToTwelveBits) {
  struct Case {
    const char* what;
    std::map<int, uint32_t> counts;
    std::map<int, uint32_t> expected;
  };
  // The common value starts at 4096 * 1000000 / 1000255 = 4094 and the 255 rare ones are raised
  // from 0 to 1, which makes 4349. Only value 0 can give anything up without vanishing, so it pays
  // all 253: 4094 - 253 = 3841.
  std::map<int, uint32_t> many_rare = {{0, 1000000}}, many_rare_expected = {{0, 3841}};
  for (int v = 1; v < 256; ++v) {
    many_rare[v] = 1;
    many_rare_expected[v] = 1;
  }
  // Two common values and every other value once.
  std::map<int, uint32_t> two_big, two_big_expected;
  // Each big value starts at 4096 * 10000 / 20254 = 2022, and with 254 ones the sum is 4298. The
  // 202 too many are taken from 10 and 20 in turn, 101 each, leaving 1921.
  for (int v = 0; v < 256; ++v) {
    two_big[v] = v == 10 || v == 20 ? 10000 : 1;
    two_big_expected[v] = v == 10 || v == 20 ? 1921 : 1;
  }
  const Case cases[] = {
      {"even halves", {{'a', 1}, {'b', 1}}, {{'a', 2048}, {'b', 2048}}},
      {"a single occurrence keeps 1", {{'x', 100000}, {'y', 1}}, {{'x', 4095}, {'y', 1}}},
      {"a tie below the sum: the lowest value gains", {{'a', 1}, {'b', 1}, {'c', 1}},
       {{'a', 1366}, {'b', 1365}, {'c', 1365}}},
      {"rare values raised to 1: the common value pays", many_rare, many_rare_expected},
      {"a tie above the sum: the lowest value first, then in turn", two_big, two_big_expected},
      {"exact shares stay", {{0, 1}, {1, 3}}, {{0, 1024}, {1, 3072}}},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> data;
    for (const auto& [v, count] : c.counts) data.insert(data.end(), count, static_cast<uint8_t>(v));
    // Shuffling leaves the counts, and so the order-0 table, as they were, while the round trip
    // below gets mixed data instead of long runs.
    std::shuffle(data.begin(), data.end(), std::mt19937(7));
    const std::vector<uint8_t> coded = Coded(data, 0);
    EXPECT_EQ(Table(coded), c.expected) << c.what;
    EXPECT_TRUE(RoundTrips(data, 0)) << c.what;
  }
}

TEST(Rans, RefusesDamagedCodedForms) {
  const std::vector<uint8_t> data = Skewed(5000, 3);
  for (int order : {0, 1}) {
    const std::vector<uint8_t> coded = Coded(data, order);
    std::vector<uint8_t> out(data.size());
    std::vector<uint8_t> longer = coded;
    longer.push_back(0);
    EXPECT_FALSE(Decode(longer.data(), longer.size(), order, out.data(), out.size())) << "one byte more";
    EXPECT_FALSE(Decode(coded.data(), coded.size() - 1, order, out.data(), out.size())) << "one byte less";
    // 4999 and 5000 bytes both use eight states, so the layout is still read correctly; the
    // refusal comes from stopping before the states have closed and the input is used up.
    EXPECT_FALSE(Decode(coded.data(), coded.size(), order, out.data(), out.size() - 1)) << "one output byte less";
    EXPECT_FALSE(Decode(coded.data(), coded.size(), order, out.data(), 0)) << "nothing expected";
  }
  uint8_t none = 0;
  EXPECT_TRUE(Decode(nullptr, 0, 0, &none, 0));
  EXPECT_FALSE(Decode(nullptr, 0, 0, &none, 1));

  // Headers that break a rule, each followed by one initial state.
  const uint8_t state[] = {0x00, 0x80, 0x00, 0x00};
  struct Bad {
    const char* what;
    int order;
    std::vector<uint8_t> header;
  };
  // In order: 255 is not below the 5 bytes left; 255 + 5 + 1 is 261; 80 20 reads as 4096, above
  // the largest stored value of 4095; FF 0F is 2047, so two frequencies of 2048 leave nothing for
  // the last value; nine continuation bytes make a tenth byte necessary; the number of tables is
  // stored minus 1, so 256 is one too many; context 0 followed by a gap of 255 gives 256.
  const Bad bad[] = {
      {"count byte beyond the bytes", 0, {0xFF, 0x00}},
      {"symbol above 255", 0, {0x01, 0xFF, 0x05, 0x00}},
      {"frequency of 4096", 0, {0x01, 0x00, 0x00, 0x80, 0x20}},
      {"frequencies summing to 4096", 0, {0x02, 0x00, 0x00, 0x00, 0xFF, 0x0F, 0xFF, 0x0F}},
      {"LEB128 of ten bytes", 0, {0x01, 0x00, 0x00, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x00}},
      {"256 order-1 tables", 1, {0x80, 0x02, 0x00, 0x00, 0x00}},
      {"context above 255", 1, {0x01, 0x00, 0x00, 0x00, 0xFF, 0x00, 0x00}},
  };
  for (const Bad& b : bad) {
    std::vector<uint8_t> coded = b.header;
    coded.insert(coded.end(), state, state + 4);
    uint8_t out[4];
    EXPECT_FALSE(Decode(coded.data(), coded.size(), b.order, out, 1)) << b.what;
  }
  // A state below 2^23.
  const uint8_t low[] = {0x00, 0x41, 0x00, 0x7F, 0xFF, 0xFF};
  uint8_t out[2];
  EXPECT_FALSE(Decode(low, sizeof low, 0, out, 1));
  // Order 1 with a table for context 0 only: its one symbol, 1, leads into context 1.
  const uint8_t unlisted[] = {0x00, 0x00, 0x00, 0x01, 0x00, 0x80, 0x00, 0x00};
  // One byte decodes: the single symbol has frequency 4096, so the state stays at 2^23 and the
  // input ends exactly there. A second byte would need the table of context 1.
  ASSERT_TRUE(Decode(unlisted, sizeof unlisted, 1, out, 1));
  EXPECT_EQ(out[0], 1);
  EXPECT_FALSE(Decode(unlisted, sizeof unlisted, 1, out, 2));
}

// Random damage: every decode ends, inside its buffer (ASan watches), true or false.
TEST(Rans, DamagedFormsDecodeSafely) {
  std::mt19937 rng(11);
  const std::vector<uint8_t> inputs[] = {Skewed(300, 1), Skewed(3000, 2), testdata::Words(9000, 3)};
  int refused = 0, runs = 0;
  for (const std::vector<uint8_t>& data : inputs)
    for (int order : {0, 1}) {
      const std::vector<uint8_t> coded = Coded(data, order);
      for (int trial = 0; trial < 150; ++trial, ++runs) {
        std::vector<uint8_t> damaged = coded;
        // The mask is 1 to 255, so each hit changes its byte, though a later hit on the same
        // position can undo it.
        for (int k = 0; k < 1 + trial % 3; ++k) damaged[rng() % damaged.size()] ^= static_cast<uint8_t>(1 + rng() % 255);
        if (trial % 5 == 0) damaged.resize(rng() % damaged.size());
        std::vector<uint8_t> out(data.size());
        refused += !Decode(damaged.data(), damaged.size(), order, out.data(), out.size());
      }
    }
  // Only a majority has to be refused, because the coded form carries no checksum and some damage
  // can still close every state.
  EXPECT_GT(refused, runs / 2);
}

}  // namespace
}  // namespace vorn::rans
