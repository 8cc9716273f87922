// Re-creation of deflate streams that zlib settings cannot reproduce, from their content and
// difference data made by our own re-creation engine (engine/remake.h, whose header documents
// the bytes). The difference data is stored in archives as an opaque byte string.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vorn {

// True, with the difference data in `*diff`, when the raw deflate stream decodes into exactly
// `content`, re-encodes from content and difference data into exactly the packed bytes, and
// the difference data is small enough to be worth keeping (at most a fifth of the packed
// bytes, plus a small allowance for short streams).
bool PreflateSplit(const uint8_t* packed, size_t packed_size, const std::vector<uint8_t>& content,
                   std::vector<uint8_t>* diff);

// Re-creates the compressed bytes from content and difference data into `out` (emptied first).
bool PreflateMake(const std::vector<uint8_t>& content, const uint8_t* diff, size_t diff_size,
                  std::vector<uint8_t>* out);

}  // namespace vorn
