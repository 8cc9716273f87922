// What the compression driver writes around the blocks: the header tables (plain, or packed when
// that saves bytes), and after the blocks the end byte, the end record and the trailer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/io.h"
#include "core/model.h"

namespace vorn {

// The message of a compression whose sink refused a write.
inline constexpr char kCannotWrite[] = "cannot write the archive";

// Builds the plain header tables into `plain`, packs them with the tables codec or bsc when
// that saves bytes (not with VORN_PLAIN_TABLES set) and writes the header with one Write.
// `plain` is left as the copy that the end record carries (flags 2 and the packed form's CRC
// when packed).
bool WriteHeader(ArchiveSink& sink, const Settings& settings, const std::vector<Entry>& entries,
                 const std::vector<Recipe>& recipes, const std::vector<StreamReport>& streams,
                 std::vector<uint8_t>* plain, std::string* error);

// Writes the end byte, then the end record (the plain header and the block table, packed by
// the tables codec or bsc when that is shorter; only by bsc with VORN_PLAIN_TABLES) with its
// trailer.
bool WriteEnd(ArchiveSink& sink, const Settings& settings, const std::vector<uint8_t>& plain,
              const std::vector<BlockReport>& blocks, std::string* error);

}  // namespace vorn
