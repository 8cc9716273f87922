// Finding the deflate streams inside one file held in memory.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "filters/deflate/deflate_stream.h"

namespace vorn {

// Empties `out` and fills it with the deflate streams of one whole file, each decompressed:
// ZIP-like archives, git packs, gzip chains, git loose objects, PDF stream bodies and, when
// `allow_png`, PNG image data. Streams whose content is below `min_size` are not reported. All
// content of one file together stays within `limit` (at most 1 GiB): the streams past it are
// not reported. True when `out` is not empty.
bool FindDeflateStreams(const uint8_t* data, size_t size, uint64_t min_size, std::vector<DeflateStream>* out,
                        bool allow_png, const std::atomic<bool>* cancel, uint64_t limit = kStreamLimit);

}  // namespace vorn
