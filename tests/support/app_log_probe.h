// What the tests read back from the application's log: its lines, and whether one of them (its
// time stamp set aside) is a given text or starts with one.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "gui/qel_app.h"

namespace applog {

inline std::vector<std::string> Log() {
  std::lock_guard<std::mutex> lock(g_app.log_mutex);
  return g_app.log_lines;
}

// The line's text after its "[hh:mm:ss] " stamp.
inline size_t TextStart(const std::string& line) { return line.size() > 11 && line[0] == '[' ? 11 : 0; }

inline bool Logged(const std::string& want) {
  for (const std::string& line : Log())
    if (line.compare(TextStart(line), std::string::npos, want) == 0) return true;
  return false;
}

inline bool LoggedStart(const std::string& want) {
  for (const std::string& line : Log())
    if (line.compare(TextStart(line), want.size(), want) == 0) return true;
  return false;
}

}  // namespace applog
