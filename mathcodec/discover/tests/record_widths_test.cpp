// Record widths by autocorrelation on made-up record files, and the segments that give none.
#include <gtest/gtest.h>

#include "mathcodec/discover/record_widths.h"
#include "mathcodec/discover/tests/record_files.h"

namespace {

using rectest::Bytes;

std::vector<unsigned long> widths(const Bytes& b) {
  const auto w = m2::width_candidates(b.data(), b.size());
  return std::vector<unsigned long>(w.begin(), w.end());
}

Bytes noise(size_t n) {
  mctest::Rng rng{21};
  Bytes b(n);
  for (auto& c : b) c = static_cast<unsigned char>(rng.next());
  return b;
}

TEST(RecordWidths, FirstWidthOfRecordFiles) {
  struct Case {
    const char* name;
    Bytes data;
    unsigned long want;
  } cases[] = {
      {"stride 12 with a 4-byte counter", rectest::counter12(20000), 12},
      {"a 2-byte big-endian field", rectest::big_endian6(30000), 6},
      {"float64 prices on a 0.01 grid", rectest::prices16(12000), 16},
  };
  for (const Case& c : cases) {
    const std::vector<unsigned long> w = widths(c.data);
    ASSERT_FALSE(w.empty()) << c.name;
    EXPECT_EQ(w[0], c.want) << c.name;
    EXPECT_LE(w.size(), 3u) << c.name;
    // No multiple or divisor of a listed width follows it.
    for (size_t i = 0; i < w.size(); ++i)
      for (size_t j = 0; j < i; ++j) EXPECT_TRUE(w[i] % w[j] != 0 && w[j] % w[i] != 0) << c.name;
  }
}

// Records of 40 bytes, one of which cycles through three values: lag 120 scores best (39/40),
// but lag 40 reaches 0.97 of it (38/40) and comes first, and its multiples are never listed.
TEST(RecordWidths, AMultipleOfTheTrueWidthGivesWayToIt) {
  Bytes b;
  mctest::Rng rng{5};
  for (uint32_t r = 0; r < 6000; ++r) {
    for (int k = 0; k < 38; ++k) b.push_back(static_cast<unsigned char>(100 + k));
    b.push_back(static_cast<unsigned char>(1 + r % 3));
    b.push_back(static_cast<unsigned char>(rng.next()));
  }
  const std::vector<unsigned long> w = widths(b);
  ASSERT_FALSE(w.empty());
  EXPECT_EQ(w[0], 40u);
  for (unsigned long x : w) EXPECT_TRUE(x == 40 || (x % 40 != 0 && 40 % x != 0)) << x;
}

TEST(RecordWidths, SegmentsWithoutWidths) {
  EXPECT_TRUE(widths(Bytes(2047, 0)).empty());
  EXPECT_EQ(widths(Bytes(2048, 0)), std::vector<unsigned long>{2});
  EXPECT_EQ(widths(Bytes(100000, 0x41)), std::vector<unsigned long>{2});
  EXPECT_TRUE(widths(noise(200000)).empty());
}

}  // namespace
