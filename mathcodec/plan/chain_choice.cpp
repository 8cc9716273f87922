// The relation chains of the registered slots and the final choice of every planned slot's
// pipeline.
#include "mathcodec/plan/class_plan_phases.h"

namespace m2::dtx {

void order_chains(ClassPlanState&) {}

void choose_pipelines(ClassPlanState&) {}

}  // namespace m2::dtx
