/*
 * Works out how much memory a model needs and packs what precedes a byte into one number per
 * context kind. The Model constructor calls model_layout once and cuts its block by the sizes
 * found here, while prepare hashes context_value into a table index for each kind that is not
 * direct. Encoder and decoder both rely on these results, so a change to a size or a bit position
 * changes how existing payloads decode.
 */
#include "exe/cm_model.h"

namespace qelbin {
namespace {

int default_bits(int kind, int table_bits) {
  switch (kind) {
    case 1: return 13;
    case 2: return std::min(table_bits, 18);
    case 101:
    case 107:
    case 108: return 16;
    default: return table_bits;
  }
}

uint64_t low_bytes(uint64_t history, int count) {
  // A shift by 64 would be undefined, so a count of 8 returns the whole history; a count of 0
  // gives 0.
  return count >= 8 ? history : history & ((uint64_t(1) << (8 * count)) - 1);
}

}  // namespace

ModelLayout model_layout(int n_kinds, uint64_t n, const ModelParams& p) {
  ModelLayout m;
  while (m.log_size < 30 && (uint64_t(1) << m.log_size) < n) ++m.log_size;
  for (int k = 0; k < n_kinds; ++k) {
    const int kind = p.kinds[k];
    const int requested = p.kind_bits && p.kind_bits[k] ? p.kind_bits[k] : default_bits(kind, p.table_bits);
    // Small blocks get small tables: for 1000 bytes log_size stays 10, so a request for 18 bits
    // becomes 11.
    m.bits[k] = std::max(10, std::min(requested, m.log_size + 1));
    if (p.direct && (kind == 1 || kind == 107)) {
      m.direct[k] = true;
      // Direct indexes are not hashed, so the table must hold the largest one whatever the block
      // size: 255 * 16 + 256 + 15 = 4351 fits 13 bits, and 4111 * 16 + 4112 + 15 = 69903 needs 17.
      m.bits[k] = kind == 1 ? 13 : 17;
    }
    m.table_bytes[k] = uint64_t(16) << m.bits[k];
  }
  m.window = uint64_t(1) << 16;
  while (m.window < n + 1) m.window <<= 1;
  m.recall.mode = 0;
  m.recall.ring_size = m.window;
  m.recall.bounded_start = 1;
  m.recall.input_size = uint64_t(4) << std::max(10, std::min(m.log_size, p.hash_bits));
  m.recall.stretch = g_curve.stretch;
  // Must agree with Model::W, or the weight rows would overrun their part of the block.
  const uint64_t lanes = n_kinds <= 6 ? 8 : 16;
  m.weight_bytes = uint64_t(p.mixer_select != 0 ? 256 : 4) * 256 * lanes * 2;
  m.recall_bytes = qelrecall::Recall::bytes_for(m.recall);
  m.total = m.weight_bytes + m.recall_bytes;
  for (int k = 0; k < n_kinds; ++k) m.total += m.table_bytes[k];
  return m;
}

uint64_t context_value(int kind, uint64_t history, const X86Tracker& tracker, uint64_t pos, const uint8_t* buf,
                       const MatchContext& match) {
  auto h = [history](int j) { return (history >> (8 * j)) & 0xFF; };
  const uint64_t c = pos & 3;
  const uint64_t t = tracker.state + 8u * tracker.remaining;
  const uint64_t length = uint64_t(std::min(match.length, 15)) >> 2;
  switch (kind) {
    case 1: case 2: case 3: case 4: case 5: case 6: case 7:
      return low_bytes(history, kind);
    case 8:
      return history;
    case 101:
      return t | uint64_t(tracker.opcode) << 16 | uint64_t(tracker.map | (tracker.rex & 8)) << 24 |
             (tracker.state >= 4 ? uint64_t(tracker.modrm) << 32 : 0);
    case 102:
      return t | (uint64_t(tracker.prev_op) | uint64_t(tracker.prev_op2) << 16) << 16 |
             (tracker.state != 0 ? uint64_t(tracker.opcode) << 48 : 0);
    case 103:
      return t | uint64_t(tracker.prev_op) << 16 | uint64_t(tracker.opcode) << 32 | h(0) << 40 |
             uint64_t(tracker.map) << 48;
    case 105:
      return h(1) | h(2) << 8;
    case 107:
      // The expected symbol runs to 256 and so takes nine bits; the length class, 0..3 (a length
      // of 9 gives 2), starts above it at bit 9.
      return match.expected | length << 9 | uint64_t(match.miss_history & 3) << 12;
    case 108:
      return match.expected | h(0) << 9 | (match.length >= 16 ? uint64_t(1) << 17 : 0);
    case 109:
      return c | h(0) << 2 | h(1) << 10;
    case 110:
      return c | h(3) << 2 | h(0) << 10;
    case 111:
      return c | h(3) << 2 | h(7) << 10;
    case 112:
      // Takes the bytes already seen of the current 4-byte group and the last byte of the group
      // before: at c = 2 these are h(0), h(1) and h(2).
      return c | low_bytes(history, int(c)) << 2 | h(int(c)) << 34;
    case 113:
      return c | h(3) << 2 | h(0) << 10 | h(1) << 18;
    case 114:
      // The history reaches back only eight bytes, so older ones come from buf, which must already
      // hold them; the test on pos keeps the read inside the block.
      return (pos & 7) | h(7) << 3 | (pos >= 16 ? uint64_t(buf[pos - 16]) << 11 : 0);
    case 115:
      return c | h(3) << 2 | h(7) << 10 | (pos >= 12 ? uint64_t(buf[pos - 12]) << 18 : 0);
    case 116:
      return c | h(3) << 2 | h(0) << 10 | h(7) << 18;
    default:
      return h(0) | h(3) << 8;
  }
}

}  // namespace qelbin
