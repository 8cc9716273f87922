// The literals section of a compressed zstd block: its header, and the Huffman functions of
// the linked libzstd that code the literals again.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vorn::zstd {

// A block is at most 128 KiB; so are its literals and their coded bytes.
constexpr size_t kMaxBlock = 131072;

enum LiteralType : uint8_t { kRawLiterals = 0, kRleLiterals = 1, kHuffmanLiterals = 2, kTreelessLiterals = 3 };

struct LiteralHeader {
  size_t headerSize = 0;       // bytes of the section header
  size_t regeneratedSize = 0;  // number of literals
  size_t payloadSize = 0;      // bytes after the header that belong to the literals
  uint8_t type = 0;
  uint8_t singleStream = 0;    // Huffman-coded literals in one stream rather than four
};

// Parses the literals section header at the start of a compressed block. False for an empty
// block, a header that runs past `block_size`, or sizes above 128 KiB.
bool ReadLiteralHeader(const uint8_t* block, size_t block_size, LiteralHeader* header);

}  // namespace vorn::zstd

// libzstd's Huffman encoder, exported by its static library (version 1.5.4). A table holds one
// header cell and one cell per symbol; a cell's low byte is the symbol's code length.
extern "C" {
typedef size_t HUF_CElt;
size_t HUF_readCTable(HUF_CElt* table, unsigned* max_symbol, const void* src, size_t size, unsigned* zero_weights);
unsigned HUF_getNbBitsFromCTable(const HUF_CElt* table, unsigned symbol);
size_t HUF_compressBound(size_t size);
size_t HUF_compress1X_usingCTable(void* dst, size_t capacity, const void* src, size_t size, const HUF_CElt* table,
                                  int flags);
size_t HUF_compress4X_usingCTable(void* dst, size_t capacity, const void* src, size_t size, const HUF_CElt* table,
                                  int flags);
unsigned HUF_isError(size_t code);
}

namespace vorn::zstd {
constexpr size_t kHuffmanTableCells = 257;  // the header cell and symbols 0 to 255
}  // namespace vorn::zstd
