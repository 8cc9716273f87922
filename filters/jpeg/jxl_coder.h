// libjxl's lossless JPEG transcoding as the JPEG filter uses it: single-threaded (files are
// coded side by side by the caller), fixed settings, and the library's messages kept off the
// standard error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vorn::jpeg {

// The JPEG bit stream as a JPEG XL container with its reconstruction data, into `out`; false
// when libjxl refuses it (arithmetic coding, damage, a cut-off file, forms it does not keep).
bool EncodeJxl(const uint8_t* data, size_t length, std::vector<uint8_t>* out);

// The JPEG rebuilt from such a container into `out`; false for anything malformed, for an image
// larger than `bound` justifies (see jpeg_filter.h) and for output that would pass `bound`.
bool DecodeJxl(const uint8_t* data, size_t length, uint64_t bound, std::vector<uint8_t>* out);

}  // namespace vorn::jpeg
