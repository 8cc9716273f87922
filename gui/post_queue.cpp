/*
 * Queues work under a mutex, and lets one thread take the whole batch by swapping vectors.
 */
#include "gui/post_queue.h"

#include <atomic>
#include <mutex>
#include <vector>

namespace {

std::mutex g_queue_mutex;
std::vector<std::function<void()>> g_queue;
std::atomic<void (*)()> g_wake{nullptr};

}  // namespace

void Post(std::function<void()> work) {
  {
    std::lock_guard<std::mutex> lock(g_queue_mutex);
    g_queue.push_back(std::move(work));
  }
  if (void (*wake)() = g_wake.load()) wake();
}

void SetPostWake(void (*wake)()) { g_wake = wake; }

bool RunPosted() {
  std::vector<std::function<void()>> taken;
  {
    std::lock_guard<std::mutex> lock(g_queue_mutex);
    // The swap empties the queue before anything runs, so work may itself call Post without
    // deadlocking on the mutex.
    taken.swap(g_queue);
  }
  for (std::function<void()>& work : taken) {
    // Calling an empty std::function would throw.
    if (work) work();
  }
  return !taken.empty();
}
