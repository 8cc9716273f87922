// The second stream finder: streams re-created through a record rather than zlib settings.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "filters/deflate/deflate_stream.h"

namespace vorn {

// Empties `out` and fills it with the MSZIP folders of the CAB cabinets and the zstd frames
// inside one whole file, or with the folders of the cabinets stored in it when it is an OLE
// compound file (which is searched for nothing else), their content within `limit` bytes in all
// (at most 1 GiB). True when `out` is not empty; false also on cancellation.
bool FindRebuildStreams(const uint8_t* data, size_t size, uint64_t min_size, std::vector<DeflateStream>* out,
                        const std::atomic<bool>* cancel, uint64_t limit = kStreamLimit);

}  // namespace vorn
