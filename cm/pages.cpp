#include "cm/pages.h"

#include <sys/mman.h>

#include <cstdlib>
#include <new>

namespace qelpages {

void Block::obtain(uint64_t n) {
  give_back();
  if (n == 0) return;
  if (n >= kMapThreshold && n <= UINT64_MAX - kHugePage) {
    // Aligned to huge pages and marked for them: the models touch their memory
    // at random, and with small pages most of those touches also miss the TLB.
    const uint64_t length = n + kHugePage;
    void* p = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p != MAP_FAILED) {
      raw_ = p;
      mapped_ = length;
      data_ = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(p) + kHugePage - 1) & ~uintptr_t(kHugePage - 1));
      madvise(data_, n, MADV_HUGEPAGE);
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
    munmap(raw_, mapped_);
  } else if (kind_ == kCalloc) {
    std::free(raw_);
  }
  raw_ = nullptr;
  data_ = nullptr;
  size_ = 0;
  mapped_ = 0;
  kind_ = kNone;
}

}  // namespace qelpages
