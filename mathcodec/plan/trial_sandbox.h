// The text planners' trial sandbox and the pricing of stage chains in it. A discovery trial owns
// one sandbox and prices every candidate coding of a column by running the real stage forwards
// there: apply_stage gives one stage's side cost, pipe_cost a whole chain's cost with its
// residual, and pipe_cost_ext that cost extrapolated from the planning sample to the whole table
// by g_kr_scale.
#pragma once

#include "mathcodec/columns/column_records.h"
#include "mathcodec/plan/stage_sandbox.h"

namespace m2::dtx {

// One trial's sandbox: the same stage context as the thread's, owned by the trial and never
// shared. The trial gives its decoder the rows of its columns (ref) before planning. It holds no
// hints yet: nothing the trials run reads them.
struct Sand : Sandbox {};

// Runs the stage on the column in place and returns its side cost in bits: a fixed cost by tag
// plus 16 plus scost of each side stream. A dictionary (tag 1) of at most 0x100000 values is
// priced from its build alone: scost of its sorted values as first value and differences, + 16.
double apply_stage(Sand& sand, const tv::TStage& stage, mcvec<long long>& column);

// Bits of coding the column through the stages: their side costs plus scost of the residual.
// `residual_out` receives the residual; `flagged_out` the column after the last stage whose flag
// (tap) is set, empty when none is.
double pipe_cost(Sand& sand, const mcvec<tv::TStage>& stages, const mcvec<long long>& column,
                 mcvec<long long>* residual_out = nullptr, mcvec<long long>* flagged_out = nullptr);

// pipe_cost scaled by f = g_kr_scale to the whole table: by f^e, e the growth of the cost from
// the first half of the column to all of it on a log2 scale, kept within [0.25, 1]; by f itself
// when a stage splits by context (tag 7); unscaled when f <= 1.05 or below 128 values.
double pipe_cost_ext(Sand& sand, const mcvec<tv::TStage>& stages, const mcvec<long long>& column);

}  // namespace m2::dtx
