// Opening an archive: reading and checking its header tables and the list of its blocks,
// from the front or, when the front is damaged, from the copy in the end record; and the
// listing of an archive for the front ends. Nothing here decodes a block.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/failure.h"
#include "core/io.h"
#include "core/model.h"

namespace vorn {

// One block of an opened archive.
struct Record {
  uint8_t codec = 0;
  uint64_t stream = 0;
  uint64_t offset = 0;  // the block's first raw byte within its stream
  uint64_t raw_size = 0;
  uint32_t crc = 0;         // CRC-32C of the raw bytes
  uint64_t position = 0;    // offset of the packed bytes in the archive
  uint64_t packed_size = 0;
};

// An opened archive.
struct Parsed {
  uint8_t tier = 0;  // the header's tier byte
  std::vector<Entry> entries;
  std::vector<Recipe> recipes;
  std::vector<StreamReport> streams;  // class, filter, files, filtered sizes and raw size
  std::vector<Record> blocks;
  uint64_t input_bytes = 0;  // sizes of all entries that are not parts
  bool from_copy = false;    // the tables and blocks came from the end record
};

// Reads the header tables and the block records of an archive and checks them, trying the
// copy in the end record when the front fails. Only `Size` and `ReadAt` of the source are
// called. On failure `out` holds nothing usable and `error` the reason.
bool Parse(ArchiveSource& source, Parsed* out, Failure* error);
bool Parse(ArchiveSource& source, Parsed* out, std::string* error);

// Parses an archive and fills the report (level, from_copy, input_bytes, entries, recipes,
// streams with the codec of their first block, blocks) without decoding anything. The
// report's timings are left alone.
bool List(ArchiveSource& source, ArchiveInfo* report, Failure* error);
bool List(ArchiveSource& source, ArchiveInfo* report, std::string* error);

// Whether the copy of the tables in the end record opens and says what the front says (when the
// front does not open, whether the copy does). An archive opens from its front without the copy,
// but a damaged start could then not be read from it: false with the reason.
bool CheckEndCopy(ArchiveSource& source, Failure* error);
bool CheckEndCopy(ArchiveSource& source, std::string* error);

// The level an archive's tier byte names: the preset's name, "explicit codec" for 255, and
// "a newer tier" for a value beyond the presets.
std::string LevelName(uint8_t tier);

// The reader's messages that callers act upon.
extern const char* const kNotArchiveError;      // "not an Avelor archive"
extern const char* const kTruncatedError;       // "truncated archive"
extern const char* const kNewerVersionError;    // "the archive was made by a newer version of Avelor: ..."
extern const char* const kTestVersionError;     // "the archive was made by a test version of Avelor ..."
extern const char* const kHeaderDamagedError;   // "the archive's header is damaged"

}  // namespace vorn
