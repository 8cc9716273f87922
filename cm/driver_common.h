// What the model drivers share: their fixed sizes and constants, the bit-history
// tables, and the coder end of a run (an encoder takes the bits it is given, a
// decoder returns the bits it reads).
#pragma once

#include <immintrin.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "cm/arith.h"
#include "cm/byte_tables.h"
#include "cm/curve.h"
#include "cm/driver.h"
#include "cm/pages.h"
#include "cm/recall.h"
#include "cm/refine.h"
#include "cm/shelf.h"
#include "cm/trail.h"

namespace qeldrive {

inline constexpr uint64_t kGolden = 0x9e3779b97f4a7c15;
inline constexpr int kBitGroups = 36;
inline constexpr int kGuessRows = qelrecall::Recall::kMaxLength + 1;
inline constexpr uint64_t kFastStreak = 25000;

inline const qeltrail::Tables& trail = qeltrail::table<qeltrail::Kind::model>::kTables;

// Calls code(p, n) for each byte of the input in turn: p points at the byte,
// and n >= kAtHand bytes from it are at hand, fewer only near the input's end.
template <size_t kAtHand, typename Code>
[[gnu::always_inline]] inline void each_byte_ahead(qelflow::Input* in, Code&& code) {
  uint8_t buffer[4096];
  static_assert(kAtHand <= sizeof(buffer));
  size_t at = 0, got = 0;
  bool end = false;
  for (;;) {
    if (got - at < kAtHand && !end) {
      got -= at;
      std::memmove(buffer, buffer + at, got);
      at = 0;
      do {
        const size_t k = in->read(buffer + got, sizeof(buffer) - got);
        end = k == 0;
        got += k;
      } while (got < kAtHand && !end);
    }
    if (at == got) return;
    code(buffer + at, got - at);
    ++at;
  }
}

// The models every driver keeps whatever its shape: the curve, the refine
// rows, the context slots, the history with its match model, the byte order
// and classes, and the quick bit counters, all sized by the level.
template <bool Text>
struct CoreModels {
  explicit CoreModels(uint32_t lv) : level(lv) {
    curve.build();
    refine_block.obtain((kBitGroups * 256 + kGuessRows) * sizeof(qelrefine::Row));
    bit_refine = reinterpret_cast<qelrefine::Row*>(refine_block.data());
    guess_refine = bit_refine + kBitGroups * 256;
    qelrefine::reset(bit_refine, kBitGroups * 256 + kGuessRows);
    const uint64_t hashed = std::min<uint64_t>(uint64_t(0x200000) << level, 0x80000000);
    memory.obtain(hashed + qelshelf::Shelf::kFixedBytes);
    shelf.init(qelshelf::Settings{Text, level, ~uint64_t(0), 0}, memory.data());
    const uint64_t len = uint64_t(0x40000) << level;
    history_block.obtain(len + 80);
    history = history_block.data() + 64;
    mask = len - 1;
    const qelrecall::Settings rs{uint8_t(Text ? 1 : 0), len, 0, uint64_t(0x100000) << level, curve.stretch};
    recall_memory.obtain(qelrecall::Recall::bytes_for(rs));
    recall.init(rs, recall_memory.data());
    if (Text) {
      qelbytes::text_order(order);
    } else {
      for (int s = 0; s < 256; ++s) order[s] = uint8_t(s);
    }
    for (int s = 0; s < 256; ++s) rank[order[s]] = uint8_t(s);
    for (int b = 0; b < 256; ++b)
      classes[b] = Text ? qelbytes::text_class(uint8_t(b)) : qelbytes::binary_class(uint8_t(b));
    std::fill(quick, quick + 4096, 0x20000000u);
  }

