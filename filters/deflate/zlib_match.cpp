/*
 * Finds zlib settings that reproduce a given deflate stream, and replays settings found earlier.
 * MatchParams lists candidates, drops those the stream's first block contradicts, and runs the
 * others through Deflate with a sink that compares the output with the packed bytes as it appears.
 * Redeflate runs the same Deflate with the caller's sink and larger pieces. A sink that returns
 * false ends the run, which is how a wrong candidate is given up early.
 */
#include "filters/deflate/zlib_match.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "filters/deflate/deflate_stream.h"
#include "filters/deflate/engine/deflate_blocks.h"

namespace vorn {
namespace {

// Trials use small pieces so that a candidate that differs near the start costs about a kilobyte
// of output, not a full pass.
constexpr size_t kTrialPiece = 1024;
constexpr size_t kRedeflatePiece = 65536;
constexpr uint8_t kLevelOrder[] = {6, 9, 1, 5, 7, 8, 4, 3, 2};

bool Deflate(const uint8_t* data, size_t size, const DeflateParams& params, const DeflateSink& sink,
             size_t piece_size) {
  if (size > kStreamLimit) return false;
  z_stream z{};
  // zlib takes negative window bits as a request for raw deflate: 15 with the wrapper gives header
  // and checksum, -15 gives neither.
  const int bits = params.zlib ? params.window_bits : -static_cast<int>(params.window_bits);
  if (deflateInit2(&z, params.level, Z_DEFLATED, bits, params.mem_level, Z_DEFAULT_STRATEGY) != Z_OK) return false;
  std::vector<uint8_t> buffer(piece_size);
  z.next_in = const_cast<Bytef*>(data);
  z.avail_in = static_cast<uInt>(size);
  bool ok = false;
  for (;;) {
    z.next_out = buffer.data();
    z.avail_out = static_cast<uInt>(buffer.size());
    // The whole input is offered at once, so the loop asks for more output until zlib has taken
    // it, then repeats Z_FINISH until the stream ends. Empty input starts with Z_FINISH.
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

// What the stream's first block tells of the settings that could have written it. zlib ends
// every block but the last after exactly 2^(memLevel + 6) - 1 symbols, reaches back no farther
// than its window less 262 bytes, and at levels 4 to 9 never writes a 3-byte match more than
// 4096 bytes back. A setting the first block contradicts is not worth a trial.
struct FirstBlock {
  bool read = false;  // nothing is ruled out when the block cannot be read
  bool stored = false;
  bool final = false;
  size_t symbols = 0;
  uint32_t farthest = 0;    // the longest match distance
  bool far_triple = false;  // a 3-byte match more than 4096 bytes back
};

FirstBlock ReadFirstBlock(const uint8_t* content, size_t content_size, const uint8_t* packed, size_t packed_size,
                          bool zlib) {
  FirstBlock first;
  const size_t header = zlib ? 2 : 0;
  if (packed_size <= header) return first;
  remake::StreamReader reader(packed + header, packed_size - header, content, content_size);
  remake::Block block;
  if (!reader.Next(&block)) return first;
  first.read = true;
  first.stored = block.type == remake::kStored;
  first.final = block.final;
  first.symbols = block.tokens.size();
  for (uint32_t token : block.tokens) {
    // A zero token has no distance. It still counts as a symbol above, because the block limit
    // counts literals too.
    if (token == 0) continue;
    const uint32_t distance = remake::TokenDistance(token);
    first.farthest = std::max(first.farthest, distance);
    if (remake::TokenLength(token) == 3 && distance > 4096) first.far_triple = true;
  }
  return first;
}

bool MayWrite(const FirstBlock& first, const DeflateParams& p) {
  if (!first.read || p.mem_level < 1 || p.mem_level > 9) return true;
  // zlib raises a window of 8 bits to 9. Without the same step here, 256 - 262 would wrap and the
  // distance test would pass anything.
  const uint32_t window = 1u << std::max<int>(p.window_bits, 9);
  if (first.farthest > window - 262 || (first.far_triple && p.level >= 4)) return false;
  if (first.stored) return true;
  // memLevel 8 gives 16383 symbols and memLevel 9 gives 32767, so a first block of 16383 symbols
  // that is not the last rules out 9. A final block may stop short of the limit.
  const size_t per_block = (size_t{1} << (p.mem_level + 6)) - 1;
  return first.final ? first.symbols <= per_block : first.symbols == per_block;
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
      // The hint is already in front, so its equal in the grid would only repeat a failed trial.
      if (window_bits == hint.window_bits && level == hint.level && mem_level == hint.mem_level) continue;
      candidates.push_back(DeflateParams{level, mem_level, window_bits, static_cast<uint8_t>(zlib ? 1 : 0)});
    }
  const FirstBlock opening = ReadFirstBlock(content, content_size, packed, packed_size, zlib);
  for (const DeflateParams& p : candidates) {
    if (!MayWrite(opening, p)) continue;
    size_t pos = 0;
    const bool deflated = Deflate(
        content, content_size, p,
        [&](const uint8_t* piece, size_t n) {
          if (packed_size - pos < n || std::memcmp(packed + pos, piece, n) != 0) return false;
          pos += n;
          return true;
        },
        kTrialPiece);
    // The length test rejects output that agrees with the packed bytes but ends before them.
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
