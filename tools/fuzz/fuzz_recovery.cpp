// Fuzz target: a file with a recovery record as hostile input: the record is found and checked.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/memory_io.h"
#include "core/recovery/recovery_record.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vorn::MemoryArchive file(std::vector<uint8_t>(data, data + size));
  vorn::recovery::Layout layout;
  if (!vorn::recovery::Find(file, &layout)) return 0;
  vorn::recovery::Report report;
  std::string error;
  vorn::recovery::Check(file, layout, &report, &error);
  return 0;
}
