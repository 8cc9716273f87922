// Archives made and read in memory: files packed under the names `name(i)`, and an extraction
// checked byte for byte against the files.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "compress/compress.h"
#include "core/extract/decompress.h"
#include "core/memory_io.h"

namespace vorn::testing {

struct Packed {
  bool ok = false;
  std::string error;
  MemoryArchive archive;
  ArchiveInfo info;
};

inline Packed Pack(const std::vector<std::vector<uint8_t>>& files, const Settings& settings,
                   const std::function<std::string(size_t)>& name) {
  std::vector<Entry> entries;
  for (size_t i = 0; i < files.size(); ++i) {
    Entry e;
    e.name = name(i);
    e.size = files[i].size();
    entries.push_back(e);
  }
  MemoryReader reader(&files);
  Packed p;
  p.ok = Compress(entries, reader, settings, p.archive, &p.info, &p.error);
  return p;
}

// Extracts the archive with two threads against the files it was made from.
inline bool Unpacks(MemoryArchive& archive, const std::vector<std::vector<uint8_t>>& files, ArchiveInfo* info,
                    std::string* error) {
  MemoryReader reader(&files);
  CompareWriter compare(&reader);
  return Decompress(archive, Resources{.threads = 2}, compare, info, error, nullptr, nullptr);
}

}  // namespace vorn::testing
