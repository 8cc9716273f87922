/*
 * Finds the zlib stream of a PNG, which may be spread over several IDAT chunks. The chunk bodies
 * are listed, joined and inflated behind the two header bytes, and the input used is then mapped
 * back to file ranges. A failure adds nothing, and the result then tells only whether `out`
 * already held streams.
 */
#include <cstring>
#include <utility>

#include "filters/deflate/container_walks.h"
#include "filters/deflate/inflate.h"

namespace vorn::deflate_walks {
namespace {

uint64_t Be32(const uint8_t* p) {
  return (static_cast<uint64_t>(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
}

}  // namespace

bool PngStreams(const uint8_t* d, size_t size, uint64_t min_size, const uint64_t* total,
                std::vector<DeflateStream>* out) {
  if (size < 20) return !out->empty();
  // The IDAT chunks' data, in order: (file offset, length).
  std::vector<std::pair<uint64_t, uint64_t>> chunks;
  uint64_t at = 8;
  while (size >= at + 12) {
    const uint64_t length = Be32(d + at);
    // The loop condition keeps this subtraction from wrapping.
    if (length > size - 12 - at) break;
    const uint8_t* type = d + at + 4;
    if (std::memcmp(type, "IDAT", 4) == 0) {
      if (length != 0) chunks.emplace_back(at + 8, length);
    } else if (!chunks.empty() || std::memcmp(type, "IEND", 4) == 0) {
      break;
    }
    at += length + 12;
  }
  std::vector<uint8_t> joined;
  for (const auto& [offset, length] : chunks) joined.insert(joined.end(), d + offset, d + offset + length);
  uint8_t window = 0;
  if (joined.size() < 8 || !ZlibHeader(joined.data(), &window)) return !out->empty();
  std::vector<uint8_t> content;
  uint64_t used = 0;
  if (!Inflate(joined.data() + 2, joined.size() - 2, false, 0, &content, &used, Left(*total), nullptr) ||
      content.size() < min_size)
    return !out->empty();
  // Map joined bytes 2 .. 2 + used back onto the chunks.
  std::vector<std::pair<uint64_t, uint64_t>> pieces;
  uint64_t chunk_start = 0;
  const uint64_t from = 2, to = 2 + used;
  for (const auto& [offset, length] : chunks) {
    // Chunks of 10 and 20 bytes with `used` 25: the first gives 8 bytes from its offset + 2, the
    // second 17 from its offset.
    const uint64_t lo = std::max(from, chunk_start), hi = std::min(to, chunk_start + length);
    if (lo < hi) pieces.emplace_back(offset + (lo - chunk_start), hi - lo);
    chunk_start += length;
  }
  DeflateStream s;
  s.offset = pieces.front().first;
  s.length = used;
  s.windowBits = window;
  s.label = kPngDataName;
  s.data = std::move(content);
  // Offset and length fully describe a single range; only a split stream needs its pieces and
  // joined bytes.
  if (pieces.size() >= 2) {
    s.pieces = std::move(pieces);
    s.packed.assign(joined.begin() + 2, joined.begin() + 2 + static_cast<ptrdiff_t>(used));
  }
  out->push_back(std::move(s));
  return true;
}

}  // namespace vorn::deflate_walks
