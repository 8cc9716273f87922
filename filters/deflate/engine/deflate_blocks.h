// A deflate stream as the re-creation engine sees it: blocks with their exact headers and
// their tokens, read from the compressed bytes and written back bit for bit.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace vorn::remake {

constexpr int kLitCodes = 286;   // literal/length symbols a block may use
constexpr int kDistCodes = 30;   // distance symbols
constexpr int kClCodes = 19;     // code-length symbols
constexpr int kEndOfBlock = 256;
constexpr uint32_t kMaxDistance = 32768;
constexpr uint32_t kMaxMatch = 258;

// A token: 0 is a literal (its byte comes from the content), anything else a match of
// length (v >> 16 & 0x1FF), 3..258, at distance (v & 0xFFFF) + 1, 1..32768. A match of 258
// written with the symbol of 227..257 and all its extra bits set carries kOddLength.
constexpr uint32_t kOddLength = 1u << 31;
inline uint32_t MatchToken(uint32_t length, uint32_t distance) { return length << 16 | (distance - 1); }
inline uint32_t TokenLength(uint32_t t) { return t >> 16 & 0x1FF; }
inline uint32_t TokenDistance(uint32_t t) { return (t & 0xFFFF) + 1; }

enum BlockType : uint8_t { kStored = 0, kFixed = 1, kDynamic = 2 };

// A dynamic block's table description exactly as written.
struct TableHeader {
  int lit_count = 257;   // HLIT + 257
  int dist_count = 1;    // HDIST + 1
  int cl_count = 4;      // HCLEN + 4
  std::array<uint8_t, kClCodes> cl_lengths{};  // by symbol; those not sent are 0
  // The code-length symbols in order: symbol in the low 5 bits, its extra-bit value above.
  std::vector<uint16_t> sequence;
  std::array<uint8_t, kLitCodes + kDistCodes> lengths{};  // what the sequence describes
};

struct Block {
  bool final = false;
  BlockType type = kFixed;
  uint32_t stored_length = 0;  // kStored: LEN
  uint8_t pad_bits = 0;        // kStored: the value of the bits skipped to the byte boundary
  TableHeader table;           // kDynamic
  std::vector<uint32_t> tokens;
  uint64_t start = 0;          // content position of the block's first byte
  uint64_t size = 0;           // content bytes it covers
  uint64_t bit_start = 0;      // stream bit offset of the block header
};

// The code-length symbols' order of transmission.
extern const uint8_t kClOrder[kClCodes];

// Code lengths of the fixed block: all 288 literal/length symbols (the last two unused but
// part of the code), then the distance symbols.
constexpr int kFixedLitCodes = 288;
struct FixedTable {
  uint8_t lit[kFixedLitCodes];
  uint8_t dist[kDistCodes];
};
const FixedTable& FixedLengths();

// The literal/length symbol of a match token, and the distance symbol of a distance.
int LengthSymbol(uint32_t token);
int DistanceSymbol(uint32_t distance);

// The code-length symbols of `table.sequence` expand to `table.lengths` with the counts; false
// when they do not (a repeat with nothing before it, or too many or too few lengths).
bool ExpandSequence(TableHeader* table);

// Reads a stream block by block, checking every literal and match against the content.
class StreamReader {
 public:
  StreamReader(const uint8_t* packed, size_t packed_size, const uint8_t* content, size_t content_size)
      : in_(packed), size_(packed_size), content_(content), content_size_(content_size) {}
  // The next block into `*block`; false on a stream that breaks the format or disagrees with
  // the content.
  bool Next(Block* block);
  // After the final block: the content is used up, the padding bits of the last byte and
  // whether the stream ended exactly there.
  bool Finished(uint8_t* pad_bits, int* pad_count) const;
  uint64_t position() const { return pos_; }

 private:
  // Whether the eight bytes from the one holding the next bit are all in the stream, so
  // Peek may read them.
  bool WordLeft() const { return (bitpos_ >> 3) + 8 <= size_; }
  // The bits from the next on, the first in the lowest (57 at least).
  uint64_t Peek() const;
  bool Bits(int n, uint32_t* v);  // at most 16
  bool ReadTable(TableHeader* t);
  bool ReadTokens(const uint8_t* lengths, int lit_codes, const uint8_t* dist_lengths, Block* block);

  const uint8_t* in_;
  size_t size_;
  uint64_t bitpos_ = 0;
  const uint8_t* content_;
  size_t content_size_;
  uint64_t pos_ = 0;
};

// Appends bits least significant first, the way deflate packs them.
class BitWriter {
 public:
  explicit BitWriter(std::vector<uint8_t>* out) : out_(out) {}
  // At most 32 bits.
  void Put(uint32_t value, int count) {
    acc_ |= static_cast<uint64_t>(value) << used_;
    used_ += count;
    if (used_ >= 32) {  // four bytes at a time: most values are a few bits
      const uint8_t bytes[4] = {static_cast<uint8_t>(acc_), static_cast<uint8_t>(acc_ >> 8),
                                static_cast<uint8_t>(acc_ >> 16), static_cast<uint8_t>(acc_ >> 24)};
      out_->insert(out_->end(), bytes, bytes + 4);
      acc_ >>= 32;
      used_ -= 32;
    }
  }
  int Pending() const { return used_ & 7; }  // bits waiting for a full byte
  // Fills the last byte with `pad` (the bits above the pending ones) and writes out all.
  void Flush(uint32_t pad) {
    if (Pending() > 0) Put(pad, 8 - Pending());
    for (; used_ > 0; used_ -= 8, acc_ >>= 8) out_->push_back(static_cast<uint8_t>(acc_));
  }
  size_t Bytes() const { return out_->size() + static_cast<size_t>(used_ / 8); }

 private:
  std::vector<uint8_t>* out_;
  uint64_t acc_ = 0;
  int used_ = 0;  // bits in acc_, below 32 between calls
};

// Writes one block from its description, taking literals and stored bytes from `content`
// at the block's start. False when a used symbol has no code or a table is malformed.
bool WriteBlock(const Block& block, const uint8_t* content, BitWriter* out);

}  // namespace vorn::remake
