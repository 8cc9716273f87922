// A binary adaptive range coder for the re-creation engine's difference data: 16-bit
// probabilities that adapt by 1/32 of their distance, carries propagated through a cached
// byte. The decoder reads past the end of its input as zero bytes; callers bound every loop
// by sizes they check, never by the coder running dry.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vorn::remake {

// Probability, in 1/65536, that the next bit is 0.
struct Bit {
  uint16_t p = 32768;
  void Update(int bit) {
    if (bit) p = static_cast<uint16_t>(p - (p >> 5));
    else p = static_cast<uint16_t>(p + ((65536 - p) >> 5));
  }
};

class RangeEncoder {
 public:
  explicit RangeEncoder(std::vector<uint8_t>* out) : out_(out) {}

  void Encode(Bit& b, int bit) {
    const uint32_t bound = (range_ >> 16) * b.p;
    if (bit) {
      low_ += bound;
      range_ -= bound;
    } else {
      range_ = bound;
    }
    b.Update(bit);
    Normalize();
  }
  // `count` bits of `value`, most significant first, each at even odds.
  void Direct(uint32_t value, int count) {
    for (int i = count - 1; i >= 0; --i) {
      range_ >>= 1;
      if ((value >> i) & 1) low_ += range_;
      Normalize();
    }
  }
  void Finish() {
    for (int i = 0; i < 5; ++i) ShiftLow();
  }
  // The size the output would have if Finish came now.
  size_t FinishedSize() const {
    std::vector<uint8_t> tail;
    RangeEncoder copy = *this;
    copy.out_ = &tail;
    copy.Finish();
    return out_->size() + tail.size();
  }

 private:
  void Normalize() {
    while (range_ < (1u << 24)) {
      range_ <<= 8;
      ShiftLow();
    }
  }
  void ShiftLow() {
    if (static_cast<uint32_t>(low_) < 0xFF000000u || (low_ >> 32) != 0) {
      const uint8_t carry = static_cast<uint8_t>(low_ >> 32);
      uint8_t temp = cache_;
      do {
        out_->push_back(static_cast<uint8_t>(temp + carry));
        temp = 0xFF;
      } while (--pending_ != 0);
      cache_ = static_cast<uint8_t>(low_ >> 24);
    }
    ++pending_;
    low_ = (low_ & 0x00FFFFFFu) << 8;
  }

  std::vector<uint8_t>* out_;
  uint64_t low_ = 0;
  uint32_t range_ = 0xFFFFFFFFu;
  uint8_t cache_ = 0;
  uint64_t pending_ = 1;
};

class RangeDecoder {
 public:
  RangeDecoder(const uint8_t* data, size_t size) : pos_(data), end_(data + size) {
    for (int i = 0; i < 5; ++i) code_ = (code_ << 8) | Next();
  }

  int Decode(Bit& b) {
    const uint32_t bound = (range_ >> 16) * b.p;
    int bit;
    if (code_ < bound) {
      range_ = bound;
      bit = 0;
    } else {
      code_ -= bound;
      range_ -= bound;
      bit = 1;
    }
    b.Update(bit);
    Normalize();
    return bit;
  }
  uint32_t Direct(int count) {
    uint32_t value = 0;
    for (int i = 0; i < count; ++i) {
      range_ >>= 1;
      const int bit = code_ >= range_ ? 1 : 0;
      if (bit) code_ -= range_;
      value = (value << 1) | static_cast<uint32_t>(bit);
      Normalize();
    }
    return value;
  }
  // Bytes read beyond the end of the input (each counted as zero).
  size_t Overrun() const { return overrun_; }
  // The decoder has read exactly its input: what the encoder wrote for the same decisions.
  bool Exact() const { return pos_ == end_ && overrun_ == 0; }

 private:
  uint8_t Next() {
    if (pos_ < end_) return *pos_++;
    ++overrun_;
    return 0;
  }
  void Normalize() {
    while (range_ < (1u << 24)) {
      range_ <<= 8;
      code_ = (code_ << 8) | Next();
    }
  }

  const uint8_t* pos_;
  const uint8_t* end_;
  uint32_t code_ = 0;
  uint32_t range_ = 0xFFFFFFFFu;
  size_t overrun_ = 0;
};

}  // namespace vorn::remake
