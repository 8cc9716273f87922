// Binary arithmetic coder with a 64-bit interval, shared by every bit-level
// model. Bits are coded under a probability of a 1 in P bits (P = 12, 14, 16);
// the stream is a sequence of 32-bit little-endian words with carry
// propagation. The bit steps are inline so that each model keeps the state in
// registers; the ports hold the words and are touched once per 32 bits.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "cm/flow.h"
#include "core/invariant.h"

namespace qelarith {

static_assert(std::endian::native == std::endian::little, "words are stored little-endian");

// A malloc'ed byte buffer that an encoder port appends to.
struct BufferSink {
  BufferSink() = default;
  BufferSink(const BufferSink&) = delete;
  BufferSink& operator=(const BufferSink&) = delete;
  ~BufferSink() { std::free(data); }

  uint8_t* data = nullptr;
  size_t length = 0;
  size_t capacity = 0;
};

struct ArithStreamSink {
  qelflow::Output* out;
};

// A caller's memory range; a final partial word is zero-padded, words beyond it are 0.
struct MemorySource {
  const uint8_t* data;
  size_t length;
};

struct ArithStreamSource {
  qelflow::Input* in;
};

namespace detail {

inline uint32_t load_word(const uint8_t* p) {
  uint32_t w;
  std::memcpy(&w, p, 4);
  return w;
}

inline void store_word(uint8_t* p, uint32_t w) { std::memcpy(p, &w, 4); }

template <class Sink>
class EncPort;

template <class Source>
class DecPort;

// Appends whole words behind what the sink already holds.
template <>
class EncPort<BufferSink> {
 public:
  // reserve: 0 means 65536 bytes, below 5 means 4.
  EncPort(BufferSink* sink, size_t reserve);
  // Over a new empty sink that the port owns.
  EncPort();
  EncPort(const EncPort&) = delete;
  EncPort& operator=(const EncPort&) = delete;

  uint8_t* begin() const { return begin_; }
  uint8_t* end() const { return end_; }
  BufferSink& sink() const { return *sink_; }

  uint8_t* full(uint8_t* cur);
  void carry(uint8_t* cur);
  uint8_t* finish(uint8_t* cur);

 private:
  explicit EncPort(std::unique_ptr<BufferSink> owned);
  void grow(size_t capacity);

  uint8_t* begin_ = nullptr;
  uint8_t* end_ = nullptr;
  BufferSink* sink_;
  size_t start_ = 0;
  std::unique_ptr<BufferSink> owned_;
};

// Writes to a flow output. Trailing 0xFFFFFFFF words and the word before them
// can still receive a carry, so they are held back as a pending word and a run.
template <>
class EncPort<ArithStreamSink> {
 public:
  // size: 0 means 16384 bytes, below 5 means 4, else rounded down to whole words.
  EncPort(ArithStreamSink* sink, size_t size);
  EncPort(const EncPort&) = delete;
  EncPort& operator=(const EncPort&) = delete;

  uint8_t* begin() const { return buffer_.get(); }
  uint8_t* end() const { return end_; }
  // Bytes handed over by full and finish so far.
  uint64_t produced() const { return produced_; }

  uint8_t* full(uint8_t* cur);
  void carry(uint8_t* cur);
  uint8_t* finish(uint8_t* cur);
  void write_repeated(uint32_t word, uint64_t count);

 private:
  void write_words(const uint8_t* p, size_t words) { out_->write(p, words * 4); }
  void write_pending();

  std::unique_ptr<uint8_t[]> buffer_;
  uint8_t* end_;
  uint64_t produced_ = 0;
  qelflow::Output* out_;
  uint32_t pending_ = 0;
  uint64_t run_ = 0;
  bool has_pending_ = false;
};

template <>
class DecPort<MemorySource> {
 public:
  DecPort(const uint8_t* data, size_t n);
  DecPort(const DecPort&) = delete;
  DecPort& operator=(const DecPort&) = delete;

  uint32_t refill(const uint8_t* cur);

  const uint8_t* cur;
  const uint8_t* end;
  uint64_t value = 0;

 private:
  size_t tail_;
};

template <>
class DecPort<ArithStreamSource> {
 public:
  // size: 0 means 16384 bytes, below 9 means 8.
  DecPort(ArithStreamSource* source, size_t size);
  DecPort(const DecPort&) = delete;
  DecPort& operator=(const DecPort&) = delete;

