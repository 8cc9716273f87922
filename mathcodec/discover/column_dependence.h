// Column dependence of table discovery: which columns are (nearly) functions of one or two other
// columns, estimated on the row sample by conditional entropy, and the key-rank stages that code
// a column given the values of its keys.
#pragma once

#include <climits>
#include <cstdint>
#include <functional>

#include "mathcodec/columns/text_program.h"
#include "mathcodec/engine/engine_base.h"

namespace m2::dtx {

// The id of a table row that does not belong to the slot's class.
inline constexpr int64_t KR_ABSENT = INT64_MIN;

// One value slot of a column class as the dependency search sees it.
struct FDSlot {
  int32_t cls = 0;
  int32_t slot = 0;
  uint8_t token = 0;         // the slot's format is the token format
  int64_t K = 0;             // distinct value ids, numbered 0..K-1 in first-seen order
  int64_t n = 0;             // rows of the class in the row sample
  mcvec<int64_t> id;         // per sample table row: the slot's id, or KR_ABSENT
  mcvec<int64_t> sampled;    // ids of the class rows 0, s, 2s, ... (s = (n + 2047) / 2048)
  mcvec<uint32_t> rows;      // their table rows
  double H = 0;              // h0_bits of the sampled ids
};

// A counting hash of uint64 keys whose reset costs nothing per entry (epoch stamps).
struct FDHash {
  mcvec<uint64_t> keys;
  mcvec<uint32_t> counts;
  mcvec<uint32_t> stamps;
  mcvec<uint32_t> used;  // indices filled since the last reset, in order
  int32_t epoch = 0;
  int64_t mask = -1;

  // Prepares the table for at most n distinct keys.
  void reset(uint64_t n);
  // The count of the key, a new entry counting 0.
  uint32_t& at(uint64_t key);
};

extern MC_TLS FDHash* g_fdk_p;  // counts per key
extern MC_TLS FDHash* g_fdp_p;  // counts per key and value

// Estimated bits of y's sampled ids when x1 (and x2, when not null) are known.
double fd_est(const FDSlot& y, const FDSlot* x1, const FDSlot* x2);

// Per class, per slot: dependency slot indices (single keys) and -1 followed by two indices (a
// pair of keys), in the order found.
using FDEntries = mcvec<mcvec<mcvec<int32_t>>>;

// Fills the entries of every slot from the dependency slots; class_rank orders the classes'
// planning, class_tier (0..2) bounds how many keys a class's slots may take. entries must have
// a list for every class and slot of the dependency slots.
void fd_search(const mcvec<FDSlot>& slots, const mcvec<int32_t>& class_rank,
               const mcvec<int32_t>& class_tier, FDEntries& entries);

// Whether a dependency slot's column can be read as a key yet (its slot done, and a token slot
// dictionary-coded).
using FDReady = std::function<bool(const FDSlot&)>;

// The key-rank stages (tag 28) of slot s of class b from its entries, with the mode byte.
mcvec<tv::TStage> dep_proposer(const FDEntries& entries, const mcvec<FDSlot>& slots,
                               const FDReady& ready, int b, int s, bool mode);

}  // namespace m2::dtx
