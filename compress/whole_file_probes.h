// The probes of the filters that work on whole files: the .NET round trip, the x64 unwind-data
// test and the spreadsheet and JPEG preparation. They run after the per-stream probes and settle
// the final filter of the streams those probes marked.
#pragma once

#include <vector>

#include "core/model.h"

namespace vorn {

// Settles the whole-file filters of the streams. This build has none of these filters, so every
// probe answers "not applicable": a .NET candidate keeps no filter, an x64 stream keeps the plain
// x64 filter, and a spreadsheet or JPEG stream, none of whose files could be transformed, falls
// back to no filter with empty per-file lists.
void SettleWholeFileFilters(std::vector<StreamReport>* streams);

}  // namespace vorn