  uint32_t refill(const uint8_t* cur);
  // Makes `bytes` (a multiple of 4) readable from cur on, the words of the
  // stream from `at` on; past its end, the last partial word is padded with
  // zeros and zero words follow, as refill gives them.
  void reserve(const uint8_t* at, size_t bytes);

  const uint8_t* cur;
  const uint8_t* end;
  uint64_t value = 0;

 private:
  std::unique_ptr<uint8_t[]> buffer_;
  size_t capacity_;
  const uint8_t* data_end_;
  qelflow::Input* in_;
  bool eof_ = false;
};

}  // namespace detail

template <unsigned P, class Sink>
struct ArithEncoder {
  static_assert(P == 12 || P == 14 || P == 16);
  using Port = detail::EncPort<Sink>;

  explicit ArithEncoder(Port& p) : port(&p), cur(p.begin()), end(p.end()) {}

  // p: probability of a 1 in P bits, 1..2^P - 1. A 1 takes the lower part.
  // The coded bit is as good as random, so the two parts are selected with a
  // mask rather than a branch.
  void encode_bit(unsigned bit, uint32_t p) {
    AVELOR_ASSERT(p - 1 < (1u << P) - 1);  // 0 or 2^P would leave one side an empty interval
    const uint64_t split = uint64_t(p) * (range >> P);
    const uint64_t zero = uint64_t(bit != 0) - 1;  // all ones for a 0
    low += split & zero;
    range = split + ((range - 2 * split) & zero);
    if (range < (uint64_t(1) << 32)) {
      if (low < mark) port->carry(cur);
      put_word(uint32_t(low >> 32));
      low <<= 32;
      range <<= 32;
      mark = low;
    }
  }

  // Flushes the interval in one or two words and sets the port's final length.
  void end_stream() {
    if (low < mark) port->carry(cur);
    uint64_t off = (0 - (low & 0xFFFFFFFF)) & 0xFFFFFFFF;
    if (range >= (uint64_t(1) << 32) + off) {
      uint64_t v = low + off;
      if (v < low) port->carry(cur);
      put_word(uint32_t(v >> 32));
    } else {
      put_word(uint32_t(low >> 32));
      put_word(uint32_t(low));
    }
    cur = port->finish(cur);
  }

  void put_word(uint32_t w) {
    detail::store_word(cur, w);
    cur += 4;
    if (cur == end) {
      cur = port->full(cur);
      end = port->end();
    }
  }

  Port* port;
  uint8_t* cur;
  uint8_t* end;
  uint64_t low = 0;
  uint64_t range = ~uint64_t(0);
  uint64_t mark = 0;
};

template <unsigned P, class Source>
struct ArithDecoder {
  static_assert(P == 12 || P == 14 || P == 16);
  using Port = detail::DecPort<Source>;

  explicit ArithDecoder(Port& p) : port(&p), cur(p.cur), end(p.end), value(p.value) {}

  // Unlike the encoder, the decoder keeps the branch: a predicted bit lets the
  // model start on the next bit before this one is known, which measured
  // faster than a select that waits for the comparison.
  unsigned decode_bit(uint32_t p) {
    if (range <= 0xFFFFFFFF) {
      value = (value << 32) | next_word();
      range <<= 32;
    }
    return decide(p);
  }

  // A bit decoded reads at most one word. After reserve(n), n bits can be
  // decoded with decode_reserved_bit, which reads its word without a call
  // for more input: no call in a model's bit loop makes it keep its values
  // in memory instead of registers.
  void reserve(size_t words) {
    if (size_t(end - cur) < 4 * words) {
      port->reserve(cur, 4 * words);
      cur = port->cur;
      end = port->end;
    }
  }

  unsigned decode_reserved_bit(uint32_t p) {
    if (range <= 0xFFFFFFFF) {
      value = (value << 32) | detail::load_word(cur);
      cur += 4;
      range <<= 32;
    }
    return decide(p);
  }

  unsigned decide(uint32_t p) {
    AVELOR_ASSERT(p - 1 < (1u << P) - 1);
    const uint64_t split = uint64_t(p) * (range >> P);
    if (value < split) {
      range = split;
      return 1;
    }
    value -= split;
    range -= split;
    return 0;
  }

  uint32_t next_word() {
    if (cur == end) {
      uint32_t w = port->refill(cur);
      cur = port->cur;
      end = port->end;
      return w;
    }
    uint32_t w = detail::load_word(cur);
    cur += 4;
    return w;
  }

  Port* port;
  const uint8_t* cur;
  const uint8_t* end;
  uint64_t value;
  uint64_t range = ~uint64_t(0);
};

}  // namespace qelarith
