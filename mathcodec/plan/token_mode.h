// The layout of a token slot's strings chosen by estimated size: raw bytes with lengths (0), a
// sorted dictionary with ranks (1) or newline-ended bytes (2).
#pragma once

#include <string>

#include "mathcodec/engine/engine_base.h"

namespace m2 {

// The cheapest token mode for the column; fixed_length is the byte length every token has when
// the slot declares one (no lengths are then paid for, and mode 2 is not tried), else 0.
int choose_token_mode(const mcvec<std::string>& tokens, int fixed_length);

}  // namespace m2
