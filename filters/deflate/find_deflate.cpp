/*
 * Tells from a file's leading bytes which container it may be and passes it to the matching walk,
 * which fills `out` and decides the result. The ZIP, pack and gzip signatures are final choices,
 * whereas a zlib header is weak evidence: when the loose-object walk reports nothing, the PDF and
 * PNG checks still get their turn.
 */
#include "filters/deflate/find_deflate.h"

#include <cstring>

#include "filters/deflate/container_walks.h"
#include "filters/deflate/inflate.h"

namespace vorn {

const char* const kGzipStreamName = "gzip content";
const char* const kPdfStreamName = "pdf stream";
const char* const kPngDataName = "png image data";

namespace {

bool StartsWith(const uint8_t* d, size_t size, const char* magic, size_t n) {
  return size >= n && std::memcmp(d, magic, n) == 0;
}

bool HasPdfSignature(const uint8_t* d, size_t size) {
  if (size < 5) return false;
  // The last start tried still has five bytes to compare: a 5-byte file gives end = 1, so only
  // position 0 is tested.
  const size_t end = std::min<size_t>(size, 1024) - 4;
  for (size_t i = 0; i < end; ++i)
    if (std::memcmp(d + i, "%PDF-", 5) == 0) return true;
  return false;
}

}  // namespace

bool FindDeflateStreams(const uint8_t* data, size_t size, uint64_t min_size, std::vector<DeflateStream>* out,
                        bool allow_png, const std::atomic<bool>* cancel, uint64_t limit) {
  using namespace deflate_walks;
  out->clear();
  // A refusal here leaves `out` empty, because it was cleared first.
  if (size > kStreamLimit || limit == 0 || (cancel && cancel->load())) return false;
  // The walks count their content up to 1 GiB: a smaller limit starts them that much closer to it.
  uint64_t total = kStreamLimit - std::min(limit, kStreamLimit);
  if (StartsWith(data, size, "PK\x03\x04", 4)) return ZipStreams(data, size, min_size, &total, out);
  if (StartsWith(data, size, "PACK", 4)) return PackStreams(data, size, min_size, &total, out);
  if (StartsWith(data, size, "\x1f\x8b", 2)) return GzipStreams(data, size, min_size, &total, out, cancel);
  uint8_t window = 0;
  if (size >= 8 && ZlibHeader(data, &window) && LooseObject(data, size, min_size, &total, out, cancel)) return true;
  if (HasPdfSignature(data, size)) return PdfStreams(data, size, min_size, &total, out);
  if (allow_png && StartsWith(data, size, "\x89PNG\r\n\x1a\n", 8)) return PngStreams(data, size, min_size, &total, out);
  return false;
}

}  // namespace vorn
