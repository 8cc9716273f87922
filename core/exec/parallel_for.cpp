#include "core/exec/parallel_for.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <exception>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

namespace vorn {

bool ParallelFor(size_t n, int threads, const std::function<bool(size_t)>& body) {
  if (threads < 2 || n < 2) {
    for (size_t i = 0; i < n; ++i)
      if (!body(i)) return false;
    return true;
  }

  std::atomic<uint64_t> next{0};
  std::atomic<bool> keep_going{true};
  std::mutex fault_mutex;
  std::exception_ptr fault;

  auto member = [&] {
    try {
      while (keep_going.load()) {
        uint64_t i = next.fetch_add(1);
        if (i >= n) break;
        if (!body(static_cast<size_t>(i))) keep_going.exchange(false);
      }
    } catch (...) {
      keep_going.exchange(false);
      std::lock_guard<std::mutex> lock(fault_mutex);
      if (!fault) fault = std::current_exception();
    }
  };

  // Helpers only share the work: when no more can be started (no memory left for a stack), the
  // loop goes on with those it has, the calling thread at least.
  size_t extra = std::min(n, static_cast<size_t>(threads)) - 1;
  std::vector<std::thread> helpers;
  try {
    helpers.reserve(extra);
    for (size_t t = 0; t < extra; ++t) helpers.emplace_back(member);
  } catch (const std::system_error&) {
  } catch (const std::bad_alloc&) {
  }
  member();
  for (auto& h : helpers) h.join();
  if (fault) std::rethrow_exception(fault);
  return keep_going.load();
}

}  // namespace vorn
