/*
 * Sets up greedy_pipeline with a price function that runs each stage through apply_stage, which
 * rewrites the working column in place and returns the stage's side cost.
 */
#include "mathcodec/plan/text_pipeline_search.h"

namespace m2::dtx {

Pipe search_pipeline_x(Sand& sand, mcvec<long long> column, const mcvec<tv::TStage>& start,
                       const mcvec<tv::TStage>& refs, const ExtraStages* propose, int budget) {
  SearchRules rules;
  rules.price = [&sand](const tv::TStage& s, mcvec<long long>& w) { return apply_stage(sand, s, w); };
  rules.passes = budget;
  rules.rational = !g_no_rat;
  rules.refs = &refs;
  rules.propose = propose;
  return greedy_pipeline(std::move(column), start, rules);
}

}  // namespace m2::dtx
