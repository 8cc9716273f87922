// Match model shared by the bit-level models. Per symbol it finds the position
// that followed the same recent history earlier in the history ring, keeps a
// current and an alternative match and predicts the next symbol; per bit it
// gives an adaptive probability that the bit equals the expected symbol's bit.
// begin_symbol and end_bit are inline so that the drivers' loops expand them.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>

namespace qelrecall {

struct Settings {
  uint8_t mode;           // 1: text shapes; 0: binary shapes and the executables codec
  uint64_t ring_size;     // history ring size in symbols
  uint8_t bounded_start;  // limit verification to the symbols before a candidate
  uint64_t input_size;    // expected number of symbols; sizes the candidate table
  const int16_t* stretch; // 4096-entry stretch table for the mixer inputs
};

namespace detail {

// Count of equal symbols before candidate c and before the current position n, at most 32.
int verified_length(const uint8_t* ring, uint64_t c, uint64_t n, uint64_t mask, bool bounded);

}  // namespace detail

// A symbol's match over the symbol's bits. A driver keeps this copy in locals,
// where its stores to the models' memory cannot reach it, and gives it back
// to the match model after the symbol.
struct MatchBits {
  uint32_t* bit_pair;
  const int16_t* stretch;
  uint32_t expected_bits;
  uint32_t pair_step;
  int32_t length;

  unsigned expected_bit() const { return expected_bits >> 31; }
  int input() const { return stretch[bit_pair[expected_bit()] >> 20]; }
  inline void end_bit(unsigned bit);
};

class Recall {
 public:
  static constexpr int kMaxLength = 80;
  static constexpr int kPairRows = 192;
  static constexpr int kPairsPerRow = 32;
  static constexpr int kConfidenceRows = 768;
  static constexpr int kConfidencesPerRow = 25;
  static constexpr uint64_t kTablesBytes = 126016;

  Recall() = default;
  Recall(const Recall&) = delete;
  Recall& operator=(const Recall&) = delete;
  ~Recall();

  static uint64_t bytes_for(const Settings& s);
  // memory: zero-filled, bytes_for bytes, 64-byte aligned; null to allocate it here.
  void init(const Settings& s, void* memory);
  void search(const uint8_t* ring, uint64_t n, uint64_t mask, uint32_t newer, uint32_t older, uint32_t check,
              uint32_t cls);

  inline void begin_symbol(const uint8_t* ring, uint64_t n, uint64_t mask, uint32_t last, uint32_t cls);
  inline void end_bit(unsigned bit);

  unsigned expected_bit() const { return expected_bits >> 31; }
  int match_input() const { return bits().input(); }
  MatchBits bits() const { return MatchBits{bit_pair, stretch, expected_bits, pair_step, length}; }
  void keep(const MatchBits& m) {
    bit_pair = m.bit_pair;
    expected_bits = m.expected_bits;
    length = m.length;
  }
  int confidence_input() const { return stretch[*confidence >> 20]; }
  static int confidence_entry(int l) { return std::min(l, 16) + (std::max(l - 16, 0) >> 3); }
  // The candidates' hash after the symbols in `symbols`, the newest in the low byte.
  uint64_t hash_of(uint64_t symbols) const { return (symbols & history_mask) * 0x9E3779B97F4A7C15; }
  // The candidates' hash once `last` has joined the history.
  uint64_t hash_with(uint32_t last) const { return hash_of((history << 8) + last); }
  // The line of candidates that the lookup after hash h reads.
  const uint32_t* bucket_line(uint64_t h) const { return buckets + 2 * ((h >> bucket_shift) & ~uint64_t(7) & bucket_mask); }

  const int16_t* stretch = nullptr;
  uint32_t* bit_pair = nullptr;
  uint32_t expected_bits = 0;
  uint32_t pair_step = 0;
  int32_t length = 0;
  uint8_t bounded_start = 0;
  uint32_t confident_length = 0;
  uint32_t confident_level = 0;
  uint32_t expected_symbol = 0;
  uint32_t* confidence = nullptr;
  uint64_t source = 0;
  uint64_t history = 0;
  uint64_t hash = 0;
  uint64_t history_mask = 0;
  uint32_t misses = 0;
  uint32_t outcomes = 0;
  uint32_t agreement = 0;
  uint64_t alt_source = 0;
  uint32_t alt_misses = 0;
  int32_t alt_length = 0;
  bool alt_valid = false;
  bool alt_blocked = false;
  uint32_t started = 0;
  uint32_t start_limit = 0;
  uint32_t ring_mask = 0;
  uint32_t bucket_shift = 0;
  uint32_t check_shift = 0;
  uint64_t bucket_mask = 0;
  uint8_t mode = 0;
  bool active = false;
  bool confident = false;
  uint32_t* buckets = nullptr;
  uint32_t* bit_pairs = nullptr;
  uint32_t* miss_pairs = nullptr;
  uint32_t* confidences = nullptr;

