// The sample of lines by which text discovery and markup re-lining judge a text: every complete
// line of a short text, and up to 600 lines in 15 windows spread over a long one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "mathcodec/engine/engine_base.h"

namespace m2::dtx {

// Appends the sample to `lines` (views into data, without their line feeds, in increasing
// position order) and stores the number of line feeds, counted up to 601, in *line_feeds when
// given. False, with nothing appended, when the text has 64 line feeds or fewer. Only lines
// ended by a line feed are sampled.
bool pick_sample(const uint8_t* data, size_t len, mcvec<std::string_view>& lines, size_t* line_feeds);

}  // namespace m2::dtx
