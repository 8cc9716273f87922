// Fuzz target: one re-creation record remade from a content. Bytes 0 to 2 give the content's
// length (little-endian), then come the content, 3 bytes of the expected length and the record.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "filters/deflate/rebuild_stream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 6) return 0;
  const size_t n = data[0] | (data[1] << 8) | (static_cast<size_t>(data[2]) << 16);
  if (n > size - 6) return 0;
  const std::vector<uint8_t> content(data + 3, data + 3 + n);
  const uint8_t* at = data + 3 + n;
  const uint64_t expected = at[0] | (at[1] << 8) | (static_cast<uint64_t>(at[2]) << 16);
  std::vector<uint8_t> out;
  vorn::RebuildStream(content, at + 3, size - 6 - n, expected, &out, nullptr);
  return 0;
}
