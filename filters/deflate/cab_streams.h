// CAB cabinets with MSZIP folders, also inside OLE compound files (installer packages): every
// MSZIP folder becomes one stream whose content is the folder's data and whose record remakes
// each data block behind a window of the folder's history.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "filters/deflate/deflate_stream.h"

namespace vorn {

extern const char* const kCabFolderName;  // "cab folder"

// Raw-inflates `input` (a 32773-byte window block and one block's deflate data) in one call
// into exactly 32768 + `raw_size` bytes that use up the input; `out` keeps that many bytes.
bool InflateMszip(const std::vector<uint8_t>& input, size_t raw_size, std::vector<uint8_t>* out);

// Parses the cabinet at `at` and appends one verified stream (MSZIP record) per usable MSZIP
// folder. True when the cabinet was accepted, even if no folder became a stream; false when it
// was refused (a bad header or layout, a damaged or unusable data block, content of more than
// `limit` bytes (at most 1 GiB) in all its folders, or `cancel`), in which case nothing is
// appended.
bool CabAt(const uint8_t* data, size_t size, size_t at, uint64_t min_size, std::vector<DeflateStream>* out,
           const std::atomic<bool>* cancel, uint64_t limit = kStreamLimit);

// The cabinets stored as streams of an OLE compound file: their folders' streams with their
// pieces mapped onto the file's sectors and compound records, of at most `limit` bytes of content
// in all. True when `out` is not empty.
bool CompoundCabStreams(const uint8_t* data, size_t size, uint64_t min_size, std::vector<DeflateStream>* out,
                        const std::atomic<bool>* cancel, uint64_t limit = kStreamLimit);

}  // namespace vorn
