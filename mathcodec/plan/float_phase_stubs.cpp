// Float phases of the numeric class planner that are not built yet: they find nothing, and the
// relation routines know no relation.
#include "mathcodec/plan/class_plan_phases.h"

namespace m2::dtx {

void find_decimal_floats(ClassPlanState&) {}
void plan_float_denominators(ClassPlanState&) {}
void plan_exact_ticks(ClassPlanState&) {}
void scale_step_factors(ClassPlanState&) {}
void refine_era_grids(ClassPlanState&) {}
void adopt_step_factors(ClassPlanState&) {}

const RelBest& best_relation(ClassPlanState& st, size_t position, uint64_t mask) {
  return st.rel_memo[{position, mask}];
}

ExtraStages relation_proposer(ClassPlanState&, int, const mcvec<int>&, ExtraStages next) { return next; }

}  // namespace m2::dtx
