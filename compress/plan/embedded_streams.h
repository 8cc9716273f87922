// The embedded-stream phase: files holding deflate streams (zip-like documents and packages,
// gzip files, PDFs, git objects and, at some levels, PNG images) are replaced by hidden part
// entries: a skeleton with the bytes between the streams and one part per stream holding its
// decompressed content, with a recipe that remakes the file bit for bit on extraction.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "compress/parts_reader.h"
#include "core/model.h"

namespace vorn {

// Part entry -> the members listed inside its content (tar members of a gzip stream).
using MembersMap = std::map<uint32_t, std::vector<ContentMember>>;

struct EmbeddedOptions {
  int threads = 1;
  // The memory budget: the content the searches inflate and keep stays within it, half of it for
  // the files being searched and half for those kept for rebuilding.
  uint64_t memory = 4ull << 30;
  const std::atomic<bool>* cancel = nullptr;
  bool png = true;       // PNG files are searched
  bool preflate = true;  // streams zlib cannot remake may go to the preflate pass
  bool rebuild = true;   // files without deflate streams are searched for CAB folders and zstd frames
  // The request, whose codecs judge whether a zstd frame's content packs well enough to keep
  // the frame apart; null for the balanced level.
  const Settings* settings = nullptr;
};

// What the phase found, for reports and benchmarks.
struct EmbeddedCounts {
  uint64_t candidates = 0;
  uint64_t streams = 0;       // found inside the candidates
  uint64_t matched = 0;       // remade by zlib settings
  uint64_t by_record = 0;     // remade from a record
  uint64_t preflated = 0;     // remade from the re-creation engine's difference data
  uint64_t unmatched = 0;     // neither zlib settings nor the engine remake them
  uint64_t not_tried = 0;     // later streams of a file whose first two did not match
  uint64_t over_budget = 0;   // streams of files left whole by the 1 GiB budget
  uint64_t files_rebuilt = 0;
};

struct EmbeddedResult {
  std::vector<Recipe> recipes;
  MembersMap members;
  EmbeddedCounts counts;
};

// Runs the phase over `entries` (whose duplicates are already marked): appends part entries,
// sets `rebuilt` on the files it replaces, hands the parts' bytes to `parts`, and runs the
// second duplicate search over the parts. False with "cancelled", "cannot read " + name, or
// the duplicate search's message.
bool FindEmbeddedStreams(std::vector<Entry>& entries, PartsReader& parts, const EmbeddedOptions& options,
                         EmbeddedResult* out, std::string* error);

}  // namespace vorn
