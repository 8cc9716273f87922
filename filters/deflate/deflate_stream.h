// A compressed stream found inside a file, with its content and what re-creates it.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/model.h"

namespace vorn {

// Limits shared by the finders, the matching and the records: the searched file, a stream's
// content and its compressed bytes are each at most this large, and so is a record.
constexpr uint64_t kStreamLimit = 1ull << 30;
// A deflate record keeps at most this many content bytes in front of the part.
constexpr uint64_t kMaxRecordPrefix = 64;

// Labels of streams whose container stores no name.
extern const char* const kGzipStreamName;  // "gzip content"
extern const char* const kPdfStreamName;   // "pdf stream"
extern const char* const kPngDataName;     // "png image data"

struct DeflateStream {
  uint64_t offset = 0;   // first compressed byte in the file (of the first piece when split)
  uint64_t length = 0;   // compressed bytes in all
  uint8_t zlib = 0;      // 1: offset and length cover a whole zlib stream, header and Adler-32
  uint8_t windowBits = 15;
  std::vector<std::pair<uint64_t, uint64_t>> pieces;  // (offset, length) when not contiguous
  std::vector<uint8_t> packed;  // the compressed bytes joined, filled exactly when split
  std::string label;            // the member's stored name or a fixed label; never a path
  std::vector<uint8_t> data;    // the decompressed content
  uint64_t prefix = 0;          // leading content bytes a deflate record keeps
  uint8_t byRecord = 0;         // 1: re-created from `record`
  uint8_t recordMade = 0;       // 1: the planner turned it into a deflate record
  std::vector<uint8_t> record;
  std::vector<ContentMember> members;  // members found inside `data`

  DeflateStream() = default;
  DeflateStream(DeflateStream&&) noexcept = default;
  DeflateStream& operator=(DeflateStream&&) noexcept = default;
  DeflateStream(const DeflateStream&) = delete;
  DeflateStream& operator=(const DeflateStream&) = delete;
};

}  // namespace vorn
