// The sampled order-0 entropy on blocks whose entropy is known, sampled and whole.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "core/sampled_entropy.h"

namespace vorn {
namespace {

TEST(SampledEntropy, KnownBlocks) {
  std::mt19937 random(7);
  auto block = [&](size_t n, int symbols) {
    std::vector<uint8_t> bytes(n);
    for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(symbols == 256 ? random() : i % symbols);
    return bytes;
  };
  struct Case {
    size_t n;
    int symbols;
    double bits;
  };
  // Below and above the 256 KiB that are counted whole; evenly used symbols.
  for (const Case c : {Case{1000, 1, 0}, Case{1024, 2, 1}, Case{4096, 16, 4}, Case{3 << 20, 4, 2},
                       Case{3 << 20, 256, 8}, Case{100000, 256, 8}}) {
    const std::vector<uint8_t> bytes = block(c.n, c.symbols);
    EXPECT_NEAR(SampledEntropy(bytes.data(), bytes.size()), c.bits, 0.01) << c.n << " " << c.symbols;
  }
  EXPECT_EQ(SampledEntropy(nullptr, 0), 0);
  // The sample spans the block: a block that is constant in its first half and random in its
  // second counts both.
  std::vector<uint8_t> halves = block(4 << 20, 256);
  std::fill(halves.begin(), halves.begin() + (2 << 20), 0);
  const double bits = SampledEntropy(halves.data(), halves.size());
  EXPECT_GT(bits, 4.5);
  EXPECT_LT(bits, 5.5);
}

}  // namespace
}  // namespace vorn
