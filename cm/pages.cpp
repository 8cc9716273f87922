/*
 * Hands out zeroed blocks, large ones as mapped pages, the rest, or when no pages come, from
 * calloc aligned to 64 bytes.
 */
#include "cm/pages.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace qelpages {

void Block::obtain(uint64_t n) {
  give_back();
  if (n == 0) return;
  if (n >= kMapThreshold) {
    const vorn::Pages pages = vorn::TakePages(n);
    if (pages.data != nullptr) {
      // Only the first n bytes are cleared; the span may run past them.
      if (pages.reused) std::memset(pages.data, 0, n);
      raw_ = pages.data;
      data_ = pages.data;
      kind_ = kMapped;
      size_ = n;
      span_ = pages.span;
      return;
    }
  }
  if (n > UINT64_MAX - 63) throw std::bad_alloc();
  void* p = std::calloc(n + 63, 1);
  if (p == nullptr) throw std::bad_alloc();
  raw_ = p;
  // An address ending in 0x10 moves up 48 bytes, within the 63 spare.
  data_ = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(p) + 63) & ~uintptr_t(63));
  kind_ = kCalloc;
  size_ = n;
}

void Block::give_back() {
  if (kind_ == kMapped) {
    vorn::KeepPages({data_, span_, false});
  } else if (kind_ == kCalloc) {
    // Needs calloc's own pointer; data_ may lie past it.
    std::free(raw_);
  }
  raw_ = nullptr;
  data_ = nullptr;
  size_ = 0;
  span_ = 0;
  kind_ = kNone;
}

}  // namespace qelpages
