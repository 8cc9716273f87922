// A one-way gate between test threads: Wait blocks until some thread has called Open.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace vorn::testing {

class Gate {
 public:
  void Open() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  void Wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return open_; });
  }
  // Waits until opened, or gives up after `limit` (a safety net against a hang): whether it opened.
  bool WaitFor(std::chrono::seconds limit) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, limit, [this] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
};

}  // namespace vorn::testing
