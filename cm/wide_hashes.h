// Hashes of the byte contexts that the max and supermax shapes add to the
// balanced ones. Each gives an unsigned 32-bit h; the context's slot in the
// hashed share is (h × hashed size) >> 32.
#pragma once

#include <cstdint>

#include "cm/byte_contexts.h"

namespace qeldrive {

// ((x × 0x9e3779b97f4a7c15 + c) mod 2^64) >> 32.
inline uint32_t mix_hash(uint64_t x, uint64_t c) { return uint32_t((x * 0x9e3779b97f4a7c15 + c) >> 32); }

// One more symbol on an order hash: g = (g + s) × K + K; g ^= g >> 15 (32-bit).
inline uint32_t order_step(uint32_t g, uint32_t s) {
  constexpr uint32_t K = 0x2f0b4c87;
  g = (g + s) * K + K;
  return g ^ (g >> 15);
}

// Sparse pair of two older bytes: their order hash from a start constant.
inline uint32_t sparse_pair(uint32_t first, uint32_t second, uint32_t start) {
  constexpr uint32_t K = 0x2f0b4c87;
  uint32_t g = first * K + start;
  g ^= g >> 15;
  return order_step(g, second);
}

// Max text shape.
inline uint32_t kinds_a_hash(const QelContexts& c) {
  return mix_hash(c.kinds_a | uint64_t(1) << 60, 0x7052b34c7e6618b1);
}
inline uint32_t kinds_b_hash(const QelContexts& c) {
  return mix_hash(c.kinds_b | uint64_t(1) << 61, 0xeb32730f250296be);
}
inline uint32_t word_pair_hash(const QelContexts& c) {
  const uint64_t y = c.word != 0 ? c.word : c.word_before * 0xd6e8feb86659fd93;
  return mix_hash(c.last_word * 0x2545f4914f6cdd1d + y, 0x145abaf7aad65711);
}
inline uint32_t column_hash(const QelContexts& c) { return mix_hash(c.column, 0xf572f389d7c99aa4); }
inline uint32_t line_start_hash(const QelContexts& c) {
  return mix_hash(uint64_t(c.indent) * 65536 + uint64_t(c.line_start) * 256 + (c.recent & 0xFF),
                  0x7a9333c7312d1c97);
}

// Max binary shape.
inline uint32_t sparse_pair34(uint32_t s3, uint32_t s4) { return sparse_pair(s3, s4, 0x056c13cc); }
inline uint32_t byte_kinds_hash(uint64_t byte_kinds) {
  return mix_hash(byte_kinds | uint64_t(1) << 62, 0xe0f1f294723b92d8);
}

// Supermax text shape: the last byte, the innermost open byte and whether
// anything came after the last bracket.
inline uint32_t bracket_byte_hash(const QelContexts& c) {
  const uint64_t top = c.depth > 0 ? c.brackets[c.depth - 1] : 0;
  const uint64_t v = 0x1000000 | (c.recent & 0xFF) << 16 | top << 8 | (c.since_bracket != 0 ? 1 : 0);
  return mix_hash(v, 0x8F3A7ABA5172D51E);
}

}  // namespace qeldrive
