// The decoder of the zstd record: writes a zstd frame again, exactly, from its decompressed
// content and its record (frame and block headers, RLE bytes, literals-section headers,
// Huffman descriptions, sequences sections, checksum). The literals of each compressed block
// are taken from the content along the block's sequences and Huffman-coded again.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "filters/deflate/records.h"

namespace vorn {

// Appends the frame to `out`; `reader` stands after the record's kind and version bytes. The
// caller checks that the record is used up and that exactly `expected` bytes were written.
bool MakeZstd(const std::vector<uint8_t>& content, Reader& reader, uint64_t expected, std::vector<uint8_t>* out,
              const std::atomic<bool>* cancel);

// Collects a compressed block's literals from the content: each sequence's literals lie in
// the content just before its match copy.
struct LiteralWalk {
  const std::vector<uint8_t>* content = nullptr;
  uint64_t blockStart = 0;    // content offset of the block's first byte
  uint64_t consumed = 0;      // content bytes of the block accounted for so far
  uint64_t literalCount = 0;  // literals the block must have
  uint64_t matchTotal = 0;
  std::vector<uint8_t> literals;

  bool Sequence(uint64_t literal_length, uint64_t match_length);
  // Takes the literals after the last sequence; false when the block does not add up.
  bool Finish();
};

}  // namespace vorn
