// Running values about the bytes coded so far, kept by the supermax shapes:
// byte history, class histories, followers of the last byte and pair, text
// facts (words, tokens, lines, marks, brackets) or, for binary data, the x86
// tracker. The wide contexts hash one to four of these values each.
#pragma once

#include <cstdint>
#include <vector>

#include "cm/x86_tracker.h"

namespace qelstreams {

enum class Stream : uint8_t {
  byte1, byte2, byte3, byte4, byte8, byte12, byte16,
  pos_mod4, pos_mod8,
  class2_4, class2_8, class2_12, class3_4, class3_8, class4_4, class4_6, class4_8,
  token_shape, prev_token_shape, word_hash, prev_word_hash, word_length, space_run,
  bracket_top, bracket_inner, last_mark, line_first, byte_above,
  match_byte, match_state, order1_next, order2_next, last8, last12_hash,
  op_state, op_code, op_modrm, op_prev1, op_prev2, op_pending,
};
constexpr int kStreamCount = 40;

// text: the text facts are kept; otherwise the x86 tracker is stepped instead.
template <bool text>
struct Streams {
  static constexpr uint32_t kRingBits = 22;
  static constexpr uint32_t kRingMask = (1u << kRingBits) - 1;
  static constexpr int kStackDepth = 32;

  void Reset();
  // Once per coded byte, with the real byte (not its symbol).
  void Update(uint8_t ch);
  void text_step(uint8_t ch);
  // Any number outside the enumeration gives 0.
  uint64_t value(Stream s) const;
  // All forty values, indexed by stream number.
  void values(uint64_t* out) const;

  uint64_t last8 = 0;   // newest byte lowest
  uint64_t older8 = 0;  // bytes 9..16 back, byte 9 lowest
  uint64_t class2_hist = 0;
  uint64_t class3_hist = 0;
  uint64_t order1_next = 0;
  uint64_t order2_next = 0;
  uint32_t class4_hist = 0;
  uint32_t count = 0;
  uint32_t match_byte = 256;  // written by the driver
  uint32_t match_state = 0;   // written by the driver
  uint64_t word_hash = 0;
  uint64_t prev_word_hash = 0;
  uint64_t token_shape = 0;
  uint64_t prev_token_shape = 0;
  uint64_t line_begin = 0;
  uint64_t prev_line_begin = 0;
  uint32_t line_column = 0;
  uint32_t space_run = 0;
  uint32_t letter_run = 0;
  uint32_t above = 0;
  uint32_t mark = 0;
  uint32_t since_mark = 0;
  uint8_t line_first = 0;
  // Bracket stack, entries 1..32 (entry 0 unused).
  uint8_t open[kStackDepth + 1] = {};
  uint8_t first_inside[kStackDepth + 1] = {};
  uint32_t inside_count[kStackDepth + 1] = {};
  int32_t bracket_depth = 0;
  X86Tracker tracker;
  uint8_t class2[256] = {};
  uint8_t class3[256] = {};
  uint8_t class4[256] = {};
  std::vector<uint8_t> byte_ring;
  std::vector<uint32_t> after1;
  std::vector<uint32_t> after2;
};

extern template struct Streams<true>;
extern template struct Streams<false>;

// A wide context: up to four streams hashed with its entry and spread constants.
struct WideContext {
  uint8_t id;
  uint8_t count;
  Stream streams[4];
  uint64_t entry;
  uint64_t spread;
};

constexpr int kWideContexts = 16;  // ids 100..115
// The wide contexts of the text and the binary shape, in id order.
const WideContext* wide_contexts(bool text);

inline uint64_t mix64(uint64_t x) {
  x ^= x >> 30;
  x *= 0xBF58476D1CE4E5B9;
  x ^= x >> 27;
  x *= 0x94D049BB133111EB;
  x ^= x >> 31;
  return x;
}

// The 32-bit hash of a wide context over the stream values of one byte; its
// slot is (hash × hashed size) >> 32.
inline uint32_t wide_hash(const uint64_t* values, const WideContext& c) {
  constexpr uint64_t kPhi = 0x9E3779B97F4A7C15;
  uint64_t h = (values[int(c.streams[0])] + kPhi) ^ c.entry;
  for (int i = 1; i < c.count; ++i) h = mix64(h) ^ (values[int(c.streams[i])] + uint64_t(i + 1) * kPhi);
  return uint32_t((mix64(h) * kPhi + c.spread) >> 32);
}

}  // namespace qelstreams
