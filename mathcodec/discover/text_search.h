// The text structure search: the whole search for one mode's state, phase after phase (line
// group templates, classes and rows, records, column planning), leaving the text program in the
// state's sandbox and the forward hints in the thread's hints object.
#pragma once

#include "mathcodec/discover/text_state.h"

namespace m2::dtx {

// 0: a text program was found (td.sand->frame and text_hints() hold it); 1: this mode has no
// usable structure; 2: groups were fitted on samples (with `sample`) and a line of a group that
// is no exact text fell out of its class, so the search must run again without sampling.
int run(TD& td, bool sample);

}  // namespace m2::dtx
