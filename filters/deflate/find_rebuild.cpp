/*
 * Searches a whole file for embedded cabinets and zstd frames by signature and lets the matching
 * parser append its streams to `out`. An accepted container is jumped over whole; a refused one
 * moves the scan on by one byte. Content already found is charged against one shared limit, so
 * each later parser gets only the remainder.
 */
#include "filters/deflate/find_rebuild.h"

#include <algorithm>
#include <cstring>

#include "filters/deflate/cab_streams.h"
#include "filters/zstd/zstd_frames.h"

namespace vorn {

bool FindRebuildStreams(const uint8_t* data, size_t size, uint64_t min_size, std::vector<DeflateStream>* out,
                        const std::atomic<bool>* cancel, uint64_t limit) {
  out->clear();
  limit = std::min(limit, kStreamLimit);
  if (size < 4 || limit == 0) return false;
  static constexpr uint8_t kOle[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
  if (size >= 8 && std::memcmp(data, kOle, 8) == 0) return CompoundCabStreams(data, size, min_size, out, cancel, limit);
  uint64_t content = 0;
  size_t counted = 0;
  // What is left of the limit after the streams found so far.
  auto left = [&] {
    for (; counted < out->size(); ++counted) content += (*out)[counted].data.size();
    return limit - content;
  };
  for (size_t p = 0; p + 4 <= size;) {
    if ((p & 0xFFFF) == 0 && cancel && cancel->load()) {
      out->clear();
      return false;
    }
    if (std::memcmp(data + p, "MSCF", 4) == 0 && CabAt(data, size, p, min_size, out, cancel, left())) {
      // The cabinet's size field, little-endian: 00 10 00 00 gives 4096. The cast keeps a top byte
      // of 128 or more out of the sign bit.
      p += data[p + 8] | data[p + 9] << 8 | data[p + 10] << 16 | static_cast<size_t>(data[p + 11]) << 24;
      continue;
    }
    static constexpr uint8_t kZstdMagic[4] = {0x28, 0xB5, 0x2F, 0xFD};
    if (std::memcmp(data + p, kZstdMagic, 4) == 0) {
      if (const uint64_t frame = ZstdFrameAt(data, size, p, min_size, out, cancel, left())) {
        p += frame;
        continue;
      }
    }
    ++p;
  }
  return !out->empty();
}

}  // namespace vorn
