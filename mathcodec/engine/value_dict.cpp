/*
 * Collects the distinct values of a column in ascending order with their counts, and prepares the
 * lookup that index_of() uses. Narrow ranges are counted in a table by offset; wide ones go
 * through an open-addressing hash table whose occupied slots are sorted afterwards. Both paths
 * append, so values and counts have to be empty beforehand.
 */
#include "mathcodec/engine/value_dict.h"

#include <algorithm>
#include <utility>

namespace mc {

bool Dict::build(const long long* data, uint64_t n, long long min, long long max) {
  // Unsigned, because max - min can exceed the signed range.
  const uint64_t range = static_cast<uint64_t>(max) - static_cast<uint64_t>(min);
  if (range <= 0x3FFFFF && range < std::max<uint64_t>(4096, 4 * n)) {
    direct = 1;
    base = min;
    // The table counts first, then its nonzero entries become indices.
    table.assign(range + 1, 0);
    unsigned* t = table.data();
    const uint64_t size = range + 1;
    for (uint64_t i = 0; i < n; ++i) {
      uint64_t off = static_cast<uint64_t>(data[i]) - static_cast<uint64_t>(min);
      // A value below min wraps to a huge offset, so this one test covers both ends.
      if (off >= size) mcvec<unsigned int>::out_of_range();
      ++t[off];
    }
    unsigned next = 0;
    for (uint64_t i = 0; i < size; ++i) {
      if (!t[i]) continue;
      values.push_back(static_cast<long long>(static_cast<uint64_t>(min) + i));
      counts.push_back(t[i]);
      t[i] = next++;
    }
    return values.size() <= limit;
  }

  direct = 0;
  // At most limit + 1 values get in, so half the slots stay free and probing ends.
  const uint64_t want = 2 * std::min<uint64_t>(limit + 1, n);
  uint64_t size = 1;
  int lg = 0;
  while (size < want) {
    size <<= 1;
    ++lg;
  }
  shift = 64 - lg;
  keys.assign(size, 0);
  used.assign(size, 0);
  indices.assign(size, 0);
  long long* k = keys.data();
  unsigned* u = used.data();
  const uint64_t mask = size - 1;
  uint64_t distinct = 0;
  for (uint64_t i = 0; i < n; ++i) {
    const long long v = data[i];
    uint64_t slot = shift >= 64 ? 0 : (static_cast<uint64_t>(v) * kHashMul) >> shift;
    for (;;) {
      if (u[slot] == 0) {
        k[slot] = v;
        u[slot] = 1;
        if (++distinct > limit) return false;
        break;
      }
      if (k[slot] == v) {
        ++u[slot];
        break;
      }
      slot = (slot + 1) & mask;
    }
  }
  // Each value keeps its slot, so its rank can be stored there after sorting.
  std::vector<std::pair<long long, uint64_t>> pairs;
  pairs.reserve(distinct);
  for (uint64_t s = 0; s < size; ++s)
    if (u[s]) pairs.emplace_back(k[s], s);
  std::sort(pairs.begin(), pairs.end());
  values.reserve(distinct);
  counts.reserve(distinct);
  for (uint64_t j = 0; j < pairs.size(); ++j) {
    indices.data()[pairs[j].second] = static_cast<unsigned>(j);
    values.push_back(pairs[j].first);
    counts.push_back(u[pairs[j].second]);
  }
  return true;
}

}  // namespace mc
