// Context-key trials: whether a column's residuals, after its chosen chain, code cheaper split by
// the value of another column of the same rows (a split stage, tag 7, over the key column's most
// frequent values). try_ctx prices the split for every candidate key with the real stage forward;
// try_ctx_screened first screens the keys by an entropy estimate over residual buckets, from a
// per-thread cache of each key's row groups, and prices only the best two.
#pragma once

#include <array>
#include <map>

#include "mathcodec/plan/trial_sandbox.h"

namespace m2::dtx {

// The rows of a key column in groups: group j < 32 holds the rows of the j-th most frequent value
// (equal counts: the smaller value first), group 32, when there are more than 32 values, all
// other rows.
struct CtxGroups {
  mcvec<uint8_t> groups;  // per row
  int64_t ngroups = 0;    // the number of values when at most 32, else 33
  bool valid = false;
};

// The thread's groupings by the five words of their key; the fields and table trials empty it
// when they start, so that a key means one key column within a trial.
using CtxCache = std::map<std::array<int32_t, 5>, CtxGroups>;
extern MC_TLS CtxCache* g_ctxg_p;
CtxCache& ctx_cache();

// A copy of the stages, followed by a split stage when one over a key's (at most 32) most frequent
// values saves more than 1 % of the chain's cost. Keys come in order of preference: ties go to the
// earlier key. Key columns of another length than the column, or with fewer than 2 or more than
// 4000 distinct values, are passed over; so are all keys when the chain changes the column's
// length.
mcvec<tv::TStage> try_ctx(Sand& sand, const mcvec<tv::TStage>& stages, const mcvec<long long>& column,
                          const mcvec<tv::Key>& keys);

// try_ctx on the (at most two) keys that pass the screening, best first; the stages unchanged for
// a column of fewer than 16 values or one whose chain changes its length.
mcvec<tv::TStage> try_ctx_screened(Sand& sand, const mcvec<tv::TStage>& stages, const mcvec<long long>& column,
                                   const mcvec<tv::Key>& keys);

// The key's cached grouping, rebuilt unless it is valid for n rows; not valid when the key column
// does not have n rows or has fewer than 2 or more than 4000 distinct values.
CtxGroups& ctx_groups(Sand& sand, const tv::Key& key, size_t n);

// The screening's gain of splitting the residuals by the groups: the bits of their buckets coded
// together less, per non-empty group, the bits of its buckets plus 6 per bucket used plus 32.
double ctx_gain(const mcvec<long long>& residuals, const CtxGroups& g);

}  // namespace m2::dtx
