#include "filters/deflate/zlib_match.h"

#include <zlib.h>

#include <cstring>
#include <vector>

#include "filters/deflate/deflate_stream.h"

namespace vorn {
namespace {

constexpr size_t kTrialPiece = 1024;
constexpr size_t kRedeflatePiece = 65536;
constexpr uint8_t kLevelOrder[] = {6, 9, 1, 5, 7, 8, 4, 3, 2};

bool Deflate(const uint8_t* data, size_t size, const DeflateParams& params, const DeflateSink& sink,
             size_t piece_size) {
  if (size > kStreamLimit) return false;
  z_stream z{};
  const int bits = params.zlib ? params.window_bits : -static_cast<int>(params.window_bits);
  if (deflateInit2(&z, params.level, Z_DEFLATED, bits, params.mem_level, Z_DEFAULT_STRATEGY) != Z_OK) return false;
  std::vector<uint8_t> buffer(piece_size);
  z.next_in = const_cast<Bytef*>(data);
  z.avail_in = static_cast<uInt>(size);
  bool ok = false;
  for (;;) {
    z.next_out = buffer.data();
    z.avail_out = static_cast<uInt>(buffer.size());
    const int rc = deflate(&z, z.avail_in == 0 ? Z_FINISH : Z_NO_FLUSH);
    const size_t made = buffer.size() - z.avail_out;
    if (made > 0 && !sink(buffer.data(), made)) break;
    if (rc == Z_STREAM_END) {
      ok = true;
      break;
    }
    if (rc != Z_OK && rc != Z_BUF_ERROR) break;
  }
  deflateEnd(&z);
  return ok;
}

}  // namespace

bool MatchParams(const uint8_t* content, size_t content_size, const uint8_t* packed, size_t packed_size, bool zlib,
                 const DeflateParams& hint, DeflateParams* out, uint8_t window_bits) {
  std::vector<DeflateParams> candidates;
  DeflateParams first = hint;
  first.zlib = zlib ? 1 : 0;
  candidates.push_back(first);
  for (uint8_t level : kLevelOrder)
    for (uint8_t mem_level : {8, 9}) {
      if (window_bits == hint.window_bits && level == hint.level && mem_level == hint.mem_level) continue;
      candidates.push_back(DeflateParams{level, mem_level, window_bits, static_cast<uint8_t>(zlib ? 1 : 0)});
    }
  for (const DeflateParams& p : candidates) {
    size_t pos = 0;
    const bool deflated = Deflate(
        content, content_size, p,
        [&](const uint8_t* piece, size_t n) {
          if (packed_size - pos < n || std::memcmp(packed + pos, piece, n) != 0) return false;
          pos += n;
          return true;
        },
        kTrialPiece);
    if (deflated && pos == packed_size) {
      *out = p;
      return true;
    }
  }
  return false;
}

bool Redeflate(const uint8_t* data, size_t size, const DeflateParams& params, const DeflateSink& sink) {
  return Deflate(data, size, params, sink, kRedeflatePiece);
}

}  // namespace vorn
