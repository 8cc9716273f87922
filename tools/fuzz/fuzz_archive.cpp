// Fuzz target: an archive as a hostile file. It is listed and, when it opens, extracted into a
// writer that keeps nothing, which runs the container reader, the tables codec, the stream and
// rebuild writers, the re-creation of remade streams and the decoder of every block.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/extract/decompress.h"
#include "core/format/archive_reader.h"
#include "core/memory_io.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vorn::MemoryArchive archive(std::vector<uint8_t>(data, data + size));
  vorn::ArchiveInfo info;
  std::string error;
  if (!vorn::List(archive, &info, &error)) return 0;
  vorn::NullWriter writer;
  vorn::Decompress(archive, vorn::Resources{.threads = 1, .memory = 256ull << 20}, writer, nullptr, &error, nullptr, nullptr);
  return 0;
}
