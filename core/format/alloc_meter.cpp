/*
 * Replaces the global operator new and delete so that each block carries its size in front of it,
 * which lets the running total be lowered on release without asking the allocator. The counters
 * are atomic because threads may allocate at once.
 */
#include "core/format/alloc_meter.h"

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace {

std::atomic<uint64_t> held{0}, peak{0}, base{0};
// A full maximum alignment rather than sizeof(size_t), so the address handed out stays aligned for
// ordinary types.
constexpr size_t kHead = alignof(std::max_align_t);  // room for the size before each block

void* TryAllocate(size_t n) {
  void* p = std::malloc(n + kHead);
  if (!p) return nullptr;
  *static_cast<size_t*>(p) = n;
  uint64_t now = held.fetch_add(n) + n;
  uint64_t seen = peak.load();
  // A failed exchange reloads `seen`, so the loop ends once this total is stored or another thread
  // has recorded a higher one.
  while (now > seen && !peak.compare_exchange_weak(seen, now)) {
  }
  return static_cast<char*>(p) + kHead;
}

void* Allocate(size_t n) {
  void* p = TryAllocate(n);
  if (!p) throw std::bad_alloc();
  return p;
}

void Release(void* p) {
  if (!p) return;
  void* block = static_cast<char*>(p) - kHead;
  held.fetch_sub(*static_cast<size_t*>(block));
  std::free(block);
}

}  // namespace

void* operator new(size_t n) { return Allocate(n); }
void* operator new[](size_t n) { return Allocate(n); }
void* operator new(size_t n, const std::nothrow_t&) noexcept { return TryAllocate(n); }
void* operator new[](size_t n, const std::nothrow_t&) noexcept { return TryAllocate(n); }
void operator delete(void* p) noexcept { Release(p); }
void operator delete[](void* p) noexcept { Release(p); }
void operator delete(void* p, size_t) noexcept { Release(p); }
void operator delete[](void* p, size_t) noexcept { Release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { Release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { Release(p); }

namespace vorn::testarchive {

void ResetAllocationPeak() {
  base = held.load();
  // The peak restarts at the base, so a measurement with no new allocations reads 0.
  peak = base.load();
}

uint64_t AllocationPeak() { return peak.load() - base.load(); }

}  // namespace vorn::testarchive
