// The tuple planner's pipeline search: for one int64 column, a greedy chain of column stages
// (differences, a common step, a rational scale) after a given prefix, with a dictionary ending
// as a separate option, priced by running each stage in the thread's sandbox.
#pragma once

#include "mathcodec/columns/column_records.h"

namespace m2 {

// A chain of stages and its estimated bits: the side costs of its stages plus scost of the
// column they leave.
struct Pipe {
  mcvec<tv::TStage> stages;
  double cost = 1e300;
};

// Runs the stage's forward on the column in place, in the thread's sandbox, and returns its side
// cost in bits: a parameter cost by tag plus scost of every side stream it emits.
double stage_apply(const tv::TStage& stage, mcvec<long long>& column);

// The cheapest chain found for the column; it starts with `prefix`. At most six stages are
// added. The third argument is accepted for callers that pass a budget and has no effect.
Pipe search_pipeline(mcvec<long long> column, const mcvec<tv::TStage>& prefix, int = 0);

}  // namespace m2
