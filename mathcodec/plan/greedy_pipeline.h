// The greedy pipeline search shared by the tuple planner and the text planners. Each pass offers
// the generic candidates (differences, a common step, a rational scale) and the caller's own
// ones on the column as the chain has left it, appends the cheapest when it saves more than
// half a bit, and tries a dictionary ending beside the chain; the cheapest chain seen wins,
// unless it ends with a dictionary that beats the plain chain by too little.
#pragma once

#include <functional>

#include "mathcodec/plan/pipeline_search.h"

namespace m2 {

namespace dtx {
// A stage proposer: given the current column, appends candidate stages to the list.
using ExtraStages = std::function<void(const mcvec<long long>& column, mcvec<tv::TStage>& candidates)>;
}  // namespace dtx

// What the two searches do differently.
struct SearchRules {
  // Runs a stage on the column in place and returns its side cost in bits.
  std::function<double(const tv::TStage&, mcvec<long long>&)> price;
  int passes = 0;         // the most stages added; 0 or less: the start chain as it is
  bool rational = true;   // offer the rational-scale candidate
  const mcvec<tv::TStage>* refs = nullptr;      // offered in every pass after the others
  const dtx::ExtraStages* propose = nullptr;    // called in every pass; must hold a callable
};

Pipe greedy_pipeline(mcvec<long long> column, const mcvec<tv::TStage>& start, const SearchRules& rules);

}  // namespace m2
