/*
 * Allocates large buffers so that the kernel can back them with 2 MiB pages. HugeMalloc only adds
 * advice to an ordinary malloc block, while MapHugePages makes an aligned mapping of its own.
 * BlockBuffer tries the mapping for sizes from 1 MiB and otherwise uses malloc, remembering in
 * span_ which release it needs.
 */
#include "core/huge_alloc.h"

#include <cstdlib>
#include <new>
#include <utility>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace vorn {
namespace {

constexpr uint64_t kHugePage = uint64_t(1) << 21;
constexpr size_t kMappedBuffer = size_t(1) << 20;

}  // namespace

void* HugeMalloc(size_t bytes) {
  void* p = std::malloc(bytes);
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  const uintptr_t start = reinterpret_cast<uintptr_t>(p);
  // Only whole huge pages inside the block are advised: 5 MiB starting at 0x300000 gives 0x400000
  // to 0x800000. A smaller block may contain none, and then end is not above first.
  const uintptr_t first = (start + kHugePage - 1) & ~(kHugePage - 1);
  const uintptr_t end = (start + bytes) & ~(kHugePage - 1);
  if (p != nullptr && end > first) madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
#endif
  return p;
}

void* MapHugePages(uint64_t span) {
#if defined(__linux__)
  if (span == 0 || span % kHugePage != 0 || span > UINT64_MAX / 2) return nullptr;
  // One extra huge page guarantees an aligned start somewhere inside. With a span of 2 MiB and a
  // start 1 MiB past a boundary, 1 MiB is cut from each end.
  const uint64_t reach = span + kHugePage;
  void* p = mmap(nullptr, reach, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (p == MAP_FAILED) return nullptr;
  const uintptr_t start = reinterpret_cast<uintptr_t>(p);
  const uintptr_t aligned = (start + kHugePage - 1) & ~uintptr_t(kHugePage - 1);
  const uintptr_t head = aligned - start;
  if (head != 0) munmap(p, head);
  const uintptr_t tail = reach - head - span;
  if (tail != 0) munmap(reinterpret_cast<void*>(aligned + span), tail);
  void* q = reinterpret_cast<void*>(aligned);
#if defined(MADV_HUGEPAGE)
  // Advice only: a kernel without transparent huge pages, or with none to spare, faults in
  // small pages and the mapping works the same.
  madvise(q, span, MADV_HUGEPAGE);
#endif
  return q;
#else
  (void)span;
  return nullptr;
#endif
}

BlockBuffer::BlockBuffer(size_t size) {
  if (size == 0) return;
  // The upper bound keeps the rounding below from overflowing.
  if (size >= kMappedBuffer && size <= SIZE_MAX / 2) {
    const uint64_t span = (size + kHugePage - 1) & ~(kHugePage - 1);
    data_ = static_cast<uint8_t*>(MapHugePages(span));
    // A non-zero span_ marks a mapping; after malloc it stays 0.
    if (data_ != nullptr) span_ = span;
  }
  if (data_ == nullptr) {
    data_ = static_cast<uint8_t*>(std::malloc(size));
    if (data_ == nullptr) throw std::bad_alloc();
  }
  size_ = size;
}

BlockBuffer::BlockBuffer(BlockBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      span_(std::exchange(other.span_, 0)) {}

BlockBuffer& BlockBuffer::operator=(BlockBuffer&& other) noexcept {
  // Without this test, a self-move would release the buffer it is meant to keep.
  if (this != &other) {
    Reset();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    span_ = std::exchange(other.span_, 0);
  }
  return *this;
}

void BlockBuffer::Reset() {
  if (span_ == 0) {
    std::free(data_);
  } else {
#if defined(__linux__)
    // Needs the rounded length that was mapped, not size_.
    munmap(data_, span_);
#endif
  }
  data_ = nullptr;
  size_ = 0;
  span_ = 0;
}

}  // namespace vorn
