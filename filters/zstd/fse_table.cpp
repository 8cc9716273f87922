/*
 * Turns symbol counts into a state table for entropy decoding, and reads such counts from their
 * bit-packed form. ReadFseTable takes the accuracy from the first four bits, decodes counts of
 * varying width until they fill the table, and hands them to BuildFseTable, which spreads the
 * symbols over the states and works out each state's transition.
 */
#include "filters/zstd/fse_table.h"

#include <bit>
#include <cstdlib>

namespace vorn::zstd {
namespace {

// Little-endian bits read forwards; bits past the end read as zero and are caught by the
// caller's check of the bytes used.
class ForwardBits {
 public:
  ForwardBits(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint32_t Peek(int n) const {
    uint64_t word = 0;
    const size_t byte = pos_ >> 3;
    // Five bytes still hold 33 bits after up to 7 are shifted out, more than the widths read here.
    for (size_t i = 0; i < 5 && byte + i < size_; ++i) word |= static_cast<uint64_t>(data_[byte + i]) << (8 * i);
    return static_cast<uint32_t>(word >> (pos_ & 7)) & ((1u << n) - 1);
  }
  void Skip(int n) { pos_ += static_cast<size_t>(n); }
  size_t BytesUsed() const { return (pos_ + 7) >> 3; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

}  // namespace

bool BuildFseTable(const std::vector<int16_t>& counts, int accuracy, FseTable* table) {
  const uint32_t size = 1u << accuracy;
  table->accuracy = accuracy;
  table->states.assign(size, FseEntry{});
  std::vector<uint32_t> next(counts.size(), 0);
  uint32_t high = size - 1;
  uint32_t total = 0;
  for (size_t s = 0; s < counts.size(); ++s) {
    if (counts[s] == -1) {
      if (total >= size) return false;
      // Symbols with a count of -1 get one state each, from the top down. `high` ends at the last
      // cell left for the spreading below.
      table->states[high--].symbol = static_cast<uint8_t>(s);
      next[s] = 1;
      ++total;
    } else if (counts[s] > 0) {
      next[s] = static_cast<uint32_t>(counts[s]);
      total += next[s];
    } else if (counts[s] != 0) {
      return false;
    }
  }
  if (total != size) return false;
  // For 64 states the step is 32 + 8 + 3 = 43. Being odd, it visits each cell once before it
  // returns to 0, which the check after the loop confirms.
  const uint32_t step = (size >> 1) + (size >> 3) + 3, mask = size - 1;
  uint32_t position = 0;
  for (size_t s = 0; s < counts.size(); ++s)
    for (int i = 0; i < counts[s]; ++i) {
      table->states[position].symbol = static_cast<uint8_t>(s);
      do position = (position + step) & mask;
      while (position > high);
    }
  if (position != 0) return false;
  for (FseEntry& e : table->states) {
    // A symbol's states are numbered from its count upwards. With count 3 and accuracy 6, the
    // numbers 3, 4 and 5 read 5, 4 and 4 bits from baselines 32, 0 and 16, which together cover
    // all 64 next states.
    const uint32_t state = next[e.symbol]++;
    e.bits = static_cast<uint8_t>(accuracy - (31 - std::countl_zero(state)));
    e.baseline = (state << e.bits) - size;
  }
  return true;
}

void RepeatedSymbolTable(uint8_t symbol, FseTable* table) {
  table->accuracy = 0;
  table->states.assign(1, FseEntry{symbol, 0, 0});
}

size_t ReadFseTable(const uint8_t* data, size_t size, int max_symbol, int max_accuracy, FseTable* table) {
  if (size == 0) return 0;
  ForwardBits in(data, size);
  const int accuracy = static_cast<int>(in.Peek(4)) + 5;
  in.Skip(4);
  if (accuracy > max_accuracy) return 0;
  std::vector<int16_t> counts;
  // Kept one above the share still to be given out, so 1 means finished.
  int remaining = (1 << accuracy) + 1;
  int threshold = 1 << accuracy;
  int bits = accuracy + 1;
  while (remaining > 1) {
    if (static_cast<int>(counts.size()) > max_symbol) return 0;
    // Values below `max` are stored in one bit less. At accuracy 5, `remaining` is 33 and `max` is
    // 30: 0 to 29 take 5 bits, and 30 to 33 take 6.
    const int max = 2 * threshold - 1 - remaining;
    int value;
    if (static_cast<int>(in.Peek(bits - 1)) < max) {
      value = static_cast<int>(in.Peek(bits - 1));
      in.Skip(bits - 1);
    } else {
      value = static_cast<int>(in.Peek(bits));
      if (value >= threshold) value -= max;
      in.Skip(bits);
    }
    const int count = value - 1;
    remaining -= std::abs(count);
    if (remaining < 1) return 0;
    counts.push_back(static_cast<int16_t>(count));
    if (count == 0) {
      // A zero count is followed by 2-bit runs of further zeros; a run of 3 means another follows.
      for (;;) {
        const uint32_t repeat = in.Peek(2);
        in.Skip(2);
        counts.insert(counts.end(), repeat, 0);
        if (static_cast<int>(counts.size()) > max_symbol + 1) return 0;
        if (repeat != 3) break;
      }
    }
    while (remaining < threshold) {
      --bits;
      threshold >>= 1;
    }
    if (in.BytesUsed() > size) return 0;
  }
  if (remaining != 1 || in.BytesUsed() > size) return 0;
  return BuildFseTable(counts, accuracy, table) ? in.BytesUsed() : 0;
}

}  // namespace vorn::zstd
