// The coding of one token column of a fields or table region: the cheapest plain token mode by
// estimated bits, or a first-seen dictionary (mode 3) whose id column runs through a searched
// pipeline with context keys, its literal bytes under clustered contexts, and at the highest
// effort the tokens' space padding split off into a pad column of its own.
#pragma once

#include <string>

#include "mathcodec/columns/text_program.h"
#include "mathcodec/plan/trial_sandbox.h"

namespace m2::dtx {

// Estimated bits of the column in plain token mode 0 (bytes and lengths), 1 (sorted pool,
// lengths and positions) or 2 (line-feed-ended bytes); any other mode is priced as 0.
double token_mode_cost(const mcvec<std::string>& tokens, int mode);

// Writes the slot's token mode and stages. When the dictionary wins, index_out receives every
// row's entry number and residual_out the id column after the main pipeline; otherwise both keep
// what they held. first_stages, when given, are tried as the start of the id pipeline; level is
// the token effort (0, 1, 2 and more).
void plan_token(Sand& sand, tv::Slot& slot, const mcvec<std::string>& tokens,
                const mcvec<tv::Key>& keys, mcvec<long long>& index_out,
                mcvec<long long>& residual_out, const mcvec<tv::TStage>* first_stages, int level);

}  // namespace m2::dtx
