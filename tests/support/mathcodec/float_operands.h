// Operands for the differential runs of the software floating point and the decimal conversions:
// random bit patterns mixed with the values where rounding goes wrong first (zeros, subnormals,
// the edges of the normal range, infinities, NaNs, near-equal magnitudes). Shared by the unit
// tests (a small sample) and the long run in tools (millions).
#pragma once

#include <bit>
#include <cstdint>
#include <random>

namespace mctest {

class FloatOperands {
 public:
  explicit FloatOperands(uint64_t seed) : rng_(seed) {}

  uint64_t next64() {
    static constexpr uint64_t kSpecial[] = {
        0x0000000000000000ull, 0x8000000000000000ull, 0x0000000000000001ull,
        0x000fffffffffffffull, 0x0010000000000000ull, 0x7fefffffffffffffull,
        0x7ff0000000000000ull, 0xfff0000000000000ull, 0x7ff8000000000000ull,
        0x7ff0000000000001ull, 0x3ff0000000000000ull, 0xbff0000000000000ull,
        0x3fe0000000000000ull, 0x4000000000000000ull, 0x3ff0000000000001ull,
        0x8000000000000001ull, 0x001fffffffffffffull, 0x7fe0000000000000ull,
    };
    const uint64_t r = rng_();
    switch (r % 8) {
      case 0:
        return kSpecial[(r >> 8) % (sizeof(kSpecial) / sizeof(kSpecial[0]))];
      case 1: {  // near an earlier operand: cancellation, ties, neighbours
        const int64_t delta = static_cast<int64_t>((r >> 8) % 9) - 4;
        return (last_ + static_cast<uint64_t>(delta)) ^ (((r >> 20) & 1) << 63);
      }
      case 2: {  // exponent close to the previous one, random fraction
        const uint64_t e = ((last_ >> 52) & 0x7ff) + ((r >> 8) % 5) - 2;
        return last_ = ((e & 0x7ff) << 52) | (rng_() & 0x800fffffffffffffull);
      }
      case 3:  // subnormal or just above
        return last_ = (rng_() & 0x801fffffffffffffull);
      case 4: {  // a short fraction: exact or tie-prone sums
        const uint64_t e = 1023 + (rng_() % 64) - 32;
        return last_ = (e << 52) | ((rng_() & 0xff) << 44) | (r & (1ull << 63));
      }
      default:
        return last_ = rng_();
    }
  }

  uint32_t next32() {
    static constexpr uint32_t kSpecial[] = {0x00000000u, 0x80000000u, 0x00000001u, 0x007fffffu,
                                            0x00800000u, 0x7f7fffffu, 0x7f800000u, 0xff800000u,
                                            0x7fc00000u, 0x7f800001u, 0x3f800000u, 0xbf800000u,
                                            0x80000001u, 0xff7fffffu};
    const uint64_t r = rng_();
    switch (r % 6) {
      case 0:
        return kSpecial[(r >> 8) % (sizeof(kSpecial) / sizeof(kSpecial[0]))];
      case 1:
        return static_cast<uint32_t>(rng_()) & 0x80ffffffu;
      default:
        return static_cast<uint32_t>(rng_());
    }
  }

  // A finite value between 10^-(span) and 10^span.
  double next_finite(int span) {
    std::uniform_real_distribution<double> exp10(-span, span);
    std::uniform_real_distribution<double> mant(1.0, 10.0);
    double v = mant(rng_);
    const double e = exp10(rng_);
    for (int i = 0; i < static_cast<int>(e); ++i) v *= 10;
    for (int i = 0; i > static_cast<int>(e); --i) v /= 10;
    return (rng_() & 1) ? -v : v;
  }

  std::mt19937_64& rng() { return rng_; }

 private:
  std::mt19937_64 rng_;
  uint64_t last_ = 0x3ff0000000000000ull;
};

inline bool is_nan_bits(uint64_t b) { return (b & 0x7fffffffffffffffull) > 0x7ff0000000000000ull; }

}  // namespace mctest
