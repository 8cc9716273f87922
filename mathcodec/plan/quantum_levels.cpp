// The quanta group's per-row quantum level, latent "F".
#include "mathcodec/plan/class_plan_phases.h"

namespace m2::dtx {

void plan_quantum_levels(ClassPlanState&) {}

void register_level_residuals(ClassPlanState&) {}

}  // namespace m2::dtx
