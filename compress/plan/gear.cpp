/*
 * Mixes 256 fixed 64-bit words on the first call; the function-local static makes threads that
 * arrive together wait for that one initialisation.
 */
#include "compress/plan/gear.h"

namespace vorn {

const std::array<uint64_t, 256>& GearTable() {
  static const std::array<uint64_t, 256> table = [] {
    std::array<uint64_t, 256> t{};
    for (uint64_t i = 0; i < 256; ++i) {
      uint64_t z = (i + 1) * 0x9E3779B97F4A7C15ull;
      z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
      z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
      t[i] = z ^ (z >> 31);
    }
    return t;
  }();
  return table;
}

}  // namespace vorn
