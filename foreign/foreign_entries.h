// One walk over a foreign archive serves listing, extraction and testing (through the caller's
// entry writer) and conversion: every entry becomes an Entry with a safe stored name, or is
// skipped with a message saying why.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "core/failure.h"
#include "core/io.h"
#include "core/model.h"

namespace vorn {

// What a walk over a foreign archive found.
struct ForeignReport {
  std::string format;   // the reader's format name, "compressed file" for a single compressed file
  std::string filters;  // the decompression filters joined with "+", "none" left out
  uint64_t files = 0;   // regular files and hard links taken
  uint64_t folders = 0;
  uint64_t bytes = 0;  // declared sizes for a listing, bytes written for a reading
  uint64_t links = 0;  // symbolic links taken
  uint64_t encrypted = 0;
  std::vector<std::string> skipped;  // one message per skipped entry, in archive order
};

// Reads every taken entry of the archive at `path` into `writer` (folders, links, files; hard
// links as copies of their targets in a second reading) and finishes the writer. `entries`
// receives the entries at the indices the writer saw. On false `error` holds the reason and
// `entries` and `report` what was taken so far. `cancel` may be null; an empty password is none.
// The kind is kWrite when the writer refused.
bool ReadForeign(const std::string& path, EntryWriter& writer, std::vector<Entry>* entries, ForeignReport* report,
                 Failure* error, const std::atomic<bool>* cancel, const std::string& password);
bool ReadForeign(const std::string& path, EntryWriter& writer, std::vector<Entry>* entries, ForeignReport* report,
                 std::string* error, const std::atomic<bool>* cancel, const std::string& password);

// The same walk without reading any data: sizes are the declared ones, and encrypted entries
// are only counted.
bool ListForeign(const std::string& path, std::vector<Entry>* entries, ForeignReport* report, Failure* error,
                 const std::atomic<bool>* cancel, const std::string& password);
bool ListForeign(const std::string& path, std::vector<Entry>* entries, ForeignReport* report, std::string* error,
                 const std::atomic<bool>* cancel, const std::string& password);

}  // namespace vorn
