// The planner's own reading of a payload it has just packed ("MC2", covered length, program,
// streams; no external blocks), through the block decoder, so that a trial can compare what
// would be stored with its input before it is taken.
#pragma once

#include <cstddef>

#include "mathcodec/engine/engine_base.h"

namespace m2 {

// The bytes the payload decodes to; fails "not an MC2 file" or with the decoder's message.
mcvec<unsigned char> trial_decode(const unsigned char* payload, size_t size);

}  // namespace m2
