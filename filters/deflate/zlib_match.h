// Re-creating deflate streams with zlib: finding the settings that reproduce a stream, and
// deflating with them. A stored setting is only as good as the zlib that replays it, so the
// build links one zlib statically and its tests pin the bytes it writes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "core/model.h"

namespace vorn {

using DeflateSink = std::function<bool(const uint8_t*, size_t)>;

// True, with the settings in `*out`, when deflating `content` with some zlib level and memLevel
// (the hint's first, then levels 6, 9, 1, 5, 7, 8, 4, 3, 2 with memLevels 8 and 9, at the given
// window bits and wrapper) gives exactly the `packed_size` bytes at `packed`.
bool MatchParams(const uint8_t* content, size_t content_size, const uint8_t* packed, size_t packed_size, bool zlib,
                 const DeflateParams& hint, DeflateParams* out, uint8_t window_bits);

// Deflates `data` with the settings (default strategy), handing the output to `sink` in pieces
// of at most 64 KiB. False when the data exceeds 1 GiB, zlib refuses the settings, the sink
// stops it, or the stream does not end.
bool Redeflate(const uint8_t* data, size_t size, const DeflateParams& params, const DeflateSink& sink);

}  // namespace vorn
