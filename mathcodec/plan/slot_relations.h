// Relations between the numeric slots of one text class: which slot is coded after which, and
// with which stage keyed on the slots already coded. A slot may follow its own previous row
// (tag 0, or tag 11 under the class's latent units), another slot's previous row (tag 12) or
// current row (tag 13 mode 2), or the larger (mode 0) or smaller (mode 1) of two other slots
// (tag 13). Only slots of one group relate: fixed-decimal slots of equal decimals, or tick
// columns (group -1). Relation stages read the other slots' side columns through key kind 6.
// best_relation and relation_proposer (class_plan_phases.h) are built on these.
#pragma once

#include "mathcodec/plan/class_plan_state.h"

namespace m2::dtx {

// The relation group of slot s: its relation candidacy (the decimals of a fixed-decimal slot,
// -1 for a tick column), 0 for any other slot; entered in st.rel_group on first use.
int relation_group(ClassPlanState& st, int s);

// Appends slot s's candidate stages against `others`, and their descriptors when asked: the
// slot alone, then per related slot tags 12 and 13 mode 2, then per related pair modes 0 and 1.
void propose_relations(ClassPlanState& st, int s, const mcvec<int>& others, mcvec<tv::TStage>& out,
                       mcvec<RelDesc>* descs);

}  // namespace m2::dtx
