// Damaged payloads: every mutation of a packed block must give values or a clean error, never a
// crash, a hang or an allocation beyond the block's element budget.
#include <gtest/gtest.h>

#include "mathcodec/engine/stream_packer.h"
#include "tests/support/mathcodec/payload_view.h"
#include "tests/support/mathcodec/test_util.h"

using namespace mc;

namespace {

using Bytes = std::vector<unsigned char>;

mcvec<mcvec<long long>> sample_streams(uint64_t seed) {
  mctest::Rng rng{seed};
  mcvec<mcvec<long long>> s;
  for (int k = 0; k < 12; ++k) {
    const size_t n = rng.below(4) == 0 ? 0 : 1 + rng.below(k % 3 == 0 ? 3000 : 200);
    mcvec<long long> v(n);
    const int kind = static_cast<int>(rng.below(5));
    const long long c = static_cast<long long>(rng.next() >> 40);
    for (auto& x : v) {
      switch (kind) {
        case 0: x = c; break;
        case 1: x = static_cast<long long>(rng.below(12)) * 3; break;
        case 2: x = static_cast<long long>(rng.next()) >> rng.below(64); break;
        case 3: x = static_cast<long long>(rng.below(1000)); break;
        default: x = static_cast<long long>(rng.below(70)) - 35; break;
      }
    }
    s.push_back(std::move(v));
  }
  // Repeat some streams so that reused plans appear.
  s.push_back(s[1]);
  s.push_back(s[3]);
  return s;
}

TEST(StreamMutation, DamagedPayloadsFailCleanly) {
  uint64_t decoded = 0, failed = 0;
  for (uint64_t seed = 1; seed <= 12; ++seed) {
    const auto streams = sample_streams(seed);
    uint64_t total = 0;
    for (const auto& s : streams) total += s.size();
    const Bytes payload(tv::pack_vec({'M', 'C', 'P', '2', 0}, streams, total, nullptr, nullptr, nullptr));
    const auto clean = mctest::read_streams(payload, streams.size(), nullptr, 8 * total + (1 << 20));
    for (size_t i = 0; i < streams.size(); ++i) ASSERT_EQ(clean[i], streams[i]);
    const mctest::PayloadView view = mctest::view_payload(payload);
    mctest::Rng rng{seed * 7777};
    for (int m = 0; m < 150; ++m) {
      Bytes bad = payload;
      // Flip bits, overwrite bytes or cut the payload, mostly inside the stream sections.
      const int kind = static_cast<int>(rng.below(4));
      const size_t from = view.a;
      if (kind == 3) {
        bad.resize(from + rng.below(bad.size() - from));
      } else {
        const int edits = 1 + static_cast<int>(rng.below(4));
        for (int e = 0; e < edits; ++e) {
          const size_t at = from + rng.below(bad.size() - from);
          if (kind == 0) {
            bad[at] ^= static_cast<unsigned char>(1u << rng.below(8));
          } else {
            bad[at] = static_cast<unsigned char>(rng.next());
          }
        }
      }
      try {
        mctest::read_streams(bad, streams.size(), nullptr, 8 * total + (1 << 20));
        ++decoded;
      } catch (const std::runtime_error&) {
        ++failed;
      }
    }
  }
  EXPECT_GT(failed, 0u);
  EXPECT_GT(decoded + failed, 1000u);
}

TEST(StreamMutation, RandomHeaderBitsFailCleanly) {
  // Headers made of random bits over a small rANS and raw section.
  mctest::Rng rng{99};
  for (int iter = 0; iter < 3000; ++iter) {
    Bytes payload = {'M', 'C', '2', 0, 0, 0};
    const size_t a = 1 + rng.below(40), b = 32 + rng.below(40), c = rng.below(40);
    payload.push_back(static_cast<unsigned char>(a));
    payload.push_back(static_cast<unsigned char>(b));
    for (size_t i = 0; i < a + b + c; ++i) payload.push_back(static_cast<unsigned char>(rng.next()));
    // Valid states, so that the streams themselves are exercised.
    for (int s = 0; s < 8; ++s) payload[8 + a + 4 * s] = static_cast<unsigned char>(0x01 + rng.below(0x7F));
    try {
      mctest::read_streams(payload, 1 + rng.below(6), nullptr, 4096);
    } catch (const std::runtime_error&) {
    }
  }
}

}  // namespace
