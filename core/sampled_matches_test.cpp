// The sampled greedy parse on blocks whose matches are known, whole and sampled.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "core/sampled_matches.h"

namespace vorn {
namespace {

TEST(SampledMatches, KnownBlocks) {
  std::mt19937 random(11);
  enum Shape { kNoise, kZeros, kWords };
  auto block = [&](size_t n, Shape shape) {
    std::vector<uint8_t> words(16 * 8);
    for (uint8_t& b : words) b = static_cast<uint8_t>(random());
    std::vector<uint8_t> bytes(n);
    for (size_t i = 0; i < n; i += 8) {
      const size_t word = random() % 16;
      for (size_t k = 0; k < 8 && i + k < n; ++k)
        bytes[i + k] = shape == kNoise ? static_cast<uint8_t>(random()) : shape == kZeros ? 0 : words[word * 8 + k];
    }
    return bytes;
  };
  struct Case {
    size_t n;
    Shape shape;
    double literals_low, literals_high, short_low, short_high;
  };
  // Noise is all literals; zeros one long match; random picks of 16 words of 8 bytes mostly
  // matches of one or two words. Below and above the 512 KiB that are parsed whole.
  for (const Case c : {Case{100000, kNoise, 0.99, 1, 0, 0.01}, Case{3 << 20, kNoise, 0.99, 1, 0, 0.01},
                       Case{3 << 20, kZeros, 0, 0.01, 0, 0.01}, Case{100000, kWords, 0, 0.1, 0.7, 1},
                       Case{3 << 20, kWords, 0, 0.1, 0.7, 1}}) {
    const std::vector<uint8_t> bytes = block(c.n, c.shape);
    const MatchShares shares = SampledMatches(bytes.data(), bytes.size());
    EXPECT_GE(shares.literals, c.literals_low) << c.n << " " << c.shape;
    EXPECT_LE(shares.literals, c.literals_high) << c.n << " " << c.shape;
    EXPECT_GE(shares.short_matches, c.short_low) << c.n << " " << c.shape;
    EXPECT_LE(shares.short_matches, c.short_high) << c.n << " " << c.shape;
  }
  const uint8_t three[3] = {1, 2, 3};
  EXPECT_EQ(SampledMatches(three, 3).literals, 0);
}

}  // namespace
}  // namespace vorn
