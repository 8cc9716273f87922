// Derived slots: numeric slots of a text class that follow from another slot of the same rows,
// its value some rows earlier, its change or difference from the row above, or the weekday of a
// date. Such a slot is coded as an expression stage, the rows its rounded prediction misses
// being all that is stored.
#pragma once

#include "mathcodec/plan/class_plans.h"
#include "mathcodec/plan/expr_build.h"

namespace m2::dtx {

// The lags a rule may read its source at.
inline constexpr int LAGS[] = {0, 1, 2};

// Gives the slots of class `cls` that are derived from another of its slots a one-stage
// expression pipeline in `plan`, where that codes them for well under the cost of their own
// pipeline, and drops the latents no pipeline names any more; false when it installs nothing.
// The class's parsed columns are the sandbox decoder's `cols`.
bool plan_derived_lite(Sand& sand, int cls, NumPlan& plan, bool trace);

}  // namespace m2::dtx
