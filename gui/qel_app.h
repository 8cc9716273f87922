// The windowed program's one application object: the state that crosses threads (the job's
// progress and outcome flags, the log, the preview thread's flags), polled by the
// user-interface thread every frame.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class QelApp {
 public:
  ~QelApp();

  std::atomic<uint64_t> done{0};
  std::atomic<uint64_t> total{0};
  std::atomic<uint64_t> written{0};
  std::atomic<int32_t> kind{0};
  std::atomic<bool> busy{false};
  std::atomic<bool> finished{false};
  std::atomic<bool> ok{false};
  std::atomic<bool> cancel{false};
  std::atomic<bool> cancelled{false};
  std::atomic<int32_t> passes{1};
  bool task = false;
  std::string error;

  std::mutex log_mutex;
  std::vector<std::string> log_lines;  // oldest first
  bool log_changed = false;            // a line came since the log panel last looked

  std::mutex preview_mutex;
  std::atomic<bool> preview_busy{false};
  std::atomic<int32_t> preview_generation{0};
  std::thread preview_thread;
  std::atomic<bool> preview_cancel{false};
  std::thread job_thread;
  std::string partial_path;  // the running job's unfinished output, removed when it will not stop

  // Appends a line, with "[hh:mm:ss] " in front when `stamped`; any thread.
  void log(const std::string& line, bool stamped);
};

extern QelApp g_app;
