/*
 * Keeps a fixed, append-only list of callbacks that report and release memory held by the calling
 * thread; registration takes a lock, while readers rely on the published count alone.
 */
#include "core/thread_memory.h"

#include <atomic>
#include <mutex>

namespace vorn {
namespace {

constexpr int kMaxKeepers = 8;
ThreadMemoryKeeper keepers[kMaxKeepers];
std::atomic<int> keeper_count{0};
std::mutex adding;

}  // namespace

bool AddThreadMemoryKeeper(ThreadMemoryKeeper keeper) {
  std::lock_guard<std::mutex> lock(adding);
  const int i = keeper_count.load(std::memory_order_relaxed);
  if (i == kMaxKeepers || keeper.kept == nullptr || keeper.release == nullptr) return false;
  keepers[i] = keeper;
  // The slot is filled before this release store, so a reader whose acquire load sees the new
  // count also sees both function pointers.
  keeper_count.store(i + 1, std::memory_order_release);
  return true;
}

uint64_t ThreadKeptMemory() {
  uint64_t total = 0;
  const int n = keeper_count.load(std::memory_order_acquire);
  for (int i = 0; i < n; ++i) total += keepers[i].kept();
  return total;
}

void FitThreadMemory(uint64_t estimate) {
  if (ThreadKeptMemory() <= estimate) return;
  const int n = keeper_count.load(std::memory_order_acquire);
  for (int i = 0; i < n; ++i) keepers[i].release();
}

}  // namespace vorn
