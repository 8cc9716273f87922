// Running values about the bytes coded so far, kept by the supermax shapes:
// byte history, class histories, followers of the last byte and pair, text
// facts (words, tokens, lines, marks, brackets) or, for binary data, the x86
// tracker. The wide contexts hash one to four of these values each.
#pragma once

#include <immintrin.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>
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
  // All forty values, indexed by stream number. Inline, so that a caller
  // that reads only some of them computes only those.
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

inline uint64_t bucket5(uint32_t n) { return n < 2 ? n : n < 4 ? 2 : n < 8 ? 3 : n < 16 ? 4 : 5; }
inline uint64_t bucket6(uint32_t n) { return n < 16 ? bucket5(n) : n < 64 ? 5 : 6; }

template <bool text>
[[gnu::always_inline]] inline void Streams<text>::values(uint64_t* v) const {
  using S = Stream;
  const int d = bracket_depth;
  v[int(S::byte1)] = last8 & 0xFF;
  v[int(S::byte2)] = (last8 >> 8) & 0xFF;
  v[int(S::byte3)] = (last8 >> 16) & 0xFF;
  v[int(S::byte4)] = (last8 >> 24) & 0xFF;
  v[int(S::byte8)] = last8 >> 56;
  v[int(S::byte12)] = (older8 >> 24) & 0xFF;
  v[int(S::byte16)] = older8 >> 56;
  v[int(S::pos_mod4)] = count & 3;
  v[int(S::pos_mod8)] = count & 7;
  v[int(S::class2_4)] = class2_hist & 0xFF;
  v[int(S::class2_8)] = class2_hist & 0xFFFF;
  v[int(S::class2_12)] = class2_hist & 0xFFFFFF;
  v[int(S::class3_4)] = class3_hist & 0xFFF;
  v[int(S::class3_8)] = class3_hist & 0xFFFFFF;
  v[int(S::class4_4)] = class4_hist & 0xFFFF;
  v[int(S::class4_6)] = class4_hist & 0xFFFFFF;
  v[int(S::class4_8)] = class4_hist;
  v[int(S::token_shape)] = token_shape;
  v[int(S::prev_token_shape)] = prev_token_shape;
  v[int(S::word_hash)] = word_hash;
  v[int(S::prev_word_hash)] = prev_word_hash;
  v[int(S::word_length)] = std::min<uint32_t>(letter_run, 15);
  v[int(S::space_run)] = space_run;
  v[int(S::bracket_top)] = d == 0 ? 0 : (uint64_t(std::min(d, 3)) << 8) | open[d];
  v[int(S::bracket_inner)] =
      d == 0 ? 0 : (bucket5(inside_count[d]) << 8) | first_inside[d] | (uint64_t(open[d]) << 12);
  v[int(S::last_mark)] = (uint64_t(mark) << 8) | bucket6(since_mark);
  v[int(S::line_first)] = line_first;
  v[int(S::byte_above)] = above;
  v[int(S::match_byte)] = match_byte;
  v[int(S::match_state)] = match_state;
  v[int(S::order1_next)] = order1_next;
  v[int(S::order2_next)] = order2_next;
  v[int(S::last8)] = last8;
  const uint64_t b = older8 & 0xFFFFFFFF;
  uint64_t x = (b ^ (b >> 30)) * 0xBF58476D1CE4E5B9;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EB;
  v[int(S::last12_hash)] = (x >> 31) ^ x ^ last8;
  v[int(S::op_state)] = tracker.state | (uint64_t(tracker.left) << 3);
  v[int(S::op_code)] = (uint64_t((tracker.rex & 8) | tracker.map) << 8) | tracker.opcode;
  v[int(S::op_modrm)] = tracker.state >= 4 ? tracker.modrm : 0;
  v[int(S::op_prev1)] = tracker.last_op;
  v[int(S::op_prev2)] = tracker.prev_op;
  v[int(S::op_pending)] = tracker.state != 0 ? tracker.opcode : 0;
}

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

