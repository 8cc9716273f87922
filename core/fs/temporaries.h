// The temporary files and folders this process has made and not yet removed or moved into place,
// and the output folders it made, so that a process stopped by a signal can remove them before
// it goes; and the test of whether the process that made a leftover is gone.
#pragma once

#include <sys/types.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <mutex>

namespace vorn {

// Notes a temporary (a file, or with `tree` a folder and everything in it) while it exists.
// Dropping the note does not remove the path: the owner removes or keeps it.
class TemporaryNote {
 public:
  TemporaryNote() = default;
  TemporaryNote(const std::filesystem::path& path, bool tree) { Note(path, tree); }
  ~TemporaryNote() { Drop(); }
  TemporaryNote(const TemporaryNote&) = delete;
  TemporaryNote& operator=(const TemporaryNote&) = delete;

  // Makes the path with `make` and notes it when that succeeds, as one step for the signal
  // thread, which never sees the path made and not yet noted; drops an earlier note first.
  template <typename Maker>
  bool Make(const std::filesystem::path& path, bool tree, Maker make) {
    Drop();
    std::lock_guard<std::mutex> lock(TableLock());
    if (Stopping() || !make()) return false;
    Add(path, tree);
    return true;
  }
  // Notes a path that exists already.
  void Note(const std::filesystem::path& path, bool tree) {
    Make(path, tree, [] { return true; });
  }
  void Drop();

  // Guards the table of notes.
  static std::mutex& TableLock();
  // Whether the temporaries are being removed for a stop: nothing new is made from then on, so
  // no thread still running can leave a file behind after the sweep. Under TableLock.
  static bool Stopping();

 private:
  // Under TableLock.
  void Add(const std::filesystem::path& path, bool tree);
  uint64_t id_ = 0;
};

// Output folders: the folders this process made for what it writes. A stop removes the ones left
// empty, the deepest first, so that a stopped extraction leaves no empty tree behind.
void NoteOutputFolder(const std::filesystem::path& path);  // under TableLock

// Makes one output folder with `make` (true when it made it) and notes it, as one step for the
// signal thread; once a stop has begun it makes nothing and fails with errno ECANCELED.
template <typename Maker>
bool MakeOutputFolder(const std::filesystem::path& path, Maker make) {
  std::lock_guard<std::mutex> lock(TemporaryNote::TableLock());
  if (TemporaryNote::Stopping()) {
    errno = ECANCELED;
    return false;
  }
  if (!make()) return false;
  NoteOutputFolder(path);
  return true;
}

// Makes a folder and the missing folders above it as output folders; `created` tells whether it
// made any.
bool MakeOutputFolders(const std::filesystem::path& path, std::error_code* error, bool* created);

// Removes every noted temporary and the output folders left empty, and refuses new ones; safe to
// call while other threads still write into them. For the thread that ends the process on a
// signal.
void RemoveTemporaries();

// The number of temporaries noted now.
size_t TemporaryCount();

// Whether no process of this id exists any more, so that what it left behind is stale. A process
// that exists, or whose existence cannot be told, counts as alive.
bool ProcessGone(pid_t pid);

// Removes from the folder the temporaries named `prefix` + a process id (+ "-" and a number) +
// `suffix` that processes now gone left behind: files, or with `tree` folders and everything in
// them. Links and anything else of such a name are left alone, as is every live process's.
void RemoveStaleTemporaries(const std::filesystem::path& folder, const std::string& prefix, const std::string& suffix,
                            bool tree);

}  // namespace vorn
