// Duplicate detection: files whose bytes equal those of an earlier file of a list.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "core/io.h"
#include "core/model.h"

namespace vorn {

// Marks every file of `list` (entry indexes) whose contents equal an earlier file of the list
// with that file's index in `duplicate_of`; a duplicate always points at the first file with its
// contents. Reads as little as it can: only files that share their size with another, beyond
// 64 KiB only files that share their size and first 64 KiB, and compares bytes only between
// files with equal CRCs. On false (`error`: "cancelled" or "cannot read " + name) no entry is
// changed.
bool FindDuplicates(const std::vector<uint32_t>& list, std::vector<Entry>& entries, EntryReader& reader, int threads,
                    const std::atomic<bool>* cancel, std::string* error);

}  // namespace vorn