// Streams listed in hashing order.
inline constexpr WideContext kTextWide[kWideContexts] = {
    {100, 2, {Stream::bracket_inner, Stream::class3_4}, 0xB8EEA42EE97B70A0, 0xFF66E80915213D14},
    {101, 2, {Stream::last_mark, Stream::class3_4}, 0x0ADBCB3A113F6477, 0x7A46A7CBBBBDBB21},
    {102, 2, {Stream::match_byte, Stream::bracket_top}, 0x5CC8F2453903584E, 0xF526678E625A392E},
    {103, 2, {Stream::class3_8, Stream::order2_next}, 0xAEB6195060C74C25, 0x7006275108F6B73B},
    {104, 2, {Stream::prev_token_shape, Stream::last_mark}, 0x00A3405B888B3FFC, 0xEAE5E713AF933548},
    {105, 2, {Stream::byte_above, Stream::line_first}, 0x52906766B04F33D3, 0x65C5A6D6562FB355},
    {106, 2, {Stream::match_byte, Stream::token_shape}, 0xA47D8E71D81327AA, 0xE0A56698FCCC3162},
    {107, 3, {Stream::last_mark, Stream::byte1, Stream::byte2}, 0xF66AB57CFFD71B81, 0x5B85265BA368AF6F},
    {108, 2, {Stream::token_shape, Stream::word_hash}, 0x4857DC88279B0F58, 0xD664E61E4A052D7C},
    {109, 2, {Stream::word_hash, Stream::line_first}, 0x9A4503934F5F032F, 0x5144A5E0F0A1AB89},
    {110, 2, {Stream::prev_word_hash, Stream::class2_4}, 0xEC322A9E7722F706, 0xCC2465A3973E2996},
    {111, 2, {Stream::space_run, Stream::word_hash}, 0x3E1F51A99EE6EADD, 0x470425663DDAA7A3},
    {112, 2, {Stream::byte2, Stream::word_length}, 0x900C78B4C6AADEB4, 0xC1E3E528E47725B0},
    {113, 2, {Stream::class3_4, Stream::order2_next}, 0xE1F99FBFEE6ED28B, 0x3CC3A4EB8B13A3BD},
    {114, 2, {Stream::class3_4, Stream::order1_next}, 0x33E6C6CB1632C662, 0xB7A364AE31B021CA},
    {115, 2, {Stream::byte_above, Stream::class3_4}, 0x85D3EDD63DF6BA39, 0x32832470D84C9FD7},
};

inline constexpr WideContext kBinaryWide[kWideContexts] = {
    {100, 1, {Stream::order1_next}, 0xB8EEA42EE97B70A0, 0xFF66E80915213D14},
    {101, 1, {Stream::order2_next}, 0x0ADBCB3A113F6477, 0x7A46A7CBBBBDBB21},
    {102, 3, {Stream::match_byte, Stream::match_state, Stream::byte1}, 0x5CC8F2453903584E, 0xF526678E625A392E},
    {103, 1, {Stream::class2_12}, 0xAEB6195060C74C25, 0x7006275108F6B73B},
    {104, 2, {Stream::match_state, Stream::class2_4}, 0x00A3405B888B3FFC, 0xEAE5E713AF933548},
    {105, 2, {Stream::class3_8, Stream::order2_next}, 0x52906766B04F33D3, 0x65C5A6D6562FB355},
    {106, 1, {Stream::last8}, 0xA47D8E71D81327AA, 0xE0A56698FCCC3162},
    {107, 2, {Stream::byte3, Stream::class4_6}, 0xF66AB57CFFD71B81, 0x5B85265BA368AF6F},
    {108, 2, {Stream::class4_8, Stream::byte1}, 0x4857DC88279B0F58, 0xD664E61E4A052D7C},
    {109, 3, {Stream::match_byte, Stream::byte1, Stream::byte2}, 0x9A4503934F5F032F, 0x5144A5E0F0A1AB89},
    {110, 2, {Stream::byte1, Stream::class4_4}, 0xEC322A9E7722F706, 0xCC2465A3973E2996},
    {111, 1, {Stream::last12_hash}, 0x3E1F51A99EE6EADD, 0x470425663DDAA7A3},
    {112, 4, {Stream::op_state, Stream::op_prev1, Stream::op_prev2, Stream::op_pending}, 0x900C78B4C6AADEB4,
     0xC1E3E528E47725B0},
    {113, 3, {Stream::pos_mod4, Stream::byte4, Stream::byte8}, 0xE1F99FBFEE6ED28B, 0x3CC3A4EB8B13A3BD},
    {114, 3, {Stream::op_state, Stream::op_code, Stream::op_modrm}, 0x33E6C6CB1632C662, 0xB7A364AE31B021CA},
    {115, 3, {Stream::pos_mod8, Stream::byte8, Stream::byte16}, 0x85D3EDD63DF6BA39, 0x32832470D84C9FD7},
};

// Whether a wide context hashes the match model's expectation, known only
// once the match model has settled on the next byte.
constexpr bool uses_match(const WideContext& c) {
  for (int i = 0; i < c.count; ++i)
    if (c.streams[i] == Stream::match_byte || c.streams[i] == Stream::match_state) return true;
  return false;
}

[[gnu::always_inline]] inline uint64_t mix64(uint64_t x) {
  x ^= x >> 30;
  x *= 0xBF58476D1CE4E5B9;
  x ^= x >> 27;
  x *= 0x94D049BB133111EB;
  x ^= x >> 31;
  return x;
}

