// What the model drivers share: their fixed sizes and constants, the bit-history
// tables, and the coder end of a run (an encoder takes the bits it is given, a
// decoder returns the bits it reads).
#pragma once

#include <algorithm>
#include <cstdint>

#include "cm/arith.h"
#include "cm/byte_tables.h"
#include "cm/curve.h"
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

struct EncodeSide {
  using Port = qelarith::detail::EncPort<qelarith::ArithStreamSink>;
  explicit EncodeSide(qelflow::Output* out) : sink{out}, port(&sink, 0), coder(port) {}
  unsigned code(unsigned bit, uint32_t p16) {
    coder.encode_bit(bit, p16);
    return bit;
  }
  qelarith::ArithStreamSink sink;
  Port port;
  qelarith::ArithEncoder<16, qelarith::ArithStreamSink> coder;
};

struct DecodeSide {
  using Port = qelarith::detail::DecPort<qelarith::ArithStreamSource>;
  explicit DecodeSide(qelflow::Input* in) : source{in}, port(&source, 0), coder(port) {}
  unsigned code(unsigned, uint32_t p16) { return coder.decode_bit(p16); }
  qelarith::ArithStreamSource source;
  Port port;
  qelarith::ArithDecoder<16, qelarith::ArithStreamSource> coder;
};

}  // namespace qeldrive
