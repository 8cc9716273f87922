/*
 * Feeds the arithmetic coder with words and takes its words away, in memory or through a stream.
 * The coder moves its own cursor and calls a port only when the buffer is used up, a carry has to
 * run back, or the stream ends. After full, refill or reserve it has to take over the new
 * positions, since the buffer may have been moved or refilled. A decoder port reads the first
 * 64-bit value while it is constructed.
 */
#include "cm/arith.h"

#include <algorithm>
#include <new>

namespace qelarith::detail {
namespace {

constexpr uint32_t kAllOnes = 0xFFFFFFFF;

// The first words of a decoder port, read by the same rule as every later word.
template <class Port>
uint32_t first_word(Port& port) {
  if (port.cur == port.end) return port.refill(port.cur);
  uint32_t w = load_word(port.cur);
  port.cur += 4;
  return w;
}

template <class Port>
uint64_t first_value(Port& port) {
  // The first word is the upper half: words 1 and 2 give 0x0000000100000002. Separate statements
  // fix the order of the two reads.
  uint64_t hi = first_word(port);
  return (hi << 32) | first_word(port);
}

}  // namespace

// ---- BufferSink encoder port ----

EncPort<BufferSink>::EncPort(BufferSink* sink, size_t reserve) : sink_(sink), start_(sink->length) {
  if (reserve == 0) {
    reserve = 65536;
  } else if (reserve < 5) {
    reserve = 4;
  }
  // For an empty sink doubling gives 0, so the reserve decides.
  if (sink->capacity - sink->length < reserve) grow(std::max(2 * sink->capacity, sink->length + reserve));
  begin_ = sink->data + start_;
  // Cut to whole words so that the coder's cursor meets end_ exactly: 10 free bytes give 8.
  end_ = begin_ + ((sink->capacity - start_) & ~size_t(3));
}

EncPort<BufferSink>::EncPort() : EncPort(std::make_unique<BufferSink>()) {}

EncPort<BufferSink>::EncPort(std::unique_ptr<BufferSink> owned) : EncPort(owned.get(), 0) {
  owned_ = std::move(owned);
}

void EncPort<BufferSink>::grow(size_t capacity) {
  void* p = std::realloc(sink_->data, capacity);
  // A failed realloc leaves the old block valid, and the sink still owns it.
  if (p == nullptr) throw std::bad_alloc();
  sink_->data = static_cast<uint8_t*>(p);
  sink_->capacity = capacity;
}

uint8_t* EncPort<BufferSink>::full(uint8_t* cur) {
  // Kept as an offset, because grow may move the block and leave cur dangling.
  size_t at = size_t(cur - sink_->data);
  grow(std::max(2 * sink_->capacity, sink_->capacity + 1));
  begin_ = sink_->data + start_;
  end_ = begin_ + ((sink_->capacity - start_) & ~size_t(3));
  return sink_->data + at;
}

// Adds one to the last word and goes back as long as a word wraps to 0: 5, 0xFFFFFFFF becomes 6,
// 0. It stops at begin_, so what the sink held before stays untouched.
void EncPort<BufferSink>::carry(uint8_t* cur) {
  for (size_t i = size_t(cur - begin_) / 4; i > 0; --i) {
    uint8_t* p = begin_ + 4 * (i - 1);
    uint32_t w = load_word(p) + 1;
    store_word(p, w);
    if (w != 0) return;
  }
}

uint8_t* EncPort<BufferSink>::finish(uint8_t* cur) {
  sink_->length = size_t(cur - sink_->data);
  return cur;
}

// ---- stream encoder port ----

EncPort<ArithStreamSink>::EncPort(ArithStreamSink* sink, size_t size) : out_(sink->out) {
  if (size == 0) {
    size = 16384;
  } else if (size < 5) {
    size = 4;
  } else {
    size &= ~size_t(3);
  }
  buffer_.reset(new uint8_t[size]);
  end_ = buffer_.get() + size;
}

void EncPort<ArithStreamSink>::write_pending() {
  uint8_t w[4];
  store_word(w, pending_);
  out_->write(w, 4);
  write_repeated(kAllOnes, run_);
}

// Writes what no carry can reach any more and empties the buffer. For 7, 9, 0xFFFFFFFF it writes
// 7, keeps 9 as pending_ and sets run_ to 1.
uint8_t* EncPort<ArithStreamSink>::full(uint8_t* cur) {
  uint8_t* begin = buffer_.get();
  size_t words = size_t(cur - begin) / 4;
  produced_ += 4 * words;
  size_t last = words;  // one past the last word that is not all ones
  while (last > 0 && load_word(begin + 4 * (last - 1)) == kAllOnes) --last;
  if (last > 0) {
    // The buffer holds a word that would absorb a carry, so the older pending word and its run are
    // final.
    if (has_pending_) write_pending();
    if (last > 1) write_words(begin, last - 1);
    pending_ = load_word(begin + 4 * (last - 1));
    run_ = words - last;
    has_pending_ = true;
  } else if (has_pending_) {
    run_ += words;
  } else {
    // All ones from the start of the stream: nothing before them can carry.
    write_words(begin, words);
  }
  return begin;
}

void EncPort<ArithStreamSink>::carry(uint8_t* cur) {
  uint8_t* begin = buffer_.get();
  for (size_t i = size_t(cur - begin) / 4; i > 0; --i) {
    uint8_t* p = begin + 4 * (i - 1);
    uint32_t w = load_word(p) + 1;
    store_word(p, w);
    if (w != 0) return;
  }
  if (!has_pending_) return;
  uint8_t w[4];
  // The carry has passed the whole buffer. The pending word is not all ones, so it absorbs the
  // carry, and the run behind it turns into zeros.
  store_word(w, pending_ + 1);
  out_->write(w, 4);
  write_repeated(0, run_);
  has_pending_ = false;
  run_ = 0;
}

uint8_t* EncPort<ArithStreamSink>::finish(uint8_t* cur) {
  uint8_t* begin = buffer_.get();
  // These words precede the buffer's and have to go out first.
  if (has_pending_) write_pending();
  has_pending_ = false;
  run_ = 0;
  size_t words = size_t(cur - begin) / 4;
  if (words != 0) write_words(begin, words);
  produced_ += 4 * words;
  return begin;
}

void EncPort<ArithStreamSink>::write_repeated(uint32_t word, uint64_t count) {
  uint8_t chunk[64 * 4];
  for (int i = 0; i < 64; ++i) store_word(chunk + 4 * i, word);
  while (count != 0) {
    // A count of 150 goes out as 64, 64 and 22 words.
    size_t k = size_t(std::min<uint64_t>(count, 64));
    out_->write(chunk, 4 * k);
    count -= k;
  }
}

// ---- memory decoder port ----

DecPort<MemorySource>::DecPort(const uint8_t* data, size_t n)
    : cur(data), end(data + (n & ~size_t(3))), tail_(n & 3) {
  value = first_value(*this);
}

uint32_t DecPort<MemorySource>::refill(const uint8_t* at) {
  uint32_t w = 0;
  // The 1 to 3 leftover bytes become the low bytes of one zero-padded word; later calls return 0,
  // as cur stays equal to end.
  if (tail_ != 0) std::memcpy(&w, at, tail_);
  tail_ = 0;
  cur = end = at;
  return w;
}

// ---- stream decoder port ----

DecPort<ArithStreamSource>::DecPort(ArithStreamSource* source, size_t size) : in_(source->in) {
  if (size == 0) {
    size = 16384;
  } else if (size < 9) {
    size = 8;
  }
  buffer_.reset(new uint8_t[size]);
  capacity_ = size;
  // An empty buffer sends the first word through refill, which does the first read.
  cur = end = data_end_ = buffer_.get();
  value = first_value(*this);
}

uint32_t DecPort<ArithStreamSource>::refill(const uint8_t* at) {
  uint8_t* buf = buffer_.get();
  size_t fill = size_t(data_end_ - at);  // 0..3 bytes of a partial word
  std::memmove(buf, at, fill);
  while (fill < 4 && !eof_) {
    size_t got = in_->read(buf + fill, capacity_ - fill);
    if (got == 0) {
      eof_ = true;
    } else {
      fill += got;
    }
  }
  if (fill < 4) {
    uint32_t w = 0;
    std::memcpy(&w, buf, fill);
    // Dropping the partial word here keeps it from being returned twice.
    cur = end = data_end_ = buf;
    return w;
  }
  // The first word is returned directly. With 10 bytes in the buffer end is at 8, and the last 2
  // wait for the next refill.
  cur = buf + 4;
  end = buf + (fill & ~size_t(3));
  data_end_ = buf + fill;
  return load_word(buf);
}

void DecPort<ArithStreamSource>::reserve(const uint8_t* at, size_t bytes) {
  size_t fill = size_t(data_end_ - at);
  if (capacity_ < bytes + 4) {
    std::unique_ptr<uint8_t[]> larger(new uint8_t[bytes + 4]);
    // The unread bytes lie in the old buffer, so they are copied before it is released.
    std::memcpy(larger.get(), at, fill);
    buffer_ = std::move(larger);
    capacity_ = bytes + 4;
  } else {
    std::memmove(buffer_.get(), at, fill);
  }
  uint8_t* buf = buffer_.get();
  while (fill < bytes && !eof_) {
    size_t got = in_->read(buf + fill, capacity_ - fill);
    if (got == 0) {
      eof_ = true;
    } else {
      fill += got;
    }
  }
  if (fill < bytes) {
    // The padding counts as data from here on, and eof_ makes later refills give zero words.
    std::memset(buf + fill, 0, bytes - fill);
    fill = bytes;
  }
  cur = buf;
  end = buf + (fill & ~size_t(3));
  data_end_ = buf + fill;
}

}  // namespace qelarith::detail
