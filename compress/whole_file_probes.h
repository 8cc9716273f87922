// The probes of the filters that work on whole files: the .NET round trip, the x64 unwind-data
// test and the spreadsheet and JPEG preparation. They run after the per-stream probes and settle
// the final filter of the streams those probes marked.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/io.h"
#include "core/model.h"

namespace vorn {

// Whether a stream's files may all take the .NET filter: 1 when every file of at most 128 MiB
// comes back from the checked filter, 0 when one does not, -1 when one cannot be read (its
// entry index goes to `failed`).
int AssembliesRoundTrip(EntryReader& reader, const std::vector<Entry>& entries, const std::vector<uint32_t>& files,
                        uint32_t* failed, int threads);

// Settles the whole-file filters of the streams. A stream marked in `dotnet_candidates` gets the
// .NET filter when all its files round-trip through it; an unreadable file fails the call with
// "cannot read " and its name. The unwind-data, spreadsheet and JPEG filters are not part of this
// build: an x64 stream keeps the plain x64 filter, and a spreadsheet or JPEG stream falls back
// to no filter with empty per-file lists.
bool SettleWholeFileFilters(std::vector<StreamReport>* streams, const std::vector<uint8_t>& dotnet_candidates,
                            EntryReader& reader, const std::vector<Entry>& entries, int threads, std::string* error);

}  // namespace vorn
