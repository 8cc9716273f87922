// Archives with chosen contents for tests: any entries, recipes, streams, filters and stored
// bytes, written with the container's own writers and one codec for every block.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/model.h"

namespace vorn::testing {

struct ArchivePlan {
  std::string name;  // what the archive shows, for a test's messages
  uint8_t tier = 1;  // the header's tier byte; kExplicitCodecTier for an explicit codec
  std::vector<Entry> entries;
  std::vector<Recipe> recipes;
  std::vector<StreamReport> streams;  // class, filter, files and, for filters 12 and 13, filtered sizes
  // Per entry, its bytes (parts included). Left empty, every stream stores text-like bytes of
  // its size, different for every stream.
  std::vector<std::vector<uint8_t>> contents;
  // Per stream, the bytes as stored (the filtered form); a stream left out or empty stores
  // the concatenation of its files' contents.
  std::vector<std::vector<uint8_t>> stored;
  std::string codec = "zstd-1";  // codec of every block
  uint64_t block_size = 1 << 20;  // raw bytes per block; a stream's last block may be shorter
  bool padded = false;            // packed sizes in the nine-byte form
  uint8_t tables_codec = 0;  // codec id that packs the front's tables (bsc, zstd, lzma, tables); 0 keeps them plain
  uint8_t end_method = 0;    // codec id of the end record; 0 stores it

  // Appends an entry with its contents and returns its index.
  uint32_t Add(const std::string& name, std::vector<uint8_t> bytes, uint32_t duplicate_of = kNotDuplicate);
};

// Writes the whole archive: header, blocks, end byte, end record and trailer. False, with a
// message, when a writer refuses or a codec of the plan cannot be made.
bool BuildArchive(const ArchivePlan& plan, std::vector<uint8_t>* archive, std::string* error);

}  // namespace vorn::testing
