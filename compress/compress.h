// Compression: a list of entries and a reader of their bytes become one archive.
#pragma once

#include <string>
#include <vector>

#include "core/io.h"
#include "core/model.h"

namespace vorn {

// The types that belong to a compression (its block job is Compress::Job). The operation
// itself is the function of the same name below.
struct Compress {
  struct Job;
};

// Checks the request, plans the streams and blocks, writes the header tables, runs the blocks
// through the pipeline and finishes with the end byte, the end record and the trailer, all
// front to back into `sink`. True when the whole archive went out; otherwise false with the
// message in `error`. `info`, when given, receives the report on success. Entries appended
// during planning are cut off again before the call returns; the planning fields of the
// caller's entries (duplicate, part and rebuilt marks) are reset on entry, so the same vector
// can be compressed again.
bool Compress(std::vector<Entry>& entries, EntryReader& reader, const Settings& settings, ArchiveSink& sink,
              ArchiveInfo* info, std::string* error);

}  // namespace vorn
