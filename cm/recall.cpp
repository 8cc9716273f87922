/*
 * Lays out and fills the match model's tables and chooses between match candidates. init must run
 * first; then begin_symbol runs once per symbol and end_bit after each bit. begin_symbol calls
 * search when a bucket entry's check bits agree and the current match is not running free of
 * misses. search verifies the candidates against the ring and updates the current and alternative
 * match, from which begin_symbol then takes the expected symbol.
 */
#include "cm/recall.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace qelrecall {
namespace {

// Candidate table bits: 2^(b+3) <= input size < 2^(b+4), from 3 to 31.
uint32_t table_bits(uint64_t input_size) {
  if (input_size < 128) return 3;
  if (input_size >= (uint64_t(1) << 34)) return 31;
  // An input of 1,000,000 has its top bit at 19, giving 16 bits, or 65536 buckets of two entries.
  // The minimum of 3 leaves one full line of eight buckets, which the index in begin_symbol needs.
  return uint32_t(63 - std::countl_zero(input_size)) - 3;
}

// Rounds up to a power of two: 1000 gives 1023. From 32 bits on the mask is all ones, as the shift
// would be undefined; entries then have no check bits and verification alone decides.
uint32_t ring_mask_for(uint64_t ring_size) {
  int e = ring_size <= 1 ? 0 : 64 - std::countl_zero(ring_size - 1);
  return e >= 32 ? 0xFFFFFFFF : (uint32_t(1) << e) - 1;
}

// Indexed by confidence_entry: the 25 values cover lengths 0 to 80, on a scale where 4096 is
// certainty.
constexpr uint32_t kConfidenceStart[Recall::kConfidencesPerRow] = {
    2048, 2458, 2731, 2926, 3072, 3186, 3277, 3352, 3414, 3466, 3511, 3550, 3584,
    3615, 3641, 3665, 3687, 3706, 3724, 3740, 3755, 3769, 3781, 3793, 3804};

}  // namespace

namespace detail {

int verified_length(const uint8_t* ring, uint64_t c, uint64_t n, uint64_t mask, bool bounded) {
  // With bounded set, a candidate at position 5 can match 5 symbols at most, as nothing older
  // precedes it.
  uint64_t limit = bounded && c < 32 ? c : 32;
  const uint64_t a = (c - 1) & mask, b = (n - 1) & mask;
  if (limit == 32 && a >= 31 && b >= 31) {
    // Neither run of 32 symbols wraps: compare eight at a time, newest first
    // (the newest symbol is the top byte of a little-endian word).
    for (uint64_t k = 0; k < 32; k += 8) {
      uint64_t x, y;
      std::memcpy(&x, ring + a - 7 - k, 8);
      std::memcpy(&y, ring + b - 7 - k, 8);
      // Leading zero bits of the XOR are equal newest symbols: two zero top bytes in the second
      // word give 8 + 2 = 10.
      if (const uint64_t d = x ^ y; d != 0) return int(k + uint64_t(std::countl_zero(d) >> 3));
    }
    return 32;
  }
  uint64_t i = 0;
  while (i < limit && ring[(c - 1 - i) & mask] == ring[(n - 1 - i) & mask]) ++i;
  return int(i);
}

}  // namespace detail

Recall::~Recall() { std::free(own_memory_); }

// Has to agree with the layout in init: the fixed tables fill kTablesBytes, a multiple of 64, so
// the buckets start on a 64-byte boundary too.
uint64_t Recall::bytes_for(const Settings& s) { return kTablesBytes + (uint64_t(8) << table_bits(s.input_size)); }

