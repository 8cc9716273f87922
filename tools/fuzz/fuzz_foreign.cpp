// Fuzz target: a foreign archive as a hostile file, seeded with encrypted 7-Zip archives of every
// coder and the encrypted RAR5 fixtures. It is listed and read through with the password the
// seeds were made with, so that damage reaches the decryption and the decoders behind it.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/memory_io.h"
#include "foreign/foreign_entries.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The readers take a path: the input as an anonymous file.
  const int fd = memfd_create("fuzz", MFD_CLOEXEC);
  if (fd < 0) return 0;
  if (write(fd, data, size) == static_cast<ssize_t>(size)) {
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    std::vector<vorn::Entry> entries;
    vorn::ForeignReport report;
    std::string error;
    vorn::ListForeign(path, &entries, &report, &error, nullptr, "abc");
    vorn::NullWriter discard;
    vorn::ReadForeign(path, discard, &entries, &report, &error, nullptr, "abc");
  }
  close(fd);
  return 0;
}
