// The numeric plans of a text program's classes: latent columns a class is given and the stage
// pipelines its slots are coded through. plan_class finds them for the numeric slots of one class
// (class_plan_state.h holds its working data, class_plan_phases.h its phases); the derived-slot
// planner is not built yet and answers that it has no plan.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "mathcodec/plan/trial_sandbox.h"

namespace m2::dtx {

// A latent column of a plan. Stage keys of kind 4 name it by `id`: 0 the quantum level "F",
// 1 the denominator "den", 2 the grid "g", 3 and up a step factor ("M" and the slot number).
// Kind 1 (real) latents keep their values in `reals` as binary64 patterns and their runs as
// segment starts and values; other kinds their per-row values.
struct LatP {
  int id = 0;
  uint8_t kind = 0;
  mcvec<int64_t> values;
  mcvec<uint64_t> reals;
  mcvec<int64_t> seg_starts;
  mcvec<int64_t> seg_values;
  std::string name;
};

struct NumPlan {
  mcvec<LatP> lats;  // ordered by id once planned
  std::map<int, mcvec<tv::TStage>> pipes;  // slot -> its pipeline
};

// Plans the numeric slots of class `cls` from the columns in the sandbox's decoder. False, with
// `plan` untouched, when the class has no slots, no float, decimal or date slot, more than 24
// numeric slots or fewer than 256 rows; true otherwise, whatever the phases found. `trace` does
// not change the plan. A class beyond the frame throws the range error.
bool plan_class(Sand& sand, int cls, NumPlan& plan, bool trace);

// Adds to `plan` the slots of class `cls` that are derived from other columns; false when it
// adds nothing.
bool plan_derived_lite(Sand& sand, int cls, NumPlan& plan, bool trace);

}  // namespace m2::dtx
