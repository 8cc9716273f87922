/*
 * Keeps the process-wide table of temporaries and the list of output folders, and sweeps both when
 * the process is stopped. One mutex guards them and the stop flag, and paths are made and noted
 * under that same lock, so the sweep cannot fall between the two steps. Once the flag is set it
 * stays set, and later attempts to make something are refused. Leftovers of other processes are
 * found by the process id in their names.
 */
#include "core/fs/temporaries.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <mutex>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "core/fs/files.h"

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

std::vector<std::filesystem::path>& OutputFolders() {
  static std::vector<std::filesystem::path> folders;
  return folders;
}

// Starts at 1 because an id_ of 0 means that nothing is noted.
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
  // Tested before locking, so an empty note costs no lock. The mutex is not recursive, which is
  // why Make calls this before it takes the lock itself.
  if (id_ == 0) return;
  std::lock_guard<std::mutex> lock(TemporaryNote::TableLock());
  Table().erase(id_);
  id_ = 0;
}

void NoteOutputFolder(const std::filesystem::path& path) { OutputFolders().push_back(path); }

bool MakeOutputFolders(const std::filesystem::path& path, std::error_code* error, bool* created) {
  namespace fs = std::filesystem;
  std::vector<fs::path> missing;
  std::error_code ec;
  // Collects the missing folders from the deepest up. For "out/a/b" with only "out" present the
  // list is "out/a/b", "out/a", and the loop below makes them in reverse. A link counts as present
  // even when its target is missing.
  for (fs::path p = path; !p.empty() && !fs::exists(fs::symlink_status(p, ec)); p = p.parent_path()) {
    missing.push_back(p);
    // The root is its own parent, so the walk would not end there by itself.
    if (p == p.parent_path()) break;
  }
  ec.clear();
  bool made = false;
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (MakeOutputFolder(*it, [&] { return ::mkdir(it->c_str(), 0777) == 0; })) {
      made = true;
    } else if (errno != EEXIST) {
      // EEXIST is no error: another thread or process may have made the folder first. It is then
      // not noted, so a stop does not remove it.
      ec = std::error_code(errno, std::generic_category());
      break;
    }
  }
  // EEXIST only says that the name is taken, so the path must still prove to be a folder.
  if (!ec && !fs::is_directory(path, ec) && !ec) ec = std::make_error_code(std::errc::not_a_directory);
  if (error) *error = ec;
  if (created) *created = made && !ec;
  return !ec;
}

void RemoveTemporaries() {
  std::lock_guard<std::mutex> lock(TemporaryNote::TableLock());
  // Set under the lock, so a thread waiting in Make sees it as soon as it gets its turn.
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
  // A note dropped later finds no entry to erase, which does no harm. The rmdir calls below fail
  // on folders with contents, so finished output stays.
  Table().clear();
  // Deepest first: a folder was made after the one it is in.
  for (auto it = OutputFolders().rbegin(); it != OutputFolders().rend(); ++it) ::rmdir(it->c_str());
  OutputFolders().clear();
}

size_t TemporaryCount() {
  std::lock_guard<std::mutex> lock(TemporaryNote::TableLock());
  return Table().size();
}

// Signal 0 only tests for existence. EPERM means the process exists, and ids of 0 or less would
// address process groups.
bool ProcessGone(pid_t pid) { return pid > 0 && ::kill(pid, 0) != 0 && errno == ESRCH; }

void RemoveStaleTemporaries(const std::filesystem::path& folder, const std::string& prefix, const std::string& suffix,
                            bool tree) {
  namespace fs = std::filesystem;
  std::error_code ec;
  for (fs::directory_iterator it(folder.empty() ? fs::path(".") : folder, ec), end; !ec && it != end;
       it.increment(ec)) {
    const std::string name = Utf8Name(it->path().filename());
    // The name must be longer than both parts together, which leaves at least one character for
    // the id and keeps the subtractions from wrapping.
    if (name.size() <= prefix.size() + suffix.size() || name.compare(0, prefix.size(), prefix) != 0 ||
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
      continue;
    // <process id> or <process id>-<number>
    const std::string id = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    const size_t dash = id.find('-');
    // Without a dash this is the whole length. "123-4" has three digits and passes; "-4", "123-"
    // and "1-2-3" are refused. At most nine digits keeps the number within an int.
    const size_t digits = std::min(dash, id.size());
    if (digits == 0 || digits > 9 || dash + 1 == id.size() || id.find_first_not_of("0123456789-") != std::string::npos ||
        (dash != std::string::npos && id.find('-', dash + 1) != std::string::npos))
      continue;
    std::error_code status_error;
    const fs::file_status status = PathStatus(it->path(), false, &status_error);
    if (status_error || (tree ? !fs::is_directory(status) : !fs::is_regular_file(status))) continue;
    if (!ProcessGone(static_cast<pid_t>(std::stol(id.substr(0, digits))))) continue;
    if (tree) RemoveTree(it->path());
    else RemovePath(it->path(), nullptr);
  }
}

}  // namespace vorn
