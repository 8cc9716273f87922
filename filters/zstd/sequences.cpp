/*
 * Decodes the sequences section of a compressed block and passes each sequence to a callback. Walk
 * reads the count and the modes, lets ReadTable set up one table each for literal lengths, offsets
 * and match lengths, and then decodes the remaining bytes as one bit stream read from its end. The
 * tables and the three repeat offsets stay in the reader between calls, so one reader must be
 * given the blocks of a frame in order.
 */
#include "filters/zstd/sequences.h"

#include <bit>
#include <cstring>
#include <vector>

namespace vorn::zstd {
namespace {

enum Kind { kLiteralLengths = 0, kOffsets = 1, kMatchLengths = 2 };
// These limits keep lookups inside the two code tables below, which have 36 and 53 entries, and
// offset codes within the 32 bits that one read can deliver.
constexpr int kMaxSymbol[3] = {35, 31, 52};
constexpr int kMaxAccuracy[3] = {9, 8, 9};
constexpr int kDefaultAccuracy[3] = {6, 5, 6};

// In each list the counts, with -1 taken as one state, add up to 1 << kDefaultAccuracy: 64, 32 and
// 64.
const std::vector<int16_t> kDefaultCounts[3] = {
    {4, 3, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 1, 1, 1, 2, 2, 2, 2, 2, 2, 2, 2, 2, 3, 2, 1, 1, 1, 1, 1, -1, -1, -1, -1},
    {1, 1, 1, 1, 1, 1, 2, 2, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, -1, -1, -1, -1, -1},
    {1, 4, 3, 2, 2, 2, 2, 2, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
     1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, -1, -1, -1, -1, -1, -1, -1},
};

// A length is `base` plus a number of `bits` extra bits: {48, 4} covers 48 to 63.
struct Code {
  uint32_t base;
  uint8_t bits;
};

constexpr Code kLiteralLengthCodes[36] = {
    {0, 0},     {1, 0},     {2, 0},     {3, 0},     {4, 0},    {5, 0},    {6, 0},    {7, 0},    {8, 0},
    {9, 0},     {10, 0},    {11, 0},    {12, 0},    {13, 0},   {14, 0},   {15, 0},   {16, 1},   {18, 1},
    {20, 1},    {22, 1},    {24, 2},    {28, 2},    {32, 3},   {40, 3},   {48, 4},   {64, 6},   {128, 7},
    {256, 8},   {512, 9},   {1024, 10}, {2048, 11}, {4096, 12}, {8192, 13}, {16384, 14}, {32768, 15}, {65536, 16},
};

constexpr Code kMatchLengthCodes[53] = {
    {3, 0},      {4, 0},      {5, 0},      {6, 0},      {7, 0},      {8, 0},      {9, 0},      {10, 0},
    {11, 0},     {12, 0},     {13, 0},     {14, 0},     {15, 0},     {16, 0},     {17, 0},     {18, 0},
    {19, 0},     {20, 0},     {21, 0},     {22, 0},     {23, 0},     {24, 0},     {25, 0},     {26, 0},
    {27, 0},     {28, 0},     {29, 0},     {30, 0},     {31, 0},     {32, 0},     {33, 0},     {34, 0},
    {35, 1},     {37, 1},     {39, 1},     {41, 1},     {43, 2},     {47, 2},     {51, 3},     {59, 3},
    {67, 4},     {83, 4},     {99, 5},     {131, 7},    {259, 8},    {515, 9},    {1027, 10},  {2051, 11},
    {4099, 12},  {8195, 13},  {16387, 14}, {32771, 15}, {65539, 16},
};

// Bits read backwards from the end of the section, after the marker bit of its last byte.
// Reading past the start fails; the caller checks that exactly all bits were used.
class BackwardBits {
 public:
  BackwardBits(const uint8_t* data, size_t size) : data_(data), size_(size) {
    // Needs at least one byte and a nonzero last byte; Walk checks both. For 3 bytes ending in 10
    // hex, the marker is bit 4, which leaves 16 + 4 = 20 bits.
    left_ = (size - 1) * 8 + static_cast<size_t>(31 - std::countl_zero(static_cast<uint32_t>(data[size - 1])));
  }
  // The next `n` bits (at most 32); false when fewer are left.
  bool Read(int n, uint32_t* value) {
    if (static_cast<size_t>(n) > left_) return false;
    left_ -= static_cast<size_t>(n);
    if (n == 0) {
      *value = 0;
      return true;
    }
    const size_t byte = left_ >> 3;
    uint64_t word = 0;
    // The 8-byte load gives the same word as the loop on a little-endian machine. Near the end of
    // the data it would read too far, so the loop collects what is there.
    if (byte + 8 <= size_) {
      std::memcpy(&word, data_ + byte, 8);
    } else {
      for (size_t i = 0; byte + i < size_; ++i) word |= static_cast<uint64_t>(data_[byte + i]) << (8 * i);
    }
    *value = static_cast<uint32_t>((word >> (left_ & 7)) & ((1ull << n) - 1));
    return true;
  }
  bool Done() const { return left_ == 0; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t left_;
};

bool NextState(const FseTable& table, uint32_t* state, BackwardBits& in) {
  const FseEntry& e = table.states[*state];
  uint32_t bits;
  if (!in.Read(e.bits, &bits)) return false;
  *state = e.baseline + bits;
  return true;
}

}  // namespace

SequenceReader::SequenceReader() = default;

// Moves `at` past the bytes the table used, because the three descriptions follow one another
// without any lengths. Mode 3 keeps the table of an earlier block and fails if there was none.
bool SequenceReader::ReadTable(int mode, int kind, const uint8_t*& at, const uint8_t* end) {
  FseTable& table = tables_[kind];
  switch (mode) {
    case 0:
      return BuildFseTable(kDefaultCounts[kind], kDefaultAccuracy[kind], &table);
    case 1:
      if (at == end || *at > kMaxSymbol[kind]) return false;
      RepeatedSymbolTable(*at++, &table);
      return true;
    case 2: {
      const size_t used = ReadFseTable(at, static_cast<size_t>(end - at), kMaxSymbol[kind], kMaxAccuracy[kind], &table);
      at += used;
      return used != 0;
    }
    default:
      return tables_set_;
  }
}

bool SequenceReader::Walk(const uint8_t* section, size_t size, SequenceSink sink, void* opaque) {
  const uint8_t* at = section;
  const uint8_t* const end = section + size;
  if (at == end) return false;
  uint32_t count = *at++;
  // Without sequences the section is this single byte, and the tables and repeat offsets stay as
  // they were.
  if (count == 0) return at == end;
  if (count >= 128) {
    if (count < 255) {
      if (at == end) return false;
      // Two-byte form: 129 followed by 44 gives (1 << 8) + 44 = 300.
      count = ((count - 128) << 8) + *at++;
    } else {
      if (end - at < 2) return false;
      count = at[0] + (at[1] << 8) + 0x7F00;
      at += 2;
    }
  }
  if (at == end) return false;
  const uint8_t modes = *at++;
  if ((modes & 3) != 0) return false;
  if (!ReadTable(modes >> 6, kLiteralLengths, at, end) || !ReadTable((modes >> 4) & 3, kOffsets, at, end) ||
      !ReadTable((modes >> 2) & 3, kMatchLengths, at, end))
    return false;
  tables_set_ = true;
  // A zero last byte has no marker bit, so the start of the stream could not be found.
  if (at == end || end[-1] == 0) return false;
  BackwardBits in(at, static_cast<size_t>(end - at));
  uint32_t state[3];
  for (int k : {kLiteralLengths, kOffsets, kMatchLengths})
    if (!in.Read(tables_[k].accuracy, &state[k])) return false;
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t of_code = tables_[kOffsets].states[state[kOffsets]].symbol;
    const Code ml = kMatchLengthCodes[tables_[kMatchLengths].states[state[kMatchLengths]].symbol];
    const Code ll = kLiteralLengthCodes[tables_[kLiteralLengths].states[state[kLiteralLengths]].symbol];
    uint32_t of_bits, ml_bits, ll_bits;
    // The order is fixed by the format: extra bits come as offset, match length, literal length,
    // whereas the states are read in a different order at the start and updated in yet another.
    if (!in.Read(of_code, &of_bits) || !in.Read(ml.bits, &ml_bits) || !in.Read(ll.bits, &ll_bits)) return false;
    Sequence s;
    s.literals = ll.base + ll_bits;
    s.match = ml.base + ml_bits;
    // Values above 3 are real offsets plus 3, so code 3 with extra bits 2 gives 10 and an offset
    // of 7. Values 1 to 3 select a recent offset.
    const uint64_t value = (1ull << of_code) + of_bits;
    if (value > 3) {
      s.offset = value - 3;
      repeat_[2] = repeat_[1];
      repeat_[1] = repeat_[0];
      repeat_[0] = s.offset;
    } else {
      // After zero literals the choice shifts by one, so value 1 picks the second most recent
      // offset and value 3 the most recent one less 1.
      const uint64_t index = value - 1 + (s.literals == 0 ? 1 : 0);
      if (index == 0) {
        s.offset = repeat_[0];
      } else if (index == 3) {
        s.offset = repeat_[0] - 1;
        if (s.offset == 0) return false;
        repeat_[2] = repeat_[1];
        repeat_[1] = repeat_[0];
        repeat_[0] = s.offset;
      } else {
        // The chosen offset moves to the front. The oldest slot changes only if it was the one
        // chosen; otherwise the first two just swap.
        s.offset = repeat_[index];
        if (index == 2) repeat_[2] = repeat_[1];
        repeat_[1] = repeat_[0];
        repeat_[0] = s.offset;
      }
    }
    if (!sink(opaque, s)) return false;
    // The last sequence has no state update after it; reading one would take bits that the stream
    // does not hold.
    if (i + 1 < count && (!NextState(tables_[kLiteralLengths], &state[kLiteralLengths], in) ||
                          !NextState(tables_[kMatchLengths], &state[kMatchLengths], in) ||
                          !NextState(tables_[kOffsets], &state[kOffsets], in)))
      return false;
  }
  // Leftover bits mean that the count and the stream disagree.
  return in.Done();
}

}  // namespace vorn::zstd
