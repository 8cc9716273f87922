// The numeric plans of a text program's classes: latent columns a class is given and the stage
// pipelines its slots are coded through. The planners that make them are not built yet: both
// answer that they have no plan, and the text planner then searches every slot's pipeline.
#pragma once

#include <cstdint>
#include <map>

#include "mathcodec/plan/trial_sandbox.h"

namespace m2::dtx {

// A latent column of a plan. Stage keys of kind 4 name it by `id`. Kind 1 (real) latents keep
// their values in `reals` and their runs as segment starts and values; other kinds their
// per-row values.
struct LatP {
  int id = 0;
  uint8_t kind = 0;
  mcvec<int64_t> values;
  mcvec<uint64_t> reals;
  mcvec<int64_t> seg_starts;
  mcvec<int64_t> seg_values;
};

struct NumPlan {
  mcvec<LatP> lats;
  std::map<int, mcvec<tv::TStage>> pipes;  // slot -> its pipeline
};

// The plan of class `cls` from the columns in the sandbox's decoder; false when there is none.
bool plan_class(Sand& sand, int cls, NumPlan& plan, bool trace);

}  // namespace m2::dtx
