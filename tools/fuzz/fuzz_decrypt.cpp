// Fuzz target: an encrypted archive as a hostile file, opened with the password the seeds were
// made with and read through to its end.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/crypto/decrypting_source.h"
#include "core/memory_io.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vorn::MemoryArchive file(std::vector<uint8_t>(data, data + size));
  bool password = false;
  vorn::ReadProtection(file, &password);
  vorn::DecryptingSource plain(&file);
  std::string error;
  if (!plain.Open("fuzz", &error)) return 0;
  std::vector<uint8_t> piece(65536);
  for (uint64_t at = 0; at < plain.Size();) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(piece.size(), plain.Size() - at));
    if (!plain.ReadAt(at, piece.data(), n)) break;
    at += n;
  }
  return 0;
}