void Recall::init(const Settings& s, void* memory) {
  std::free(own_memory_);
  // Cleared at once, since with caller-supplied memory nothing else resets it and the destructor
  // would free it again.
  own_memory_ = nullptr;
  const uint64_t bytes = bytes_for(s);
  if (memory == nullptr) {
    // The 64 spare bytes leave room for rounding up to alignment; own_memory_ keeps the unrounded
    // pointer for free().
    own_memory_ = std::calloc(bytes + 64, 1);
    if (own_memory_ == nullptr) throw std::bad_alloc();
    memory = reinterpret_cast<void*>((reinterpret_cast<uintptr_t>(own_memory_) + 63) & ~uintptr_t(63));
  }
  const uint32_t b = table_bits(s.input_size);

  bit_pairs = static_cast<uint32_t*>(memory);
  miss_pairs = bit_pairs + kPairRows * kPairsPerRow * 2;
  confidences = miss_pairs + 16;
  buckets = confidences + kConfidenceRows * kConfidencesPerRow;

  for (int row = 0; row < kPairRows; ++row) {
    for (uint32_t k = 0; k < kPairsPerRow; ++k) {
      // d is the entry's match length plus 4: k = 0 stands for length 4 and gives 8, k = 31 for
      // length 80 and gives 84. A 1 bit against an expected 0 thus starts at 256 of 4096 for the
      // shortest match.
      uint32_t d = k < 17 ? k + 8 : 4 * k - 40;
      uint32_t r = (2048 / d) << 20;
      uint32_t* pair = bit_pairs + 2 * (row * kPairsPerRow + k);
      pair[0] = r;
      pair[1] = 0 - r;
    }
  }
  for (int k = 0; k < 8; ++k) {
    miss_pairs[2 * k] = (k < 7 ? 1500u : 3900u) << 20;
    miss_pairs[2 * k + 1] = (k < 7 ? 2596u : 196u) << 20;
  }
  for (int row = 0; row < kConfidenceRows; ++row)
    for (int k = 0; k < kConfidencesPerRow; ++k) confidences[row * kConfidencesPerRow + k] = kConfidenceStart[k] << 20;

  stretch = s.stretch;
  bit_pair = bit_pairs;
  expected_bits = 0;
  pair_step = 0;
  length = 0;
  bounded_start = s.bounded_start;
  // begin_symbol calls a match confident when it reaches either this length or the level below,
  // which is about 0.99 of 65536 in mode 1 and 0.90 otherwise.
  confident_length = s.mode == 1 ? 30 : 8;
  confident_level = s.mode == 1 ? 64879 : 58981;
  expected_symbol = 0;
  confidence = confidences;
  source = 0;
  history = 0;
  hash = 0;
  // Hashes the eight newest symbols in mode 1, five otherwise.
  history_mask = s.mode == 1 ? ~uint64_t(0) : (uint64_t(1) << 40) - 1;
  misses = 0;
  outcomes = 0;
  agreement = 0;
  alt_source = 0;
  alt_misses = 0;
  alt_length = 0;
  alt_valid = false;
  alt_blocked = false;
  started = 0;
  // About 15% of the 16384 symbols between resets of started; in mode 1, reaching it blocks
  // parking matches as alternatives for the next stretch.
  start_limit = 2457;
  ring_mask = ring_mask_for(s.ring_size);
  // The bucket comes from the top b hash bits and the check from the 32 bits just below, so the
  // two do not overlap.
  bucket_shift = 64 - b;
  check_shift = 32 - b;
  bucket_mask = (uint64_t(1) << b) - 1;
  mode = s.mode;
  active = false;
  confident = false;
}

void Recall::search(const uint8_t* ring, uint64_t n, uint64_t mask, uint32_t newer, uint32_t older, uint32_t check,
                    uint32_t cls) {
  const uint64_t here = n & ring_mask;
  auto candidate_length = [&](uint32_t entry) {
    uint64_t pos = entry & ring_mask;
    // An entry holding the current position would match itself in full, so it counts as length 0.
    return pos == here ? 0 : detail::verified_length(ring, pos, n, mask, bounded_start != 0);
  };

  // A candidate must beat the current match and be at least 5 long; one of 5 or more that falls
  // short can still be the spare.
  const int base = std::max(length, 4);
  int best_length = base;
  uint64_t best_pos = 0;
  bool has_best = false;
  bool newer_best = false;
  int spare_length = 0;
  uint64_t spare_pos = 0;
  bool has_spare = false;

  if ((newer & ~ring_mask) == check) {
    int l = candidate_length(newer);
    if (l > base) {
      best_length = l;
      best_pos = newer & ring_mask;
      has_best = newer_best = true;
    } else if (l >= 5) {
      spare_length = l;
      spare_pos = newer & ring_mask;
      has_spare = true;
    }
  }
  if ((older & ~ring_mask) == check) {
    int l = candidate_length(older);
    // Strictly longer is required, so on a tie the newer position stays.
    if (l > best_length) {
      if (newer_best) {
        spare_length = best_length;
        spare_pos = best_pos;
        has_spare = true;
      }
      best_length = l;
      best_pos = older & ring_mask;
      has_best = true;
    } else if (l >= 5 && l > spare_length) {
      spare_length = l;
      spare_pos = older & ring_mask;
      has_spare = true;
    }
  }
  if (!has_best) return;

  if (active) {
    const uint32_t* row = confidences + kConfidencesPerRow * (((outcomes << 4) & 0xF0) | (cls & 15));
    // The shift leaves out the low byte, where begin_symbol keeps the entry's update count.
    if ((row[confidence_entry(best_length)] >> 16) < (row[confidence_entry(length)] >> 16)) {
      // The current match is trusted more: keep it, the best may wait as the alternative.
      if (!alt_valid || alt_length < best_length) {
        alt_source = best_pos;
        alt_length = best_length;
        alt_misses = 0;
        alt_valid = true;
      }
      return;
    }
    if (!alt_valid || alt_length < length) {
      alt_source = source;
      alt_length = length;
      // The miss history moves along, so the alternative is still dropped at five misses in its
      // last eight symbols.
      alt_misses = misses;
      alt_valid = true;
    }
  }
  // Reached with no alternative only when no match was active, as the branch above fills it
  // otherwise.
  if (has_spare && !alt_valid && !alt_blocked) {
    alt_source = spare_pos;
    alt_length = spare_length;
    alt_misses = 0;
    alt_valid = true;
  }
  // Only fresh starts count towards start_limit, not a switch from one match to another.
  if (!active) ++started;
  source = best_pos;
  length = best_length;
  active = true;
  misses = 0;
}

}  // namespace qelrecall
