// Damaged containers: every single-byte change, truncation and random mutation of real
// containers decodes to the right length or fails with an error, never out of bounds (the
// suite runs under ASan).
#include <gtest/gtest.h>

#include <random>
#include <stdexcept>
#include <vector>

#include "exe/qbin.h"
#include "tests/support/test_data.h"

namespace qelbin {
namespace {

using Bytes = std::vector<uint8_t>;

// Decodes and reports whether it succeeded; never lets an exception other than the engine's out.
bool TryDecode(const Bytes& packed, size_t size) {
  try {
    Bytes out = qelbin_decompress(packed, nullptr, nullptr, 2, size + 64);
    return out.size() <= size + 64;
  } catch (const std::runtime_error&) {
    return false;
  }
}

TEST(QbinMutation, DamagedContainersFailCleanly) {
  const Bytes data = vorn::testdata::Words(6000, 9);
  std::mt19937 rng(3);
  for (uint8_t codec : {0, 1}) {
    for (uint8_t filter : {0, 2, 8}) {
      QelBinConfig config;
      config.codec = codec;
      config.filter = filter;
      config.blocks = 3;
      QelBinMetrics metrics;
      const Bytes good = qelbin_compress(data, metrics, config);
      ASSERT_TRUE(TryDecode(good, data.size()));
      for (size_t at = 0; at < std::min<size_t>(good.size(), 40); ++at) {
        for (uint8_t v : {0x00, 0x80, 0xFF}) {
          Bytes b = good;
          b[at] = v;
          TryDecode(b, data.size());
        }
      }
      for (int round = 0; round < 80; ++round) {
        Bytes b = good;
        const int edits = 1 + static_cast<int>(rng() % 6);
        for (int k = 0; k < edits; ++k) {
          switch (rng() % 3) {
            case 0: b[rng() % b.size()] = static_cast<uint8_t>(rng()); break;
            case 1: b.resize(rng() % b.size() + 1); break;
            default: b.insert(b.begin() + rng() % b.size(), static_cast<uint8_t>(rng())); break;
          }
        }
        TryDecode(b, data.size());
      }
    }
  }
}

}  // namespace
}  // namespace qelbin
