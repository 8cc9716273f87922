// The Huffman encoder of the linked libzstd, pinned: a stored zstd record remakes its frame only
// when this library codes literals as the one that made the record did. A changed libzstd fails
// here first.
#include <gtest/gtest.h>
#include <zlib.h>

#include <vector>

#include "filters/zstd/literals.h"

namespace vorn::zstd {
namespace {

// A tree description in direct form: weights of the symbols 0 to 'o' four bits each, 'p' last
// and implied. 'a' weighs 4, 'b' and 'c' 3, 'd' to 'g' 2, 'h' to 'n' and 'p' 1, 'o' nothing.
std::vector<uint8_t> Description() {
  std::vector<uint8_t> weights('p', 0);
  const char* const kWeights = "433222211111110";
  for (int i = 0; i < 15; ++i) weights['a' + i] = static_cast<uint8_t>(kWeights[i] - '0');
  std::vector<uint8_t> d{static_cast<uint8_t>(127 + weights.size())};
  for (size_t i = 0; i < weights.size(); i += 2) d.push_back(static_cast<uint8_t>(weights[i] << 4 | weights[i + 1]));
  return d;
}

std::vector<uint8_t> Literals(size_t n) {
  std::vector<uint8_t> v;
  uint32_t x = 12345;
  while (v.size() < n) {
    x = x * 1103515245 + 12345;
    const uint32_t r = (x >> 16) & 31;  // symbols about as frequent as their codes are short
    v.push_back(static_cast<uint8_t>('a' + (r < 8 ? 0 : r < 16 ? 1 + (r & 1) : r < 24 ? 3 + (r & 3) : 7 + (r & 7))));
    if (v.back() == 'o') v.back() = 'p';
  }
  return v;
}

uint32_t Crc(const std::vector<uint8_t>& v) {
  return static_cast<uint32_t>(crc32(0, v.data(), static_cast<uInt>(v.size())));
}

TEST(ZstdPin, TheLinkedHuffmanEncoderWritesThePinnedBytes) {
  HUF_CElt table[kHuffmanTableCells] = {};
  const std::vector<uint8_t> d = Description();
  unsigned max_symbol = 255, zero_weights = 0;
  ASSERT_EQ(HUF_readCTable(table, &max_symbol, d.data(), d.size(), &zero_weights), d.size());
  EXPECT_EQ(max_symbol, unsigned('p'));
  EXPECT_EQ(HUF_getNbBitsFromCTable(table, 'a'), 2u);
  EXPECT_EQ(HUF_getNbBitsFromCTable(table, 'd'), 4u);
  EXPECT_EQ(HUF_getNbBitsFromCTable(table, 'p'), 5u);
  EXPECT_EQ(HUF_getNbBitsFromCTable(table, 'o'), 0u);
  EXPECT_EQ(HUF_getNbBitsFromCTable(table, 'A'), 0u);
  struct Case {
    size_t literals;
    bool single;
    size_t size;
    uint32_t crc;
  };
  const Case cases[] = {{900, true, 402, 0x4D426CD3}, {20000, false, 8800, 0xFBDD0FC3}, {131072, false, 57377, 0x3B3A66D5}};
  for (const Case& c : cases) {
    const std::vector<uint8_t> in = Literals(c.literals);
    std::vector<uint8_t> out(HUF_compressBound(in.size()));
    const size_t n = c.single ? HUF_compress1X_usingCTable(out.data(), out.size(), in.data(), in.size(), table, 0)
                              : HUF_compress4X_usingCTable(out.data(), out.size(), in.data(), in.size(), table, 0);
    ASSERT_FALSE(HUF_isError(n));
    out.resize(n);
    EXPECT_EQ(n, c.size) << c.literals;
    EXPECT_EQ(Crc(out), c.crc) << c.literals;
  }
}

}  // namespace
}  // namespace vorn::zstd
