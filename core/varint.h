// LEB128 varints (shortest form; zigzag for signed values) and little-endian fixed fields.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vorn {

inline void PutVarint(std::vector<uint8_t>* out, uint64_t v) {
  while (v >= 0x80) {
    out->push_back(static_cast<uint8_t>(v | 0x80));
    v >>= 7;
  }
  out->push_back(static_cast<uint8_t>(v));
}

// Bytes of the shortest LEB128 form of v.
inline size_t VarintLength(uint64_t v) {
  size_t n = 1;
  while (v >= 0x80) {
    v >>= 7;
    ++n;
  }
  return n;
}

inline uint64_t ZigZag(int64_t v) { return (static_cast<uint64_t>(v) << 1) ^ static_cast<uint64_t>(v >> 63); }
inline int64_t UnZigZag(uint64_t v) { return static_cast<int64_t>(v >> 1) ^ -static_cast<int64_t>(v & 1); }

inline void PutFixed(std::vector<uint8_t>* out, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out->push_back(static_cast<uint8_t>(v >> (8 * i)));
}

inline uint64_t GetFixed(const uint8_t* p, int bytes) {
  uint64_t v = 0;
  for (int i = 0; i < bytes; ++i) v |= static_cast<uint64_t>(p[i]) << (8 * i);
  return v;
}

// A bounds-checked reader over untrusted bytes; every failed read sets `ok` to false and
// leaves the position where it was.
class ByteReader {
 public:
  ByteReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  bool Varint(uint64_t* v) {
    uint64_t result = 0;
    size_t p = pos_;
    for (int shift = 0; shift < 64; shift += 7) {
      if (p >= size_) return Fail();
      uint8_t b = data_[p++];
      if (shift == 63 && b > 1) return Fail();
      result |= static_cast<uint64_t>(b & 0x7F) << shift;
      if (!(b & 0x80)) {
        *v = result;
        pos_ = p;
        return true;
      }
    }
    return Fail();
  }
  bool Fixed(uint64_t* v, int bytes) {
    if (Left() < static_cast<size_t>(bytes)) return Fail();
    *v = GetFixed(data_ + pos_, bytes);
    pos_ += bytes;
    return true;
  }
  bool Byte(uint8_t* v) {
    if (Left() < 1) return Fail();
    *v = data_[pos_++];
    return true;
  }
  // Points `*p` at the next n bytes and skips them.
  bool Bytes(size_t n, const uint8_t** p) {
    if (Left() < n) return Fail();
    *p = data_ + pos_;
    pos_ += n;
    return true;
  }

  size_t Left() const { return size_ - pos_; }
  size_t Position() const { return pos_; }
  bool ok() const { return ok_; }

 private:
  bool Fail() {
    ok_ = false;
    return false;
  }
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
  bool ok_ = true;
};

}  // namespace vorn
