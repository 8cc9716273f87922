// The table trial of the region planner: whether a segment is a delimited text table (a first
// line, then rows of cells split by a comma, semicolon, tab or bar, optionally quoted). A table
// is laid out and sampled, its columns templated and planned on the sample, and taken unless it
// is simple and its first rows code smaller as text. Taken, the segment becomes a raw region over
// the first line and one table region over the rest, whose streams are left for the table
// forward.
#pragma once

#include <cstdint>

#include "mathcodec/engine/region.h"

namespace m2::dtx {

// True when the segment was taken: `prog` then holds the two regions and the thread's table
// stream cache the table region's streams. False leaves `prog` untouched. Exceptions from the
// planning and the final emit pass through; the planning settings are restored and tv::g_fixup
// cleared on every way out.
bool discover_table_impl(const unsigned char* data, uint64_t len, Prog& prog);

}  // namespace m2::dtx
