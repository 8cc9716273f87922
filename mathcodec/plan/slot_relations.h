// Relations between the numeric slots of one text class: which slot is coded after which, and
// with which stage keyed on the slots already coded. A slot may follow its own previous row
// (tag 0, or tag 11 under the class's latent units), another slot's previous row (tag 12) or
// current row (tag 13 mode 2), or the larger (mode 0) or smaller (mode 1) of two other slots
// (tag 13). Only slots of one group (the same decimals, -1 for tick columns) relate. Costs are
// the sandbox's estimates, each candidate run through its forward once per class.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <utility>

#include "mathcodec/plan/greedy_pipeline.h"
#include "mathcodec/plan/trial_sandbox.h"

namespace m2::dtx {

// kind 0 the slot alone, 1 tag 12 on slot a, 2 tag 13 mode 2 on slot a, 3 tag 13 mode 0 on a
// and b, 4 tag 13 mode 1 on a and b; unused fields are 0.
struct RelDesc {
  int kind = 0, a = 0, b = 0;
  bool operator==(const RelDesc&) const = default;
};

struct RelBest {
  double cost = 0;
  RelDesc best;
};

// What the relation search of one class reads; the class planner owns the maps it points to
// and keeps them alive while the context is used. Key kind 6 of a relation stage reads the
// decoder's tapped column of the other slot, which the planner sets to that slot's column.
struct RelCtx {
  Sand& sand;
  int cls;
  std::map<int, int>& group;                    // slot -> group; a slot not in it joins group 0
  const mcvec<tv::Key>& keys;                   // the class's latent keys
  const mcvec<long long>& key_ratios;           // their unit ratios (-1 divides)
  const std::map<int, mcvec<long long>>& cols;  // slot -> the column it is coded from
  mcvec<int> slots;                             // the slots ordered, by position
  std::map<std::array<int, 4>, double> cost_cache;
  std::map<std::pair<int, uint32_t>, RelBest> memo;
};

// Appends slot s's candidate stages against `others` (and their descriptors when asked): the
// slot alone, then per related slot tags 12 and 13 mode 2, then per related pair modes 0 and 1.
void propose_relations(RelCtx& ctx, int s, const mcvec<int>& others, mcvec<tv::TStage>& out,
                       mcvec<RelDesc>* descs);

// The cheapest relation of the slot at position p given the positions in `mask` as coded before
// it (the first candidate on ties), memoised for the call.
const RelBest& best_relation(RelCtx& ctx, int p, uint32_t mask);

struct RelOrder {
  mcvec<int> order;                // the slots in coding order
  std::map<int, RelDesc> relation;  // slot -> its relation; empty when not ordered
};

// The coding order of `slots` with the least summed relation cost, for 2 to 7 slots; any other
// count keeps the given order and no relations. Sets ctx.slots.
RelOrder order_relations(RelCtx& ctx, const mcvec<int>& slots);

// A stage proposer for slot s: its relation candidates against `placed`, then what `then`
// proposes (std::bad_function_call when it is empty). ctx must outlive the proposer.
ExtraStages relation_proposer(RelCtx& ctx, int s, mcvec<int> placed, ExtraStages then);

}  // namespace m2::dtx
