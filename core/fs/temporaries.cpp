#include "core/fs/temporaries.h"

#include <signal.h>

#include <cerrno>
#include <map>
#include <mutex>
#include <system_error>
#include <utility>

namespace vorn {
namespace {

struct Noted {
  std::filesystem::path path;
  bool tree = false;
};

std::map<uint64_t, Noted>& Table() {
  static std::map<uint64_t, Noted> table;
  return table;
}

uint64_t next_id = 1;
bool stopping = false;

}  // namespace

std::mutex& TemporaryNote::TableLock() {
  static std::mutex mutex;
  return mutex;
}

bool TemporaryNote::Stopping() { return stopping; }

void TemporaryNote::Add(const std::filesystem::path& path, bool tree) {
  id_ = next_id++;
  Table()[id_] = Noted{path, tree};
}

void TemporaryNote::Drop() {
  if (id_ == 0) return;
  std::lock_guard<std::mutex> lock(TemporaryNote::TableLock());
  Table().erase(id_);
  id_ = 0;
}

void RemoveTemporaries() {
  std::lock_guard<std::mutex> lock(TemporaryNote::TableLock());
  stopping = true;
  for (const auto& [id, noted] : Table()) {
    std::error_code ec;
    if (!noted.tree) {
      std::filesystem::remove(noted.path, ec);
      continue;
    }
    // Workers may still add files while the tree goes: try again a few times.
    for (int attempt = 0; attempt < 8; ++attempt) {
      std::filesystem::remove_all(noted.path, ec);
      if (!ec) break;
    }
  }
  Table().clear();
}

size_t TemporaryCount() {
  std::lock_guard<std::mutex> lock(TemporaryNote::TableLock());
  return Table().size();
}

bool ProcessGone(pid_t pid) { return pid > 0 && ::kill(pid, 0) != 0 && errno == ESRCH; }

}  // namespace vorn
