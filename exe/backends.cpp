/*
 * Copies a block unchanged, or codes it bit by bit with 16-bit adaptive probabilities chosen by
 * the previous byte. Encoder and decoder start from the same fresh model and, for each bit, code
 * with the current probability and then update it, so their models stay equal as long as the two
 * loops match.
 */
#include "exe/backends.h"

#include <cstring>
#include <memory>
#include <stdexcept>

#include "cm/arith.h"

namespace qelbin {
namespace {

// 65,536 probabilities of a 1 bit in 16 bits, indexed by (previous byte << 8) + node.
struct Order1Model {
  Order1Model() {
    for (uint16_t& p : probs) p = 32768;
  }
  // The probability the coder uses: 14 bits, never 0.
  static uint32_t Coded(uint16_t p) { return p >> 2 ? p >> 2 : 1; }
  // Moves p by about 1/32 of the distance to its end: from 32768 a 1 gives 32768 + 2047 - 1024 =
  // 33791 and a 0 gives 31744. Starting there, p stays within 31 to 65504, so the 16-bit casts
  // lose nothing.
  static void Update(uint16_t& p, unsigned bit) {
    if (bit)
      p = static_cast<uint16_t>(p + 2047 - (p >> 5));
    else
      p = static_cast<uint16_t>(p - (p >> 5));
  }
  uint16_t probs[65536];
};

}  // namespace

void store_compress(const uint8_t* data, size_t len, const QelCodecOptions&, std::vector<uint8_t>& out) {
  out.insert(out.end(), data, data + len);
}

void store_decompress(const uint8_t* data, size_t len, uint8_t* out, size_t out_len, const QelHooks*) {
  if (len != out_len) throw std::runtime_error("qelbin: store payload size mismatch");
  if (len) std::memcpy(out, data, len);
}

void qelbin_o1_compress(const uint8_t* data, size_t len, const QelCodecOptions&, std::vector<uint8_t>& out) {
  auto model = std::make_unique<Order1Model>();
  qelarith::BufferSink sink;
  qelarith::detail::EncPort<qelarith::BufferSink> port(&sink, len / 2 + 128);
  qelarith::ArithEncoder<14, qelarith::BufferSink> coder(port);
  uint32_t previous = 0;
  for (size_t i = 0; i < len; ++i) {
    uint16_t* row = model->probs + (previous << 8);
    uint32_t node = 1;
    const uint32_t byte = data[i];
    for (int k = 7; k >= 0; --k) {
      const unsigned bit = (byte >> k) & 1;
      uint16_t& p = row[node];
      coder.encode_bit(bit, Order1Model::Coded(p));
      Order1Model::Update(p, bit);
      node = node * 2 + bit;
    }
    previous = byte;
  }
  coder.end_stream();
  out.insert(out.end(), sink.data, sink.data + sink.length);
}

void qelbin_o1_decompress(const uint8_t* data, size_t len, uint8_t* out, size_t out_len, const QelHooks*) {
  auto model = std::make_unique<Order1Model>();
  qelarith::detail::DecPort<qelarith::MemorySource> port(data, len);
  qelarith::ArithDecoder<14, qelarith::MemorySource> coder(port);
  uint32_t previous = 0;
  for (size_t i = 0; i < out_len; ++i) {
    uint16_t* row = model->probs + (previous << 8);
    uint32_t node = 1;
    for (int k = 0; k < 8; ++k) {
      uint16_t& p = row[node];
      const unsigned bit = coder.decode_bit(Order1Model::Coded(p));
      Order1Model::Update(p, bit);
      node = node * 2 + bit;
    }
    // Eight steps from 1 leave node at 256 plus the byte, so the mask removes the leading 1: 0x141
    // gives 0x41.
    previous = node & 0xFF;
    out[i] = static_cast<uint8_t>(previous);
  }
}

}  // namespace qelbin
