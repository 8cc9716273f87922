// Similarity groups: large files of one class and content kind that share much of their content
// (estimated from content-defined fingerprints) are joined so that they share a stream.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "core/io.h"
#include "core/model.h"

namespace vorn {

struct GroupOptions {
  bool enabled = true;                   // off: no file is read and none is grouped
  bool debug = false;                    // one line on standard error per pair that shares anything
  uint64_t block_limit = ~uint64_t{0};   // a group never holds more bytes than this
};

// The sorted, duplicate-free gear samples of one file, read in pieces of 1 MiB. False when the
// file cannot be read or the cancel flag stopped the reading.
bool Fingerprint(EntryReader& reader, size_t entry, uint64_t size, const std::atomic<bool>* cancel,
                 std::vector<uint64_t>* out);

// The group root of every entry: the smallest entry index of its group for files of at least
// 4 MiB that were considered, kNotDuplicate for all others. `kinds` holds every entry's content
// kind. False with "cancelled" or "cannot read " + name.
bool FindGroups(const std::vector<Entry>& entries, const std::vector<uint8_t>& kinds, EntryReader& reader,
                int threads, const std::atomic<bool>* cancel, const GroupOptions& options,
                std::vector<uint32_t>* roots, std::string* error);

}  // namespace vorn
