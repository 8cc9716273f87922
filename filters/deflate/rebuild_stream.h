// The one decoder of re-creation records: turns a stream's content and its record back into
// the stream's exact compressed bytes.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace vorn {

// Empties `out`; true when it then holds exactly `expected` bytes re-created from `content`
// and the record (kinds 1 MSZIP, 2 zstd, 3 compound and 4 deflate).
bool RebuildStream(const std::vector<uint8_t>& content, const uint8_t* record, size_t record_size,
                   uint64_t expected, std::vector<uint8_t>* out, const std::atomic<bool>* cancel);

}  // namespace vorn
