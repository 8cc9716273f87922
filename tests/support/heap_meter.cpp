/*
 * Counts the heap bytes held by the whole process and their peak since the last reset. Address
 * sanitizer builds count through malloc and free hooks; other builds replace the global operator
 * new and delete. Both ways feed the same atomic counters, so ResetHeapPeak must come before the
 * work to be measured and HeapPeak after it.
 */
#include "tests/support/heap_meter.h"

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <mutex>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
extern "C" {
int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, size_t),
                                              void (*free_hook)(const volatile void*));
size_t __sanitizer_get_allocated_size(const volatile void* p);
}
#endif

namespace vorn::testing {

namespace {

// Signed, because blocks allocated before the hooks were installed can be freed afterwards and
// take the count below zero.
std::atomic<int64_t> held{0}, peak{0}, base{0};

void OnMalloc(const volatile void*, size_t n) {
  const int64_t now = held.fetch_add(static_cast<int64_t>(n), std::memory_order_relaxed) + static_cast<int64_t>(n);
  int64_t seen = peak.load(std::memory_order_relaxed);
  // A failed exchange reloads the peak, so the loop ends once this thread has raised it or another
  // has set it at least as high.
  while (now > seen && !peak.compare_exchange_weak(seen, now, std::memory_order_relaxed)) {
  }
}

#if defined(__SANITIZE_ADDRESS__)
void OnFree(const volatile void* p) {
  // Called before the block is released, so its size is still known.
  held.fetch_sub(static_cast<int64_t>(__sanitizer_get_allocated_size(p)), std::memory_order_relaxed);
}
#endif

void Install() {
#if defined(__SANITIZE_ADDRESS__)
  static std::once_flag once;
  // Installing the hooks a second time would count each block twice.
  std::call_once(once, [] { __sanitizer_install_malloc_and_free_hooks(OnMalloc, OnFree); });
#endif
}

}  // namespace
}  // namespace vorn::testing

#if !defined(__SANITIZE_ADDRESS__)
// Without the sanitizer's hooks: operator new keeps each block's size in front of it.
namespace {

// A full alignment unit rather than just the size of a size_t, so the address handed out keeps the
// alignment malloc gave.
constexpr size_t kHead = alignof(std::max_align_t);

void* TryAllocate(size_t n) {
  void* p = std::malloc(n + kHead);
  if (!p) return nullptr;
  *static_cast<size_t*>(p) = n;
  // Counts the requested size without the header, the same figure Release subtracts.
  vorn::testing::OnMalloc(p, n);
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
  // The size lies inside the block, so it has to be read before the free.
  vorn::testing::held.fetch_sub(static_cast<int64_t>(*static_cast<size_t*>(block)), std::memory_order_relaxed);
  std::free(block);
}

}  // namespace

// These forms must be replaced together: Release expects the header that TryAllocate writes.
// Over-aligned forms are not replaced and stay uncounted.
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
#endif

namespace vorn::testing {

// True where the hooks also see direct malloc calls; the replaced operators see only new and
// delete.
bool HeapMeterWorks() {
#if defined(__SANITIZE_ADDRESS__)
  return true;
#else
  return false;
#endif
}

void ResetHeapPeak() {
  Install();
  // Bytes already held become the baseline: with 1000 held at the reset and a high point of 1500,
  // HeapPeak gives 500.
  base = held.load();
  peak = base.load();
}

uint64_t HeapPeak() {
  const int64_t p = peak.load() - base.load();
  return p > 0 ? static_cast<uint64_t>(p) : 0;
}

}  // namespace vorn::testing
