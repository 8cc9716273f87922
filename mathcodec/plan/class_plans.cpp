#include "mathcodec/plan/class_plans.h"

namespace m2::dtx {

bool plan_class(Sand&, int, NumPlan&, bool) { return false; }

}  // namespace m2::dtx
