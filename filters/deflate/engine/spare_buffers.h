// Buffers that the engine's models and parsers leave behind on a thread for the next ones
// there: their memory is kept instead of being cleared and faulted in again for each stream
// and each of its parameter trials.
#pragma once

#include <cstddef>
#include <vector>

namespace vorn::remake {

// A thread's spares of one kind of buffer: at most `kKept` of them, none above kMaxBytes (a
// rare large one is not held for the thread's life).
template <typename T, size_t kKept>
class SpareBuffers {
 public:
  std::vector<T> Take() {
    if (kept_.empty()) return {};
    std::vector<T> v = std::move(kept_.back());
    kept_.pop_back();
    return v;
  }
  void Give(std::vector<T>& v) {
    if (kept_.size() < kKept && v.capacity() * sizeof(T) <= kMaxBytes) kept_.push_back(std::move(v));
  }

 private:
  static constexpr size_t kMaxBytes = size_t{4} << 20;
  std::vector<std::vector<T>> kept_;
};

}  // namespace vorn::remake
