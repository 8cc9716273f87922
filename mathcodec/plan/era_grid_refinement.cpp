// The grids of the eras chosen again once the relation chains are known: every candidate grid
// is priced by the residuals of the relations the tick columns will be coded with. A relation
// that names a slot without a tick column leaves the grids as they were.
#include "mathcodec/plan/class_plan_phases.h"
#include "mathcodec/plan/float_ticks.h"
#include "mathcodec/plan/tick_grids.h"

namespace m2::dtx {

void refine_era_grids(ClassPlanState& st) {
  if (st.exact_chain.empty() || st.relations.empty()) return;
  mcvec<TickCol> cols;
  for (int s : st.exact_chain) {
    if (!st.relations.count(s)) return;
    cols.push_back({s, &st.ticks.at(s), st.small_ticks.at(s)});
  }
  const std::optional<mcvec<long long>> refined = era_grids(cols, st.row_mult, &st.relations);
  if (!refined || *refined == st.grid) return;
  record_grid(st, *refined);
  for (int s : st.chain_slots) st.side_column(s) = st.side.at(s);
}

}  // namespace m2::dtx
