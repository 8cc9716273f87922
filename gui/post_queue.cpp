#include "gui/post_queue.h"

#include <mutex>
#include <vector>

namespace {

std::mutex g_queue_mutex;
std::vector<std::function<void()>> g_queue;

}  // namespace

void Post(std::function<void()> work) {
  std::lock_guard<std::mutex> lock(g_queue_mutex);
  g_queue.push_back(std::move(work));
}

void RunPosted() {
  std::vector<std::function<void()>> taken;
  {
    std::lock_guard<std::mutex> lock(g_queue_mutex);
    taken.swap(g_queue);
  }
  for (std::function<void()>& work : taken) {
    if (work) work();
  }
}
