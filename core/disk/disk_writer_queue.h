// The inner parts of DiskWriter shared by the caller's side and the disk workers: one output
// file in flight, and the queue that writes, places and cleans up outputs.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/disk/disk_writer.h"
#include "core/disk/safe_folders.h"
#include "core/fs/files.h"

namespace vorn {

constexpr size_t kPieceSize = 1u << 20;
constexpr uint64_t kQueuedHigh = 64ull << 20;
constexpr uint64_t kQueuedLow = 32ull << 20;
constexpr size_t kMaxPending = 4096;
constexpr size_t kMaxRecycled = 64;
constexpr int kMaxDiskThreads = 8;

struct DiskWriter::Out {
  // An extraction holds one of these for every file of a block until the block's check has
  // passed, so it keeps only what it needs: its paths are made from the name and the sequence
  // number when they are used, and its bytes go to its staged file as soon as it is closed.
  uint64_t sequence = 0;  // order of Open: archive order; also names the staged file
  std::string name;       // as stored
  std::string key;        // FoldedName of the stored name, set when committed
  int64_t mtime = 0;
  int mode = -1;
  uint64_t size = 0;  // expected size, a hint

  // Caller's side only.
  std::vector<uint8_t> piece;
  uint64_t given = 0;

  // Under the queue's mutex.
  std::vector<std::vector<uint8_t>> queued;
  bool closed = false;
  bool committed = false;
  bool abandoned = false;
  bool started = false;
  bool scheduled = false;
  bool entered = false;
  bool finished = false;
  bool failed = false;

  // Touched only by the one thread working on the output.
  StagedFile file;
  bool created = false;
};

class DiskWriter::Queue {
 public:
  Queue(std::filesystem::path root, bool force, const std::string* zone);
  ~Queue();

  // All of these expect `lock` to hold `mutex`.
  // Hands the output to a worker, or works on it at once when there are no workers.
  void Schedule(const std::shared_ptr<Out>& out, std::unique_lock<std::mutex>& lock);
  // Whether a name in flight meets `key`; a folder meets only an equal name or a file's folder.
  bool Conflicts(const std::string& key, bool folder) const;
  // Registers a committed output's name and folders.
  void Enter(Out& out);
  // Moves the output's filled piece to the end of its queue, counting its bytes as queued.
  void Enqueue(Out& out);
  // An empty vector to fill as the next piece, sized for `wish` bytes.
  std::vector<uint8_t> NewPiece(uint64_t wish);

  // Waits until nothing is pending; false with the first failure's message when there was one.
  bool Settled(std::string* error);
  // Waits until nothing is pending, then ends the workers.
  void Stop();

  // Where the output is staged, and where it goes.
  std::filesystem::path Staged(const Out& out) const;
  std::filesystem::path Final(const Out& out) const;

  // Folders made or confirmed, by stored name ("" is the destination itself).
  void AddKnownFolder(const std::string& folder);

  std::mutex mutex;
  std::condition_variable progress;  // an output done, bytes freed, a failure
  std::atomic<bool> failed{false};
  int cap;
  size_t pending = 0;
  uint64_t queued_bytes = 0;
  uint64_t next_sequence = 0;
  int files = 0;
  int replaced = 0;
  bool whole_file = true;
  std::set<std::string> new_folders;  // made by Directory; caller's side only
  std::filesystem::path staging;      // set before the first output is scheduled
  size_t subfolders = 1;

 private:
  void Worker();
  void Work(const std::shared_ptr<Out>& out, std::unique_lock<std::mutex>& lock);
  void RecordFailure(Out& out, const std::string& message);
  void Recycle(std::vector<std::vector<uint8_t>>* pieces);
  void Leave(Out& out);
  bool Put(Out& out, const uint8_t* data, size_t n, std::string* error);
  // 0 failed (message in `error`), 1 placed, 2 placed over an existing object.
  int Place(Out& out, std::string* error);
  FolderWalk Folder(const std::string& folder);
  void ForgetFolder(const std::string& folder);

  const std::filesystem::path root_;
  const bool force_;
  const std::string* zone_;

  std::condition_variable work_;  // a job arrived or the queue stops
  std::vector<std::thread> workers_;
  int idle_ = 0;
  bool stopping_ = false;
  std::deque<std::shared_ptr<Out>> jobs_;
  std::vector<std::vector<uint8_t>> recycled_;
  std::unordered_map<std::string, int> names_;
  std::unordered_map<std::string, int> folders_;
  uint64_t failure_sequence_ = UINT64_MAX;
  std::string failure_;

  std::mutex folders_mutex_;
  std::unordered_set<std::string> known_folders_;
};

// Removes whatever holds `path` to make room for a new file or link; a regular file that resists
// is made writable and removed again.
bool RemoveInTheWay(const std::filesystem::path& path, std::error_code* error);

}  // namespace vorn
