#include "cm/pages.h"

#include <sys/mman.h>

#include <cstdlib>
#include <new>

namespace qelpages {

void Block::obtain(uint64_t n) {
  give_back();
  if (n == 0) return;
  if (n >= kMapThreshold) {
    void* p = mmap(nullptr, n, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p != MAP_FAILED) {
      raw_ = p;
      data_ = static_cast<uint8_t*>(p);
      kind_ = kMapped;
      size_ = n;
      return;
    }
  }
  if (n > UINT64_MAX - 63) throw std::bad_alloc();
  void* p = std::calloc(n + 63, 1);
  if (p == nullptr) throw std::bad_alloc();
  raw_ = p;
  data_ = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(p) + 63) & ~uintptr_t(63));
  kind_ = kCalloc;
  size_ = n;
}

void Block::give_back() {
  if (kind_ == kMapped) {
    munmap(raw_, size_);
  } else if (kind_ == kCalloc) {
    std::free(raw_);
  }
  raw_ = nullptr;
  data_ = nullptr;
  size_ = 0;
  kind_ = kNone;
}

}  // namespace qelpages