  uint32_t level;
  qelcurve::Curve curve;
  qelpages::Block refine_block;
  qelrefine::Row* bit_refine;
  qelrefine::Row* guess_refine;
  qelshelf::Shelf shelf;
  qelpages::Block memory;
  qelpages::Block recall_memory;
  qelpages::Block history_block;
  uint8_t* history;
  uint64_t mask;
  qelrecall::Recall recall;
  uint8_t order[256];
  uint8_t rank[256];
  uint8_t classes[256];
  uint32_t quick[4096];
};

// Fetches the weight sets of a nibble's fifteen nodes, `lanes` int16 each,
// the first at `first`.
inline void prefetch_nibble_sets(const int16_t* first, int lanes) {
  const uintptr_t a = reinterpret_cast<uintptr_t>(first) & ~uintptr_t(63);
  const uintptr_t e = reinterpret_cast<uintptr_t>(first) + 15 * lanes * sizeof(int16_t);
  for (uintptr_t p = a; p < e; p += 64) _mm_prefetch(reinterpret_cast<const char*>(p), _MM_HINT_T0);
}

// A driver codes a byte's bits with a copy of its side's coder held in a
// local, which no store to the models' memory can reach: the coder's state
// stays in registers instead of being stored and loaded again at every bit.
struct EncodeSide {
  using Port = qelarith::detail::EncPort<qelarith::ArithStreamSink>;
  using Coder = qelarith::ArithEncoder<16, qelarith::ArithStreamSink>;
  explicit EncodeSide(qelflow::Output* out) : sink{out}, port(&sink, 0), coder(port) {}
  static void begin_byte(Coder&) {}
  static unsigned code(Coder& c, unsigned bit, uint32_t p16) {
    c.encode_bit(bit, p16);
    return bit;
  }
  qelarith::ArithStreamSink sink;
  Port port;
  Coder coder;
};

struct DecodeSide {
  using Port = qelarith::detail::DecPort<qelarith::ArithStreamSource>;
  using Coder = qelarith::ArithDecoder<16, qelarith::ArithStreamSource>;
  explicit DecodeSide(qelflow::Input* in) : source{in}, port(&source, 0), coder(port) {}
  static unsigned code(Coder& c, unsigned, uint32_t p16) { return c.decode_bit(p16); }
  qelarith::ArithStreamSource source;
  Port port;
  Coder coder;
};

// A decoder side that makes the words of a byte's decisions ready at the
// byte's start (a guess and eight bits, a word each at most), so that its
// decisions read them without a call.
struct ReservedDecodeSide : DecodeSide {
  static constexpr size_t kByteWords = 9;
  using DecodeSide::DecodeSide;
  static void begin_byte(Coder& c) { c.reserve(kByteWords); }
  static unsigned code(Coder& c, unsigned, uint32_t p16) { return c.decode_reserved_bit(p16); }
};

// After a long stretch without a match: orders 0 to 2 through one shared
// table of probabilities indexed by their states' groups. sh holds the last
// symbols, the newest in the low byte; trace, when not null, gets every decision.
// Expanded in place, so that the byte's coder stays a local of the driver.
template <bool Text, class Side>
[[gnu::always_inline]] inline uint32_t fast_symbol(CoreModels<Text>& m, uint64_t sh, typename Side::Coder& coder,
                                                   uint32_t sym_in, std::vector<Decision>* trace) {
  const qelshelf::Shelf& sv = m.shelf;
  const uint32_t s1 = uint32_t(sh & 255), s2 = uint32_t((sh >> 8) & 255);
  uint8_t* const o0 = sv.memory + sv.order0;
  uint8_t* const o1 = sv.memory + sv.order1 + s1 * 512;
  uint8_t* const o2 = sv.memory + sv.order2 + (s2 * 256 + s1) * 512;
  uint32_t f = 1;
  for (int k = 0; k < 8; ++k) {
    const uint32_t off = sv.nibble_offset[f];
    uint8_t& a = o2[off];
    uint8_t& b = o1[off];
    uint8_t& c = o0[off];
    const uint32_t i = (uint32_t(trail.group[a]) << 8) | (uint32_t(trail.group[b]) << 4) | trail.group[c];
    const uint32_t q = m.quick[i];
    const uint32_t p16 = std::max<uint32_t>(q >> 18, 1) << 4;
    const unsigned bit = Side::code(coder, (sym_in >> (7 - k)) & 1, p16);
    if (trace) trace->push_back(Decision{uint16_t(p16), uint8_t(bit), Decision::fast});
    m.quick[i] = q - (q >> 10) + (bit ? 0xfffffu : 0u);
    a = trail.next[a][bit];
    b = trail.next[b][bit];
    c = trail.next[c][bit];
    f = 2 * f + bit;
  }
  return f - 256;
}

}  // namespace qeldrive
