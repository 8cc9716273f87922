// The distinct values of an int64 column, their counts, ascending order and each value's index
// in that order, with a direct table for narrow ranges and a hash table otherwise.
#pragma once

#include <cstdint>

#include "mathcodec/engine/engine_base.h"

namespace mc {

struct Dict {
  mcvec<long long> values;             // distinct values, ascending
  mcvec<unsigned long long> counts;    // occurrences of each
  unsigned char direct = 0;            // 1: direct table, 0: hash table
  long long base = 0;                  // first value the direct table covers
  mcvec<unsigned int> table;           // direct: index of base + i
  mcvec<long long> keys;               // hash: value of each slot
  mcvec<unsigned int> used;            // hash: occurrences in each slot, 0 = empty
  mcvec<unsigned int> indices;         // hash: index of each occupied slot's value
  int shift = 0;                       // hash: 64 - log2(slots)
  uint64_t limit = 0;                  // most distinct values the caller accepts

  static constexpr uint64_t kHashMul = 0x9E3779B97F4A7C15ull;

  // Builds from n values whose smallest and largest are min and max. False when there are more
  // distinct values than `limit` (the contents are then not to be used).
  bool build(const long long* data, uint64_t n, long long min, long long max);

  // The index of a value of the built column.
  unsigned int index_of(long long v) const {
    if (direct) return table[static_cast<uint64_t>(v) - static_cast<uint64_t>(base)];
    const uint64_t mask = keys.size() - 1;
    uint64_t slot = shift >= 64 ? 0 : (static_cast<uint64_t>(v) * kHashMul) >> shift;
    const long long* k = keys.data();
    const unsigned* u = used.data();
    for (uint64_t probes = 0; probes <= mask; ++probes) {
      if (k[slot] == v && u[slot] != 0) return indices.data()[slot];
      slot = (slot + 1) & mask;
    }
    mcvec<unsigned int>::out_of_range();
  }
};

}  // namespace mc
