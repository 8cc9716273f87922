// What the table trial's column planning measures before it plans: a hash of a row-level slot's
// values, the dense ids of a slot's values, the baseline bits of a slot and of a column, and the
// planning order and effort tier of the columns that follow from the baselines.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "mathcodec/engine/engine_base.h"

namespace m2::dtx {

// FNV-style hash of the values in row order: equal hashes mark row-level slots holding the same
// column.
uint64_t value_hash(const mcvec<long long>& values);

// Numbers int64 values in first-seen order. One table per thread, reused across columns by
// advancing an epoch, grown when a column needs more room.
struct IdMap {
  mcvec<long long> keys;
  mcvec<uint32_t> ids;
  mcvec<uint32_t> stamps;  // an entry is filled when its stamp is the epoch
  uint32_t epoch = 0;

  // The id of every value; returns the number of distinct values.
  int64_t number(const mcvec<long long>& values, mcvec<long long>& out);
};
extern MC_TLS IdMap* g_idm_p;

// The ids of a numeric column through the thread's id map, and of a token column by exact bytes;
// both return the number of distinct values.
int64_t value_ids(const mcvec<long long>& values, mcvec<long long>& out);
int64_t token_ids(const mcvec<std::string>& tokens, mcvec<long long>& out);

// Bits of a token column coded as a dictionary: h0 of its ids plus 5 bits per byte of its
// distinct cells, each counted with one extra byte.
double token_baseline(const mcvec<std::string>& tokens);
// Bits of a numeric column coded as it is.
double number_baseline(const mcvec<long long>& values);

// The columns' planning: classes in descending baseline (equal costs in class order), and per
// class its rank in that order and its effort tier. Walking from the cheapest column, a column is
// tier 0 while the baselines summed so far stay within 2 % of the total, tier 1 within 10 %; the
// rest are tier 2.
struct ColumnOrder {
  mcvec<int32_t> order;
  std::map<int32_t, int32_t> rank;
  std::map<int32_t, int32_t> tier;
};
ColumnOrder column_order(const std::map<int32_t, double>& baselines);

}  // namespace m2::dtx
