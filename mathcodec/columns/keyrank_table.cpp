/*
 * Maps 64-bit hashes to dense identifiers through an open-addressed index that doubles as it
 * fills.
 */
#include "mathcodec/columns/keyrank_table.h"

#include <string>

namespace tv {

namespace {

constexpr uint64_t kFib = 0x9e3779b97f4a7c15ull;

uint64_t home(uint64_t h, uint64_t mask) { return ((h * kFib) >> 32) & mask; }

}  // namespace

KRTable::KRTable(int32_t d) : depth(d), slot_hash(1024), slot_id(1024, kEmpty), mask(1023) {}

uint32_t KRTable::id(uint64_t h) {
  for (uint64_t i = home(h, mask);; i = (i + 1) & mask) {
    // Emptiness is judged by the identifier, so a hash of 0 is an ordinary key.
    if (slot_id[i] == kEmpty) {
      const uint32_t d = static_cast<uint32_t>(count);
      slot_hash[i] = h;
      slot_id[i] = d;
      fill.push_back(0);
      values.resize(values.size() + static_cast<size_t>(depth), 0);
      ++count;
      // With 1024 slots, the 513th identifier triggers growth, which leaves a free slot to end
      // every probe.
      if (2 * count > mask + 1) grow();
      return d;
    }
    if (slot_hash[i] == h) return slot_id[i];
  }
}

void KRTable::grow() {
  const uint64_t slots = 2 * (mask + 1);
  mcvec<uint64_t> old_hash(slots);
  mcvec<uint32_t> old_id(slots, kEmpty);
  old_hash.swap(slot_hash);
  old_id.swap(slot_id);
  mask = slots - 1;
  for (size_t j = 0; j < old_id.size(); ++j) {
    if (old_id[j] == kEmpty) continue;
    // The home slot depends on the mask, so entries are placed afresh; their identifiers stay the
    // same.
    uint64_t i = home(old_hash[j], mask);
    while (slot_id[i] != kEmpty) i = (i + 1) & mask;
    slot_hash[i] = old_hash[j];
    slot_id[i] = old_id[j];
  }
}

void table_of(int32_t index) { fail("source file " + std::to_string(index) + " is missing"); }

}  // namespace tv
