// The walks over the containers the deflate finder knows. Each appends what it finds to `out`;
// `total` counts the content bytes inflated from the file so far and bounds them to 1 GiB.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "filters/deflate/deflate_stream.h"

namespace vorn::deflate_walks {

// What is left of the file's 1 GiB of content.
uint64_t Left(uint64_t total);

bool ZipStreams(const uint8_t* d, size_t size, uint64_t min_size, uint64_t* total, std::vector<DeflateStream>* out);
bool PackStreams(const uint8_t* d, size_t size, uint64_t min_size, uint64_t* total, std::vector<DeflateStream>* out);
// All or nothing: a bad member empties `out` and gives false.
bool GzipStreams(const uint8_t* d, size_t size, uint64_t min_size, uint64_t* total, std::vector<DeflateStream>* out,
                 const std::atomic<bool>* cancel);
bool LooseObject(const uint8_t* d, size_t size, uint64_t min_size, const uint64_t* total,
                 std::vector<DeflateStream>* out, const std::atomic<bool>* cancel);
bool PdfStreams(const uint8_t* d, size_t size, uint64_t min_size, uint64_t* total, std::vector<DeflateStream>* out);
bool PngStreams(const uint8_t* d, size_t size, uint64_t min_size, const uint64_t* total,
                std::vector<DeflateStream>* out);

}  // namespace vorn::deflate_walks
