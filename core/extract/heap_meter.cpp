/*
 * Tracks live heap bytes through AddressSanitizer's malloc and free hooks, which the first reset
 * installs, and reports the highest level since the last reset.
 */
#include "core/extract/heap_meter.h"

#include <atomic>
#include <cstddef>
#include <mutex>

#if defined(__SANITIZE_ADDRESS__)
extern "C" {
int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, size_t),
                                              void (*free_hook)(const volatile void*));
size_t __sanitizer_get_allocated_size(const volatile void* p);
}
#endif

namespace vorn::testing {

namespace {

// Signed, because freeing blocks allocated before the hooks were installed can take held below
// zero.
std::atomic<int64_t> held{0}, peak{0}, base{0};

[[maybe_unused]] void OnMalloc(const volatile void*, size_t n) {
  const int64_t now = held.fetch_add(static_cast<int64_t>(n), std::memory_order_relaxed) + static_cast<int64_t>(n);
  int64_t seen = peak.load(std::memory_order_relaxed);
  // A failed exchange reloads seen, so the loop stops once another thread has stored a peak at
  // least as high.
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
  std::call_once(once, [] { __sanitizer_install_malloc_and_free_hooks(OnMalloc, OnFree); });
#endif
}

}  // namespace

bool HeapMeterWorks() {
#if defined(__SANITIZE_ADDRESS__)
  return true;
#else
  return false;
#endif
}

void ResetHeapPeak() {
  Install();
  base = held.load();
  // Starts from what is already held: with 500 bytes held now, a later rise to 800 reports 300.
  peak = base.load();
}

uint64_t HeapPeak() {
  const int64_t p = peak.load() - base.load();
  return p > 0 ? static_cast<uint64_t>(p) : 0;
}

}  // namespace vorn::testing
