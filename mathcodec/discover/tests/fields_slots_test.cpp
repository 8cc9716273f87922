// The residue split that fields discovery offers decimal slots before their pipeline search.
#include <gtest/gtest.h>

#include "mathcodec/discover/fields_slots.h"

using namespace mc;

namespace {

// 1000 scaled values whose residues modulo 10^places are `low` (below `bound`) on `share_low`
// of the rows and `high` on the rest.
mcvec<long long> column(long long scale, int share_low, long long bound, long long high) {
  mcvec<long long> out;
  for (int i = 0; i < 1000; ++i) {
    const long long base = (i * 7919 % 500 - 100) * scale;
    out.push_back(base + (i % 1000 < share_low ? i % bound : high));
  }
  return out;
}

TEST(FieldsSlots, ResidueSplit) {
  const struct {
    const char* name;
    int kind, dec;
    mcvec<long long> values;
    long long bound;  // 0: no split
  } cases[] = {
      {"whole amounts: one residue", 5, 2, column(100, 1000, 1, 0), 0},
      {"99 % below 40", 5, 2, column(100, 990, 40, 77), 40},
      {"98 % below 40: the bound grows past half", 5, 2, column(100, 980, 40, 77), 0},
      {"negative values count by their non-negative residue", 5, 1, column(10, 1000, 3, 0), 3},
      {"five places", 5, 5, column(100000, 1000, 40, 0), 0},
      {"no places", 5, 0, column(1, 1000, 1, 0), 0},
      {"not a decimal", 0, 2, column(100, 990, 40, 77), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tv::Slot slot;
    slot.kind = c.kind;
    slot.dec = c.dec;
    const auto split = m2::dtx::residue_split(slot, c.values);
    ASSERT_EQ(split.has_value(), c.bound != 0);
    if (split) {
      EXPECT_EQ(split->tag, 27);
      EXPECT_EQ(split->tap, 1);
      EXPECT_EQ(split->b, c.bound);
    }
  }
}

}  // namespace
