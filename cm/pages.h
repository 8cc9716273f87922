// Zero-filled, 64-byte-aligned model memory: an anonymous mapping for blocks
// of 16 MiB and more (so untouched pages cost nothing), calloc below that or
// when the mapping fails.
#pragma once

#include <cstdint>

namespace qelpages {

class Block {
 public:
  enum Kind : int32_t { kNone = 0, kCalloc = 1, kMapped = 3 };
  static constexpr uint64_t kMapThreshold = 0x1000000;

  Block() = default;
  Block(const Block&) = delete;
  Block& operator=(const Block&) = delete;
  ~Block() { give_back(); }

  // Releases what is held, then gets n zero-filled bytes; throws std::bad_alloc.
  void obtain(uint64_t n);
  void give_back();

  uint8_t* data() const { return data_; }
  uint64_t size() const { return size_; }
  int32_t kind() const { return kind_; }

 private:
  void* raw_ = nullptr;
  uint8_t* data_ = nullptr;
  uint64_t size_ = 0;
  int32_t kind_ = kNone;
};

}  // namespace qelpages
