#include "filters/deflate/inflate.h"

#include <zlib.h>

#include <algorithm>
#include <memory>

#include "filters/deflate/deflate_stream.h"

namespace vorn {
namespace {

constexpr size_t kStepOut = 65536;
// No deflate stream gives more than 1032 bytes for each of its bytes.
constexpr uint64_t kMaxExpansion = 1032;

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
  // The output is reserved once for what the hint says, as far as the input could make it;
  // reserved pages cost nothing until written, and a hint that overshot is given back below.
  out->reserve(static_cast<size_t>(std::min(size_hint, kMaxExpansion * z.avail_in)));
  const std::unique_ptr<uint8_t[]> piece(new uint8_t[kStepOut]);
  uint64_t produced = 0;
  int rc = Z_OK;
  while (rc == Z_OK) {
    if ((cancel && cancel->load()) || produced >= limit) break;
    const size_t room = static_cast<size_t>(std::min<uint64_t>(limit - produced, kStepOut));
    z.next_out = piece.get();
    z.avail_out = static_cast<uInt>(room);
    rc = inflate(&z, Z_NO_FLUSH);
    out->insert(out->end(), piece.get(), piece.get() + (room - z.avail_out));
    produced += room - z.avail_out;
    if (rc == Z_BUF_ERROR && z.avail_out != 0) break;  // input ran out before the end
    if (rc == Z_BUF_ERROR) rc = Z_OK;
  }
  *used = z.total_in;
  inflateEnd(&z);
  if (out->capacity() > 2 * out->size() + kStepOut) out->shrink_to_fit();
  return rc == Z_STREAM_END;
}

}  // namespace vorn
