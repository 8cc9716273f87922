// Zero-filled, 64-byte-aligned model memory. Blocks of 2 MiB and more (the context slots, the
// history, the match tables and the weight sets) are the thread's kept huge pages
// (core/kept_pages.h), cleared when they come back for the next model; calloc serves smaller
// blocks and stands in when a mapping fails.
#pragma once

#include <cstdint>

#include "core/kept_pages.h"

namespace qelpages {

class Block {
 public:
  enum Kind : int32_t { kNone = 0, kCalloc = 1, kMapped = 3 };
  static constexpr uint64_t kMapThreshold = 0x200000;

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
  uint64_t span_ = 0;  // bytes mapped: size_ rounded up to whole 2 MiB pages
  int32_t kind_ = kNone;
};

// What the calling thread keeps, and giving it back, over every engine on kept pages.
using Kept = vorn::KeptPages;
inline Kept kept_by_this_thread() { return vorn::PagesKeptByThisThread(); }
inline void release_kept() { vorn::ReleaseKeptPages(); }

}  // namespace qelpages