 private:
  void* own_memory_ = nullptr;
};

// Before coding the symbol at position n; last = ring[(n - 1) & mask], cls the
// driver's class of the last byte (low four bits used). Expanded into the
// drivers' byte loops even though it is long: a call saves and restores most
// of their registers once per byte.
[[gnu::always_inline]] inline void Recall::begin_symbol(const uint8_t* ring, uint64_t n, uint64_t mask, uint32_t last, uint32_t cls) {
  if ((n & 16383) == 0) {
    alt_blocked = mode == 1 && started >= start_limit;
    started = 0;
  }

  if (alt_valid) {
    uint32_t p = ring[alt_source & mask];
    alt_source += 1;
    alt_misses = ((alt_misses & 0x7FFF) << 1) | uint32_t(p != last);
    if (p == last) {
      if (alt_length != kMaxLength) alt_length += 1;
    } else {
      alt_length = 0;
      alt_valid = std::popcount(alt_misses & 0xFF) < 5;
    }
  }
  const bool alt_ok = alt_valid;

  uint32_t outcome = 0;
  bool continuing = false;
  bool kept = false;  // a failed match kept at length 4: straight to the lookup
  if (active) {
    source += 1;
    uint32_t w = *confidence;
    uint32_t c = w & 0xFF;
    int32_t target = length > 0 ? 0x7FFFFFFF : 0;
    int32_t diff = target - int32_t((w >> 8) * 128);
    w = (((w & ~0xFFu) + uint32_t(diff >> (c >> 2))) & ~0xFFu) | (c < 16 ? c + 1 : 16);
    *confidence = w;

    if (length >= 1) {
      if (length != kMaxLength) length += 1;
      misses = (misses << 1) & 0xFFFF;
      continuing = true;
    } else {
      uint32_t u = (misses << 1) | 1;
      bool few = std::popcount(u & 0xFF) < 5;
      bool keep_or_drop = false;
      bool drop = false;
      if (alt_ok && alt_length >= 1) {
        uint64_t old_source = source;
        source = alt_source;
        length = std::max(alt_length, 4);
        misses = alt_misses;
        alt_source = old_source;
        alt_length = 0;
        alt_misses = u & 0xFFFF;
        alt_valid = few;
        outcome = 1;
        continuing = true;
      } else if (alt_ok) {
        if (mode == 1) {
          drop = true;
        } else {
          keep_or_drop = true;
        }
      } else if (mode == 0) {
        keep_or_drop = true;
      } else if (alt_blocked) {
        drop = true;
      } else {
        // The failed match is parked as the alternative.
        alt_source = source;
        alt_misses = 1;
        alt_length = 0;
        alt_valid = true;
        active = false;
        misses = 0;
        outcome = 1;
      }
      if (keep_or_drop) {
        if (few) {
          misses = u & 0xFFFF;
          length = 4;
          outcomes = (outcomes << 1) | 1;
          continuing = true;
          kept = true;
        } else {
          drop = true;
        }
      }
      if (drop) {
        active = false;
        misses = 0;
        outcome = 1;
      }
    }
  }

  bool lookup = true;
  if (!kept) {
    outcomes = (outcomes << 1) | outcome;
    if (length > 31) alt_valid = false;
    lookup = length < 8;
  }

  if (lookup) {
    uint64_t index =
        (((hash >> bucket_shift) & ~uint64_t(7)) | ((last ^ (last >> 3) ^ (last >> 6)) & 7)) & bucket_mask;
    uint32_t check = (((last << 28) | ((last << 20) & 0x0F000000)) ^ uint32_t(hash >> check_shift)) & ~ring_mask;
    uint32_t* bucket = buckets + 2 * index;
    uint32_t newer = bucket[0];
    uint32_t older = bucket[1];
    if (!(continuing && misses == 0) && ((newer & ~ring_mask) == check || (older & ~ring_mask) == check))
      search(ring, n, mask, newer, older, check, cls);
    bucket[1] = newer;
    bucket[0] = check | (uint32_t(n) & ring_mask);
  }

  // One branch on the whole condition: it rarely holds, while its parts change often.
  if ((mode == 1) & !active & alt_valid & (alt_length >= 2)) {
    source = alt_source;
    length = std::min(alt_length, 76) + 4;
    misses = 0;
    active = true;
    alt_valid = false;
  }

  hash = hash_with(last);
  history = (history << 8) + last;

  if (length > 0) {
    expected_symbol = ring[source & mask];
    expected_bits = expected_symbol << 24;
    pair_step = 0;
    agreement = uint32_t(alt_valid) * (1 + uint32_t(ring[alt_source & mask] != expected_symbol));
    uint32_t v = mode == 1 ? ((outcomes & 3) << 4) | (cls & 15)
                           : (uint32_t(std::min(std::popcount(misses), 3)) << 4) | (outcomes & 15);
    bit_pair = bit_pairs + 2 * (kPairsPerRow * (agreement * 64 + v) +
                                (std::min(length, 20) + (std::max(length - 20, 0) >> 2) - 4));
    confidence = confidences + kConfidencesPerRow * (agreement * 256 + ((outcomes & 15) << 4) + (cls & 15)) +
                 confidence_entry(length);
    confident = ((*confidence >> 16) >= confident_level) | (uint32_t(length) >= confident_length);
  }
}

// After each bit coded with the match input; bit is 0 or 1. A wrong guess
// ends the match through a mask rather than a branch on the coded bit.
[[gnu::always_inline]] inline void MatchBits::end_bit(unsigned bit) {
  const uint32_t e = expected_bits >> 31;
  const uint32_t q = bit_pair[e];
  const int32_t diff = int32_t((0x7FFFFFFFu & (0u - bit)) - (q >> 1));
  bit_pair[e] = q + uint32_t(diff >> 6);
  const uint32_t keep = 0u - uint32_t(bit == e);
  expected_bits = (expected_bits << 1) & keep;
  length &= int32_t(keep);
  bit_pair += pair_step;
}

[[gnu::always_inline]] inline void Recall::end_bit(unsigned bit) {
  MatchBits m = bits();
  m.end_bit(bit);
  keep(m);
}

}  // namespace qelrecall
