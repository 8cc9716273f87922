// The coding of every slot of a text program's template classes: a token mode for token slots,
// a stage pipeline with its context keys for the others. Slots are visited class by class in an
// order where every key reads only slots already done, and each finished slot leaves its
// residual and its flagged column in the sandbox's decoder for the keys of later slots.
#pragma once

#include <map>

#include "mathcodec/discover/text_state.h"
#include "mathcodec/plan/class_plans.h"

namespace m2::dtx {

// A slot of a class whose values index the rows of class `target` within the record.
struct PtrSlot {
  int slot = 0;
  int target = 0;
};

// Two index pointers of class `cls` into class `target`: the pair that a key of kind 7 reads.
struct ParKey {
  int target = 0;
  int cls = 0;
  int slot_a = 0;
  int slot_b = 0;
};

using PtrSlots = std::map<int, mcvec<PtrSlot>>;
using NumPlans = std::map<int, NumPlan>;

// Sets the token modes and first stage lists of the template classes' slots in td.sand's frame.
// `full` offers each searched slot stages keyed by earlier slots and by `pairs`, a proposer of
// scaled differences and a context split; without it each slot's own pipeline is searched only.
// The parsed columns are the decoder's `cols`, the token columns td.classes' `toks`. False when
// a planned class has no slot order (the classes before it are done, the rest untouched).
bool pick_pipelines(TD& td, bool full, const PtrSlots& ptrs, const mcvec<ParKey>& pairs, const NumPlans& plans);

}  // namespace m2::dtx
