// The probes of the filters that work on whole files: the .NET round trip and the x64 unwind-data
// test (run by the per-stream probes), and the spreadsheet and JPEG preparation, which runs after
// the per-stream probes and settles the final filter of the streams those probes marked.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "compress/framed_ahead.h"
#include "core/io.h"
#include "core/model.h"

namespace vorn {

// The transformed bytes of the framed whole-file filters kept in memory for the stream reader.
inline constexpr uint64_t kFramedKept = 512ull << 20;

// Whether a stream's files may all take the .NET filter: 1 when every file of at most 128 MiB
// comes back from the checked filter, 0 when one does not, -1 when one cannot be read (its
// entry index goes to `failed`).
int AssembliesRoundTrip(EntryReader& reader, const std::vector<Entry>& entries, const std::vector<uint32_t>& files,
                        uint32_t* failed, int threads);

// What the x64 unwind-data test needs beside the streams: whether the caller forced a filter,
// how many entries the call began with (later ones are parts cut out of files) and the memory
// budget.
struct UnwindProbeLimits {
  bool forced = false;
  uint64_t given = 0;
  uint64_t memory = 0;
};

// The x64 unwind-data test of one stream's files: 1 when some file is a 64-bit image with unwind
// data and none is undecided or already carries the filter's mark, -1 when one is (such a file
// must never enter a filter-14 stream), 0 otherwise. Files shorter than 64 bytes, above 512 MiB
// or unreadable count as no.
int UnwindStreamTest(EntryReader& reader, const std::vector<Entry>& entries, const std::vector<uint32_t>& files,
                     int threads);

// Settles the x64 unwind-data filter of one stream, whose files are final. Without a forced
// filter an x64 stream of the caller's own files gets the unwind-data filter (14) when its files
// pass the unwind test; a stream forced to 14 falls back to the x64 filter when one of its files
// is undecided or already marked.
void SettleUnwindFilter(StreamReport* stream, EntryReader& reader, const std::vector<Entry>& entries, int threads,
                        const UnwindProbeLimits& unwind);

// Settles the framed whole-file filters (the worksheet and JPEG filters) of the streams: every
// file of at most 256 MiB is transformed with its check, the stream records each file's framed
// length and frame byte and keeps transformed files in memory up to 512 MiB in all; a stream in
// which no file transforms falls back to no filter with empty per-file lists; transforms made
// ahead (may be null) are taken instead of being made again. An unreadable file fails the call
// with "cannot read " and its name, a set `cancel` with "cancelled".
bool SettleWholeFileFilters(std::vector<StreamReport>* streams, EntryReader& reader, const std::vector<Entry>& entries,
                            int threads, FramedAhead* ahead, const std::atomic<bool>* cancel, std::string* error);

}  // namespace vorn
