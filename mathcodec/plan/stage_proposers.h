// The stage proposers that discovery hands to the text pipeline search: the class-context stage
// (bits, tag 16), differences (tag 4) and scaled differences (tag 25) against the reference
// columns that correlate best with the column, and the order in which fields discovery plans
// the slots of a class.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <utility>

#include "mathcodec/plan/greedy_pipeline.h"
#include "mathcodec/plan/trial_sandbox.h"

namespace m2::dtx {

// A reference column of the correlated-key proposer with its sums over the class's n rows: S and
// Q the sum and the sum of squares, mean = S / n, U = Q - S S / n (-1 when the column does not
// have n rows, so that it is never chosen), and whether a value is negative.
struct CorrCandidate {
  tv::Key key;
  mcvec<long long> w;
  double S = 0, Q = 0, mean = 0, U = -1;
  bool negative = false;
};
CorrCandidate corr_candidate(const tv::Key& key, const mcvec<long long>& w, size_t n);

// p / q with q in 1..64: the last convergent of d's continued fraction whose denominator stays
// within 64 (at most 32 partial quotients); none for a d that is not finite or beyond 1e9.
std::optional<std::pair<long long, long long>> cf_ratio(double d);

// The class-context stage for a column of exactly n values (n not 0).
ExtraStages class_ctx_proposer(size_t n);

// The class-context stage, then for the (at most six) candidates that correlate best with the
// column a difference stage and, when the ratio of the two columns is a small fraction other
// than 0 and 1, a scaled-difference stage. The list is read at every call: the caller may add
// candidates between calls, and must keep it alive as long as the proposer.
ExtraStages corr_key_proposer(size_t n, const mcvec<CorrCandidate>& candidates);

// Scaled-difference stages against the (at most k) reference columns of `keys` that correlate
// best with the column. The keys are resolved once, now, through the sandbox's decoder; those
// whose columns do not have n rows are dropped.
ExtraStages linpred_extra(Sand& sand, const mcvec<tv::Key>& keys, size_t n, size_t k);

// The class-context stage, and on the first two calls for a column (counted in `calls`, which the
// caller sets to 0 before the column's search and keeps alive) a difference stage against every
// key followed by what `linpred` proposes.
ExtraStages table_key_proposer(size_t n, int& calls, const mcvec<tv::Key>& keys, ExtraStages linpred);

// The order of fields discovery's slots: the more expensive slot first. A slot without a cost is
// given cost 0 in the map.
struct SlotCostOrder {
  std::map<int, double>* costs;
  bool operator()(int a, int b) const { return (*costs)[a] > (*costs)[b]; }
};
inline SlotCostOrder slot_cost_order(std::map<int, double>& costs) { return SlotCostOrder{&costs}; }

}  // namespace m2::dtx
