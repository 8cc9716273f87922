// zstd frames inside files: a frame is decompressed and described by a zstd record that keeps
// only what its content cannot give back.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "filters/deflate/deflate_stream.h"

namespace vorn {

extern const char* const kZstdContentName;  // "zstd content"

// Tests the frame that starts with zstd's magic at `at` (it may run to the end of the data).
// When it is an ordinary frame without dictionary, decompresses to at least `min_size` and at
// most `limit` bytes (at most 1 GiB), and its record is at most half its size and remakes it
// exactly, appends the stream and returns the frame's size; else returns 0.
uint64_t ZstdFrameAt(const uint8_t* data, size_t size, size_t at, uint64_t min_size, std::vector<DeflateStream>* out,
                     const std::atomic<bool>* cancel, uint64_t limit = kStreamLimit);

// Whether a stream found by ZstdFrameAt is worth keeping: its record keeps the frame's sequences,
// and the content's codec codes the matches again, so the record and the content packed (about
// `packed_content` bytes, the caller's estimate) must come to less than the frame. Streams of
// other records always pay.
bool ZstdFramePays(const DeflateStream& s, uint64_t packed_content);

}  // namespace vorn
