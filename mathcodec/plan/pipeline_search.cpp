/*
 * Prices a stage by running it: the column is replaced by the stage's output, and its parameters
 * and emitted streams are charged. The greedy search receives this function as its pricing rule
 * and relies on that in-place change.
 */
#include "mathcodec/plan/pipeline_search.h"

#include "mathcodec/plan/cost_model.h"
#include "mathcodec/plan/greedy_pipeline.h"
#include "mathcodec/plan/stage_sandbox.h"

namespace m2 {

namespace {

constexpr uint64_t kSignBit = 1ull << 63;

// Bits of a stage's parameters in a tuple program.
double parameter_cost(const tv::TStage& s) {
  switch (s.tag) {
    case 2:
      return 80;
    case 3:
      return 144;
    case 23:
      // The top bit of origin is ignored: 0 or that bit alone costs 81, any other value 144.
      return (s.rec.origin & ~kSignBit) != 0 ? 144 : 81;
    case 24:
      return 40;
    default:
      return 16;
  }
}

}  // namespace

double stage_apply(const tv::TStage& stage, mcvec<long long>& column) {
  tv::Streams streams;
  sandbox().fwd.forward(stage, column, column.size(), streams);
  double cost = parameter_cost(stage);
  for (const mcvec<long long>& s : streams) cost += scost(s.data(), s.size(), false);
  return cost;
}

Pipe search_pipeline(mcvec<long long> column, const mcvec<tv::TStage>& prefix, int) {
  SearchRules rules;
  rules.price = stage_apply;
  rules.passes = 6;
  return greedy_pipeline(std::move(column), prefix, rules);
}

}  // namespace m2
