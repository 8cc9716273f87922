/*
 * Parses the header in front of a block's literals, whose length and bit layout depend on the
 * literal type and a 2-bit format field.
 */
#include "filters/zstd/literals.h"

namespace vorn::zstd {

bool ReadLiteralHeader(const uint8_t* block, size_t block_size, LiteralHeader* h) {
  if (block_size == 0) return false;
  h->type = block[0] & 3;
  const int format = (block[0] >> 2) & 3;
  auto little = [&](size_t n) {
    uint64_t v = 0;
    for (size_t i = 0; i < n; ++i) v |= static_cast<uint64_t>(block[i]) << (8 * i);
    return v;
  };
  if (h->type >= kHuffmanLiterals) {
    static constexpr size_t kSizes[4] = {3, 3, 4, 5};
    static constexpr int kBits[4] = {10, 10, 14, 18};
    h->headerSize = kSizes[format];
    if (block_size < h->headerSize) return false;
    const uint64_t v = little(h->headerSize) >> 4;
    const uint64_t mask = (1ull << kBits[format]) - 1;
    h->regeneratedSize = static_cast<size_t>(v & mask);
    h->payloadSize = static_cast<size_t>((v >> kBits[format]) & mask);
    h->singleStream = format == 0 ? 1 : 0;
  } else {
    // When the low format bit is clear, the high one already belongs to the size, hence the shift
    // by 3 rather than 4: a raw header byte of 28 hex gives 5 literals.
    h->headerSize = (format & 1) == 0 ? 1 : format == 1 ? 2 : 3;
    if (block_size < h->headerSize) return false;
    h->regeneratedSize = static_cast<size_t>(little(h->headerSize) >> ((format & 1) == 0 ? 3 : 4));
    h->payloadSize = h->type == kRleLiterals ? 1 : h->regeneratedSize;
    h->singleStream = 0;
  }
  return h->regeneratedSize <= kMaxBlock && h->payloadSize <= kMaxBlock;
}

}  // namespace vorn::zstd
