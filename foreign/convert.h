// Conversion of a foreign archive into an archive of this system's own format, proven by
// decompressing the result again and comparing every file with what was read.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "core/model.h"
#include "foreign/foreign_entries.h"

namespace vorn {

// Converts `source` into `destination` (replacing a file of that name only when the new archive
// is committed) with the settings' level, threads, memory budget, recovery percentage and
// Mark-of-the-Web choice; a non-empty password opens the source and encrypts the result. The
// foreign files are held in memory when they fit the budget (VORN_CONVERT_MEMORY in bytes, else a
// quarter of the free memory), else in the folder `destination` + "." + the process id +
// ".vorn-convert", which is gone after every return; those that conversions of processes now gone
// left behind are removed first. A result whose check fails is deleted. `total`, when given, receives the
// size of the foreign files once they are read.
bool ConvertArchive(const std::string& source, const std::string& destination, const Settings& settings,
                    const std::string& password, ForeignReport* report, ArchiveInfo* info, std::string* error,
                    std::atomic<uint64_t>* total);

}  // namespace vorn
