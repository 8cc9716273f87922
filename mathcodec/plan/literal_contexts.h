// The literal bytes of a first-seen token dictionary: each new token's bytes coded under the
// previous byte of the token (or a start context), a separator byte closing every token, and the
// 257 contexts grouped into clusters that share one byte model where that saves bits.
#pragma once

#include <string>

#include "mathcodec/engine/engine_base.h"

namespace m2::dtx {

struct Dict1Plan {
  double bits = 0;          // estimate of the ids, the literal bytes and the context map
  int sep = 0;              // lowest byte value no token holds
  int n_ctx = 1;            // clusters, 1..257
  mcvec<int32_t> ctx_map;   // 257 entries (256 the start of a token); empty without a separator
  mcvec<long long> ids;     // per row: 0 for a new token, e + 1 for entry e
};

// The plan of the tokens; without `cluster` every context shares one model. bits is 1e300 when
// the tokens use every byte value.
Dict1Plan dict1_plan(const mcvec<std::string>& tokens, bool cluster);

}  // namespace m2::dtx
