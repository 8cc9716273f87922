#include "filters/deflate/inflate.h"

#include <zlib.h>

#include <algorithm>

#include "filters/deflate/deflate_stream.h"

namespace vorn {
namespace {

constexpr uint64_t kFirstSize = 64 << 10;
constexpr uint64_t kStepOut = 65536;

}  // namespace

bool ZlibHeader(const uint8_t* p, uint8_t* window_bits) {
  const unsigned cmf = p[0], flg = p[1];
  if ((cmf & 0x0F) != 8 || cmf >= 0x80 || (flg & 0x20) != 0 || (cmf * 256 + flg) % 31 != 0) return false;
  *window_bits = static_cast<uint8_t>((cmf >> 4) + 8);
  return true;
}

bool Inflate(const uint8_t* in, size_t in_size, bool zlib, uint64_t size_hint, std::vector<uint8_t>* out,
             uint64_t* used, uint64_t limit, const std::atomic<bool>* cancel) {
  out->clear();
  *used = 0;
  if (limit == 0 || limit > kStreamLimit || size_hint > limit || (cancel && cancel->load())) return false;
  z_stream z{};
  if (inflateInit2(&z, zlib ? 15 : -15) != Z_OK) return false;
  z.next_in = const_cast<Bytef*>(in);
  z.avail_in = static_cast<uInt>(std::min<size_t>(in_size, 0xFFFFFFFFu));
  // The hint only caps the first allocation; a damaged size field cannot make it large.
  out->resize(static_cast<size_t>(std::min(limit, std::min(std::max<uint64_t>(size_hint, 4096), kFirstSize))));
  size_t produced = 0;
  int rc = Z_OK;
  while (rc == Z_OK) {
    if (cancel && cancel->load()) break;
    if (produced == out->size()) {
      if (produced >= limit) break;
      out->resize(static_cast<size_t>(std::min<uint64_t>(limit, static_cast<uint64_t>(out->size()) * 2)));
    }
    const size_t room = std::min<size_t>(out->size() - produced, kStepOut);
    z.next_out = out->data() + produced;
    z.avail_out = static_cast<uInt>(room);
    rc = inflate(&z, Z_NO_FLUSH);
    produced += room - z.avail_out;
    if (rc == Z_BUF_ERROR && z.avail_out != 0) break;  // input ran out before the end
    if (rc == Z_BUF_ERROR) rc = Z_OK;
  }
  *used = z.total_in;
  out->resize(produced);
  inflateEnd(&z);
  return rc == Z_STREAM_END;
}

}  // namespace vorn
