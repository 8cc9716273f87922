// Re-creation of deflate streams that zlib cannot reproduce, from their content and
// difference data. This build has no such engine yet: both calls answer false, so such
// streams stay in their files as they are and archives that need one fail cleanly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vorn {

// True, with the difference data in `*diff`, when the stream decodes into exactly `content`
// and re-encodes from content and difference data into exactly the packed bytes.
bool PreflateSplit(const uint8_t* packed, size_t packed_size, const std::vector<uint8_t>& content,
                   std::vector<uint8_t>* diff);

// Re-creates the compressed bytes from content and difference data into `out` (emptied first).
bool PreflateMake(const std::vector<uint8_t>& content, const uint8_t* diff, size_t diff_size,
                  std::vector<uint8_t>* out);

}  // namespace vorn
