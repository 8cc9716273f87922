#include "cm/curve.h"

#include <algorithm>

namespace qelcurve {
namespace {

// e^(1/256) with 62 fraction bits.
constexpr uint64_t kStep = 0x4040200AAD55DDF5;

uint64_t times_step(uint64_t f) { return uint64_t((unsigned __int128)f * kStep >> 62); }

}  // namespace

void Curve::build() {
  std::fill(squash, squash + 0x8000, uint16_t(4095));
  std::fill(squash + 0x8000, squash + 0x10000, uint16_t(1));
  squash[0] = 2048;

  // f(i) = 2^48 e^(i/256); squash(i) = round(4096 / (1 + e^-i)), capped.
  uint64_t f = uint64_t(1) << 48;
  for (int i = 1; i <= 2048; ++i) {
    f = times_step(f);
    uint64_t u = f >> 10;
    uint64_t m = std::min<uint64_t>((8193 * u + (uint64_t(1) << 38)) / (2 * u + (uint64_t(1) << 39)), 4095);
    squash[65536 - i] = uint16_t(4096 - m);
    if (i < 2048) squash[i] = uint16_t(m);
  }

  // o(k) = 2^48 e^((2k + 1) / 512): the boundary between stretch values k and k + 1.
  stretch[0] = -2047;
  stretch[2048] = 0;
  uint64_t o = 0x1008020055600;
  int c = 0;
  for (uint64_t j = 2049; j <= 4095; ++j) {
    while (c <= 2046 && (j << 38) >= (o >> 10) * (4096 - j)) {
      o = times_step(o);
      ++c;
    }
    stretch[j] = int16_t(c);
    stretch[4096 - j] = int16_t(-c);
  }
}

}  // namespace qelcurve
