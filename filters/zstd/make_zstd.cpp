/*
 * Rebuilds a zstd frame byte for byte from its content and a record of what the content cannot
 * tell. MakeZstd copies the frame header, then goes block by block: raw and RLE blocks come
 * straight from the content, while a compressed block is put together by MakeCompressedBlock. That
 * function walks the stored sequences to find which content bytes were literals, and codes them
 * again with the stored Huffman table. The sequence reader and the literal coder live for the
 * whole frame, since later blocks may reuse their tables, so blocks must be handled in order.
 */
#define ZSTD_STATIC_LINKING_ONLY  // ZSTD_getFrameHeader
#include "filters/zstd/make_zstd.h"

#include <zstd.h>

#include <algorithm>
#include <cstring>

#include "filters/zstd/literals.h"
#include "filters/zstd/sequences.h"

namespace vorn {
namespace {

using zstd::kMaxBlock;

constexpr uint64_t kMaxWindow = 1ull << 30;
constexpr size_t kMaxFrameHeader = 18;
constexpr size_t kMaxHuffmanTable = 129;
// The largest block size shifted past the three flag bits, with those bits set: 131072 << 3 is
// 100000 hex, plus 7.
constexpr uint32_t kMaxBlockHeader = 0x100007;

bool Cancelled(const std::atomic<bool>* cancel) { return cancel && cancel->load(); }

// Needs `out` to be no longer than `expected`, or the subtraction wraps. A successful call keeps
// that true for the next one.
bool Append(std::vector<uint8_t>* out, const uint8_t* data, size_t n, uint64_t expected) {
  if (n > expected - out->size()) return false;
  out->insert(out->end(), data, data + n);
  return true;
}

// The Huffman table that codes the literals of a frame's compressed blocks; a treeless block
// uses the last one read.
class LiteralCoder {
 public:
  // Reads a stored tree description; true when it uses exactly all of `table`.
  bool Load(const std::vector<uint8_t>& table) {
    // Clearing first means that a failed load leaves no usable table behind for a treeless block.
    std::fill(std::begin(cells_), std::end(cells_), 0);
    loaded_ = false;
    unsigned max_symbol = 255, zero_weights = 0;
    const size_t used = HUF_readCTable(cells_, &max_symbol, table.data(), table.size(), &zero_weights);
    if (HUF_isError(used) || used != table.size() || max_symbol > 255) return false;
    max_symbol_ = max_symbol;
    loaded_ = true;
    return true;
  }
  bool loaded() const { return loaded_; }
  // Codes the literals in one or four streams; false when a literal has no code.
  bool Encode(const std::vector<uint8_t>& literals, bool single, std::vector<uint8_t>* coded) const {
    // Checked before coding, because a literal without a code could not be restored from the
    // stream.
    for (uint8_t b : literals)
      if (b > max_symbol_ || HUF_getNbBitsFromCTable(cells_, b) == 0) return false;
    coded->resize(HUF_compressBound(literals.size()));
    const size_t n = single ? HUF_compress1X_usingCTable(coded->data(), coded->size(), literals.data(),
                                                         literals.size(), cells_, 0)
                            : HUF_compress4X_usingCTable(coded->data(), coded->size(), literals.data(),
                                                         literals.size(), cells_, 0);
    // libzstd returns 0 when it produced no coded stream, which is not an error code and so needs
    // its own test.
    if (n == 0 || HUF_isError(n)) return false;
    coded->resize(n);
    return true;
  }

