// Archives with chosen contents for extraction's tests: any entries, recipes, filters and
// stream bytes, written with the container's writers and one codec for every block.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/model.h"

namespace vorn::testing {

struct ArchivePlan {
  std::vector<Entry> entries;
  std::vector<std::vector<uint8_t>> contents;  // per entry: its bytes (parts included)
  std::vector<Recipe> recipes;
  std::vector<StreamReport> streams;  // class, filter, files and, for filters 12 and 13, filtered sizes
  // Per stream, the bytes as stored (the filtered form); a stream left out or empty stores
  // the concatenation of its files' contents.
  std::vector<std::vector<uint8_t>> stored;
  std::string codec = "zstd-1";
  uint64_t block_size = 1 << 20;

  // Appends an entry with its contents and returns its index.
  uint32_t Add(const std::string& name, std::vector<uint8_t> bytes, uint32_t duplicate_of = kNotDuplicate);
};

bool BuildArchive(const ArchivePlan& plan, std::vector<uint8_t>* archive, std::string* error);

}  // namespace vorn::testing