// The 32-bit hash of wide context K of the text or binary shape over the
// stream values of one byte, its streams and constants fixed at compile time;
// its slot is (hash × hashed size) >> 32.
template <bool text, int K>
[[gnu::always_inline]] inline uint32_t wide_hash_at(const uint64_t* values) {
  constexpr WideContext c = (text ? kTextWide : kBinaryWide)[K];
  constexpr uint64_t kPhi = 0x9E3779B97F4A7C15;
  uint64_t h = (values[int(c.streams[0])] + kPhi) ^ c.entry;
  [&]<int... I>(std::integer_sequence<int, I...>) {
    ((h = mix64(h) ^ (values[int(c.streams[I + 1])] + uint64_t(I + 2) * kPhi)), ...);
  }(std::make_integer_sequence<int, c.count - 1>());
  return uint32_t((mix64(h) * kPhi + c.spread) >> 32);
}

// Four 64-bit lanes times c, modulo 2^64.
[[gnu::always_inline]] inline __m256i mul64x4(__m256i x, uint64_t c) {
  const __m256i lo = _mm256_set1_epi64x(int64_t(c & 0xFFFFFFFF));
  const __m256i hi = _mm256_set1_epi64x(int64_t(c >> 32));
  const __m256i cross = _mm256_add_epi64(_mm256_mul_epu32(_mm256_srli_epi64(x, 32), lo), _mm256_mul_epu32(x, hi));
  return _mm256_add_epi64(_mm256_mul_epu32(x, lo), _mm256_slli_epi64(cross, 32));
}

// mix64 of four lanes.
[[gnu::always_inline]] inline __m256i mix64x4(__m256i x) {
  x = _mm256_xor_si256(x, _mm256_srli_epi64(x, 30));
  x = mul64x4(x, 0xBF58476D1CE4E5B9);
  x = _mm256_xor_si256(x, _mm256_srli_epi64(x, 27));
  x = mul64x4(x, 0x94D049BB133111EB);
  return _mm256_xor_si256(x, _mm256_srli_epi64(x, 31));
}

// Value I of wide context K of the text or binary shape, 0 past its streams.
template <bool text, int I, int K>
[[gnu::always_inline]] inline int64_t wide_value(const uint64_t* values) {
  constexpr WideContext c = (text ? kTextWide : kBinaryWide)[K];
  if constexpr (I < c.count) {
    return int64_t(values[int(c.streams[I])]);
  } else {
    return 0;
  }
}

// wide_hash_at of four wide contexts side by side, each hash in the low half
// of its lane. A context of fewer streams keeps its value through the steps
// of the others' further streams.
template <bool text, int... K>
[[gnu::always_inline]] inline __m256i wide_hashes4(const uint64_t* values) {
  static_assert(sizeof...(K) == 4);
  constexpr const WideContext* table = text ? kTextWide : kBinaryWide;
  constexpr int counts[4] = {table[K].count...};
  constexpr int most = std::max({int(table[K].count)...});
  constexpr uint64_t kPhi = 0x9E3779B97F4A7C15;
  __m256i h = _mm256_xor_si256(
      _mm256_add_epi64(_mm256_setr_epi64x(wide_value<text, 0, K>(values)...), _mm256_set1_epi64x(int64_t(kPhi))),
      _mm256_setr_epi64x(int64_t(table[K].entry)...));
  [&]<int... I>(std::integer_sequence<int, I...>) {
    [[maybe_unused]] auto step = [&](auto i) {
      constexpr int n = decltype(i)::value;
      constexpr int keep = (counts[0] > n ? 0x03 : 0) | (counts[1] > n ? 0x0C : 0) | (counts[2] > n ? 0x30 : 0) |
                           (counts[3] > n ? 0xC0 : 0);
      const __m256i v = _mm256_add_epi64(_mm256_setr_epi64x(wide_value<text, n, K>(values)...),
                                         _mm256_set1_epi64x(int64_t(uint64_t(n + 1) * kPhi)));
      h = _mm256_blend_epi32(h, _mm256_xor_si256(mix64x4(h), v), keep);
    };
    (step(std::integral_constant<int, I + 1>()), ...);
  }(std::make_integer_sequence<int, most - 1>());
  return _mm256_srli_epi64(
      _mm256_add_epi64(mul64x4(mix64x4(h), kPhi), _mm256_setr_epi64x(int64_t(table[K].spread)...)), 32);
}

// The wide contexts that hash the match model's expectation (match) or the
// others, those of fewer streams first, so that groups of four share steps.
struct WideOrder {
  int at[kWideContexts];
  int size;
};
template <bool text, bool match>
constexpr WideOrder wide_order() {
  const WideContext* table = text ? kTextWide : kBinaryWide;
  WideOrder o{};
  for (int count = 1; count <= 4; ++count)
    for (int k = 0; k < kWideContexts; ++k)
      if (uses_match(table[k]) == match && table[k].count == count) o.at[o.size++] = k;
  return o;
}
template <bool text, bool match>
inline constexpr WideOrder kWideOrder = wide_order<text, match>();

}  // namespace qelstreams
