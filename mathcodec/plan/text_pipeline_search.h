// The text planners' pipeline search: the same greedy search as the tuple planner's, priced in
// the trial's sandbox, with the caller's stage proposer and reference stages among each pass's
// candidates, the caller's stage budget, and no rational candidate while g_no_rat is set.
#pragma once

#include "mathcodec/plan/greedy_pipeline.h"
#include "mathcodec/plan/trial_sandbox.h"

namespace m2::dtx {

// The cheapest chain found for the column, starting with `start`, with at most `budget` stages
// added (a dictionary ending included); a budget of 0 or less gives `start` and its cost.
// `refs` are offered in every pass after all other candidates; `propose`, when not null, must
// hold a callable.
Pipe search_pipeline_x(Sand& sand, mcvec<long long> column, const mcvec<tv::TStage>& start,
                       const mcvec<tv::TStage>& refs, const ExtraStages* propose, int budget);

}  // namespace m2::dtx