 private:
  HUF_CElt cells_[zstd::kHuffmanTableCells] = {};
  unsigned max_symbol_ = 0;
  bool loaded_ = false;
};

bool WalkSequence(void* opaque, const zstd::Sequence& s) {
  return static_cast<LiteralWalk*>(opaque)->Sequence(s.literals, s.match);
}

// One compressed block; `n` is its size from the block header, `position` its content offset.
bool MakeCompressedBlock(const std::vector<uint8_t>& content, Reader& r, uint64_t n, uint64_t* position,
                         zstd::SequenceReader& sequences, LiteralCoder& coder, std::vector<uint8_t>* block) {
  const std::vector<uint8_t> header = r.ReadBlob(5);
  const std::vector<uint8_t> table = r.ReadBlob(kMaxHuffmanTable);
  const std::vector<uint8_t> section = r.ReadBlob(kMaxBlock);
  if (!r.ok) return false;
  zstd::LiteralHeader h;
  // Header, payload and sequences section must add up to exactly `n`. The lower bound is tested
  // before the subtraction, which would otherwise wrap.
  if (!zstd::ReadLiteralHeader(header.data(), header.size(), &h) || h.headerSize != header.size() ||
      n < h.headerSize + h.payloadSize || section.empty() || section.size() != n - h.headerSize - h.payloadSize)
    return false;
  LiteralWalk walk;
  walk.content = &content;
  walk.blockStart = *position;
  walk.literalCount = h.regeneratedSize;
  // Walk hands each sequence to `walk` through the callback; Finish then adds the literals after
  // the last one. Only after both is `walk.literals` complete.
  if (!sequences.Walk(section.data(), section.size(), WalkSequence, &walk) || !walk.Finish()) return false;
  *position += walk.consumed;
  block->assign(header.begin(), header.end());
  switch (h.type) {
    case zstd::kRawLiterals:
      if (!table.empty()) return false;
      block->insert(block->end(), walk.literals.begin(), walk.literals.end());
      break;
    case zstd::kRleLiterals:
      if (table.size() != 1) return false;
      for (uint8_t b : walk.literals)
        if (b != table[0]) return false;
      block->push_back(table[0]);
      break;
    default: {
      // A Huffman block brings its own table, which replaces the previous one. A treeless block
      // must bring none and needs one loaded earlier in the frame.
      if (h.type == zstd::kHuffmanLiterals ? !coder.Load(table) : !table.empty() || !coder.loaded()) return false;
      std::vector<uint8_t> coded;
      // The payload covers the table and the coded streams, so a result of any other size cannot
      // match the header already written.
      if (table.size() >= h.payloadSize || !coder.Encode(walk.literals, h.singleStream != 0, &coded) ||
          table.size() + coded.size() != h.payloadSize)
        return false;
      block->insert(block->end(), table.begin(), table.end());
      block->insert(block->end(), coded.begin(), coded.end());
    }
  }
  block->insert(block->end(), section.begin(), section.end());
  return block->size() == n;
}

}  // namespace

// Neither subtraction here can wrap, as this check keeps the literals within `literalCount` and
// the matches within a block. With a block start of 100, 5 literals and a match of 10, bytes 100
// to 104 are copied and the next sequence starts at 115.
bool LiteralWalk::Sequence(uint64_t literal_length, uint64_t match_length) {
  if (literal_length > literalCount - literals.size() || match_length > kMaxBlock - matchTotal) return false;
  const uint64_t at = blockStart + consumed;
  if (at > content->size() || literal_length > content->size() - at ||
      match_length > content->size() - at - literal_length)
    return false;
  const uint8_t* from = content->data() + at;
  literals.insert(literals.end(), from, from + literal_length);
  consumed += literal_length + match_length;
  matchTotal += match_length;
  return true;
}

bool LiteralWalk::Finish() {
  if (literalCount + matchTotal > kMaxBlock) return false;
  // Whatever the sequences did not take; for a block without sequences these are all of its
  // literals.
  const uint64_t missing = literalCount - literals.size();
  const uint64_t at = blockStart + consumed;
  if (at > content->size() || missing > content->size() - at) return false;
  const uint8_t* from = content->data() + at;
  literals.insert(literals.end(), from, from + missing);
  consumed += missing;
  return true;
}

bool MakeZstd(const std::vector<uint8_t>& content, Reader& r, uint64_t expected, std::vector<uint8_t>* out,
              const std::atomic<bool>* cancel) {
  const uint64_t header_size = r.Get();
  if (!r.ok || header_size == 0 || header_size > kMaxFrameHeader || header_size > r.left || header_size > expected)
    return false;
  ZSTD_frameHeader frame;
  // A result of 0 means the header was complete. Comparing `headerSize` as well rules out extra
  // bytes after it.
  if (ZSTD_getFrameHeader(&frame, r.pos, static_cast<size_t>(header_size)) != 0 ||
      frame.headerSize != header_size || frame.frameType != ZSTD_frame || frame.dictID != 0 ||
      frame.windowSize > kMaxWindow)
    return false;
  out->insert(out->end(), r.pos, r.pos + header_size);
  r.pos += header_size;
  r.left -= header_size;

  zstd::SequenceReader sequences;
  LiteralCoder coder;
  std::vector<uint8_t> block;
  uint64_t position = 0;
  for (bool last = false; !last;) {
    if (Cancelled(cancel) || r.left < 3) return false;
    const uint8_t* head = r.pos;
    // Bit 0 marks the last block, bits 1 and 2 give the type and the rest is the size. A value of
    // 45 hex is a last block of type 2 with 8 bytes.
    const uint32_t value = head[0] | head[1] << 8 | static_cast<uint32_t>(head[2]) << 16;
    r.pos += 3;
    r.left -= 3;
    const uint32_t type = (value >> 1) & 3;
    const uint64_t n = value >> 3;
    last = (value & 1) != 0;
    if (type == 3 || value > kMaxBlockHeader || !Append(out, head, 3, expected)) return false;
    if (type == 0 || type == 1) {
      if (position > content.size() || n > content.size() - position) return false;
      const uint8_t* from = content.data() + position;
      if (type == 0) {
        if (!Append(out, from, static_cast<size_t>(n), expected)) return false;
      } else {
        // In an RLE block `n` counts the content bytes, so the position moves by `n` although the
        // frame gains a single byte. The content must really repeat that byte.
        const uint8_t byte = r.Byte();
        if (!r.ok || !std::all_of(from, from + n, [&](uint8_t b) { return b == byte; }) ||
            !Append(out, &byte, 1, expected))
          return false;
      }
      position += n;
    } else if (!MakeCompressedBlock(content, r, n, &position, sequences, coder, &block) ||
               !Append(out, block.data(), block.size(), expected)) {
      return false;
    }
  }
  // The checksum is copied from the record, not computed from the content.
  if (frame.checksumFlag) {
    if (!r.ok || r.left < 4 || !Append(out, r.pos, 4, expected)) return false;
    r.pos += 4;
    r.left -= 4;
  }
  // All content must have been used, and it must agree with the size in the frame header if there
  // is one.
  return position == content.size() &&
         (frame.frameContentSize == ZSTD_CONTENTSIZE_UNKNOWN || frame.frameContentSize == content.size());
}

}  // namespace vorn
