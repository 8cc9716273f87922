// Random damage for mutation runs over archives: bytes flipped, changed, cut, inserted or
// deleted, with the places biased towards the front and the end, where the tables are.
#pragma once

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

namespace vorn::testarchive {

// A position in an archive of `size` bytes: near the front (header and tables), near the end
// (end record and trailer) or anywhere (block data); the front and the end each weigh
// `ends_weight` against anywhere's 1.
inline size_t DamagePlace(size_t size, std::mt19937_64& rng, unsigned ends_weight) {
  if (size == 0) return 0;
  const size_t window = std::min<size_t>(size, 600);
  const uint64_t pick = rng() % (2 * ends_weight + 1);
  if (pick < ends_weight) return rng() % window;
  if (pick < 2 * ends_weight) return size - 1 - rng() % window;
  return rng() % size;
}

// Changes the archive in one to three places: a flipped bit, a special or random byte, a cut,
// inserted or deleted bytes, or a run of varint continuation bytes.
inline void MutateArchive(std::vector<uint8_t>* a, std::mt19937_64& rng, unsigned ends_weight) {
  static const uint8_t kSpecial[] = {0x00, 0x01, 0x02, 0x7F, 0x80, 0xFF};
  const int edits = 1 + static_cast<int>(rng() % 3);
  for (int i = 0; i < edits; ++i) {
    const size_t at = DamagePlace(a->size(), rng, ends_weight);
    const size_t left = a->size() - at;
    switch (rng() % 7) {
      case 0:
        if (!a->empty()) (*a)[at] ^= static_cast<uint8_t>(1u << (rng() % 8));
        break;
      case 1:
        if (!a->empty()) (*a)[at] = kSpecial[rng() % sizeof(kSpecial)];
        break;
      case 2:
        if (!a->empty()) (*a)[at] = static_cast<uint8_t>(rng());
        break;
      case 3: a->resize(at); break;
      case 4: {
        std::vector<uint8_t> bytes(1 + rng() % 16);
        for (uint8_t& b : bytes) b = static_cast<uint8_t>(rng() % 3 ? rng() : 0xFF);
        a->insert(a->begin() + at, bytes.begin(), bytes.end());
        break;
      }
      case 5: a->erase(a->begin() + at, a->begin() + at + std::min<size_t>(left, 1 + rng() % 16)); break;
      default: {
        const size_t n = std::min<size_t>(left, 1 + rng() % 10);
        for (size_t k = 0; k < n; ++k) (*a)[at + k] = static_cast<uint8_t>(0x80 | rng());
        break;
      }
    }
  }
}

}  // namespace vorn::testarchive
