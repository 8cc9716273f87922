#include "gui/qel_app.h"

#include <ctime>

QelApp g_app;

QelApp::~QelApp() {
  if (preview_thread.joinable()) preview_thread.join();
  if (job_thread.joinable()) job_thread.join();
}

void QelApp::log(const std::string& line, bool stamped) {
  std::string text;
  if (stamped) {
    char stamp[16] = "";
    const time_t now = time(nullptr);
    struct tm t;
    if (localtime_r(&now, &t)) strftime(stamp, sizeof stamp, "[%H:%M:%S] ", &t);
    text = stamp;
  }
  text += line;
  std::lock_guard<std::mutex> lock(log_mutex);
  log_lines.push_back(std::move(text));
  log_changed = true;
}
