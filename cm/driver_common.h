// What the model drivers share: their fixed sizes and constants, the bit-history
// tables, and the coder end of a run (an encoder takes the bits it is given, a
// decoder returns the bits it reads).
#pragma once

#include <cstdint>

#include "cm/arith.h"
#include "cm/recall.h"
#include "cm/trail.h"

namespace qeldrive {

inline constexpr uint64_t kGolden = 0x9e3779b97f4a7c15;
inline constexpr int kBitGroups = 36;
inline constexpr int kGuessRows = qelrecall::Recall::kMaxLength + 1;
inline constexpr uint64_t kFastStreak = 25000;

inline const qeltrail::Tables& trail = qeltrail::table<qeltrail::Kind::model>::kTables;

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
