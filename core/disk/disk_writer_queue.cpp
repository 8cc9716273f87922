/*
 * Carries outputs from queued bytes to placed files through one loop, Work, which runs on a worker
 * thread, or on the caller's thread when there are no workers. An output's flags and queued pieces
 * change under the mutex, Schedule hands it over, and Work looks at them again after each disk
 * step, which it does with the mutex released. A committed output with no staged file yet may be
 * made directly at its final path; the others are staged and then moved in by Place. Failures are
 * ranked by sequence number, so earlier outputs go on while later ones are dropped.
 */
#include <algorithm>
#include <cerrno>
#include <new>
#include <system_error>
#include <utility>

#include "core/disk/disk_writer_queue.h"

namespace fs = std::filesystem;

namespace vorn {
namespace {

// Calls `visit` with every folder prefix of a folded name (each part before a '/').
template <typename Visit>
void for_each_folder(const std::string& key, Visit visit) {
  for (size_t slash = key.find('/'); slash != std::string::npos; slash = key.find('/', slash + 1))
    visit(key.substr(0, slash));
}

int default_cap() {
  // hardware_concurrency may return 0 when the count is unknown; the clamp turns that into 1, and
  // 16 into 8.
  unsigned hardware = std::thread::hardware_concurrency();
  return static_cast<int>(std::clamp<unsigned>(hardware, 1, kMaxDiskThreads));
}

}  // namespace

bool RemoveInTheWay(const fs::path& path, std::error_code* error) {
  if (RemovePath(path, error)) return true;
  // The type check reports into `ignored`, so for a folder that is not empty `error` keeps the
  // reason of the first removal.
  std::error_code ignored;
  if (!fs::is_regular_file(PathStatus(path, false, &ignored))) return false;
  MakeWritable(path);
  return RemovePath(path, error);
}

DiskWriter::Queue::Queue(fs::path root, bool force, const std::string* zone)
    : cap(default_cap()), root_(std::move(root)), force_(force), zone_(zone) {}

DiskWriter::Queue::~Queue() { Stop(); }

void DiskWriter::Queue::Stop() {
  std::unique_lock<std::mutex> lock(mutex);
  progress.wait(lock, [&] { return pending == 0; });
  stopping_ = true;
  lock.unlock();
  work_.notify_all();
  for (std::thread& worker : workers_) worker.join();
  workers_.clear();
}

bool DiskWriter::Queue::Settled(std::string* error) {
  std::unique_lock<std::mutex> lock(mutex);
  // An earlier output still at work may fail and replace the message, so it is read only once
  // nothing is pending.
  progress.wait(lock, [&] { return pending == 0; });
  if (!failed.load()) return true;
  *error = failure_;
  return false;
}

fs::path DiskWriter::Queue::Staged(const Out& out) const {
  // Sequence 13 with 4 subfolders gives 1/13; `subfolders` must not be 0.
  return staging / std::to_string(out.sequence % subfolders) / std::to_string(out.sequence);
}

fs::path DiskWriter::Queue::Final(const Out& out) const { return root_ / PathFromUtf8(out.name); }

bool DiskWriter::Queue::Conflicts(const std::string& key, bool folder) const {
  if (names_.empty()) return false;
  if (names_.count(key)) return true;
  // With file a/b in flight, folder a does not conflict but file a does, through folders_. With
  // file a in flight, a/b conflicts through its prefix a.
  if (folder) return false;
  if (folders_.count(key)) return true;
  bool hit = false;
  for_each_folder(key, [&](const std::string& prefix) { hit = hit || names_.count(prefix) > 0; });
  return hit;
}

void DiskWriter::Queue::Enter(Out& out) {
  // These are counts because outputs share folders: with a/b and a/c in flight, a stands at 2 and
  // stays until both have left.
  ++names_[out.key];
  for_each_folder(out.key, [&](const std::string& prefix) { ++folders_[prefix]; });
  out.entered = true;
}

void DiskWriter::Queue::Leave(Out& out) {
  auto drop = [](std::unordered_map<std::string, int>& counts, const std::string& k) {
    auto it = counts.find(k);
    if (it != counts.end() && --it->second <= 0) counts.erase(it);
  };
  drop(names_, out.key);
  for_each_folder(out.key, [&](const std::string& prefix) { drop(folders_, prefix); });
  out.entered = false;
}

void DiskWriter::Queue::Enqueue(Out& out) {
  queued_bytes += out.piece.size();
  out.queued.push_back(std::move(out.piece));
  out.piece = std::vector<uint8_t>();
}

std::vector<uint8_t> DiskWriter::Queue::NewPiece(uint64_t wish) {
  std::vector<uint8_t> piece;
  // Only a wish for a full piece takes a spare buffer. A 5-byte wish reserves 5 bytes, and a 3 MiB
  // wish is cut to 1 MiB.
  if (wish >= kPieceSize && !recycled_.empty()) {
    piece = std::move(recycled_.back());
    recycled_.pop_back();
  } else {
    piece.reserve(static_cast<size_t>(std::min<uint64_t>(wish, kPieceSize)));
  }
  return piece;
}

void DiskWriter::Queue::Recycle(std::vector<std::vector<uint8_t>>* pieces) {
  for (std::vector<uint8_t>& piece : *pieces) {
    queued_bytes -= piece.size();
    if (piece.capacity() >= kPieceSize && recycled_.size() < kMaxRecycled) {
      piece.clear();
      recycled_.push_back(std::move(piece));
    }
  }
  pieces->clear();
  progress.notify_all();
}

void DiskWriter::Queue::RecordFailure(Out& out, const std::string& message) {
  out.failed = true;
  // With 5 recorded, a failure of 3 takes its place, while one of 7 only marks that output as
  // failed.
  if (out.sequence < failure_sequence_) {
    failure_sequence_ = out.sequence;
    failure_ = message;
    failed.store(true);
  }
  progress.notify_all();
}

void DiskWriter::Queue::Schedule(const std::shared_ptr<Out>& out, std::unique_lock<std::mutex>& lock) {
  // The thread already on this output checks its flags again before letting go, so new work is not
  // missed and two threads never use its file at once.
  if (out->scheduled) return;
  out->started = true;
  out->scheduled = true;
  ++pending;
  // A thread is added only while the idle ones do not outnumber the waiting jobs: with 2 idle and
  // 1 job, none is. If starting one fails, `cap` falls to the number running, but not below 1.
  if (cap >= 2 && static_cast<int>(workers_.size()) < cap &&
      static_cast<size_t>(idle_) <= jobs_.size()) {
    try {
      workers_.emplace_back(&Queue::Worker, this);
    } catch (const std::system_error&) {
      cap = std::max<int>(1, static_cast<int>(workers_.size()));
    }
  }
  if (workers_.empty()) {
    Work(out, lock);
    return;
  }
  jobs_.push_back(out);
  work_.notify_one();
}

void DiskWriter::Queue::Worker() {
  std::unique_lock<std::mutex> lock(mutex);
  for (;;) {
    ++idle_;
    work_.wait(lock, [&] { return !jobs_.empty() || stopping_; });
    --idle_;
    if (jobs_.empty()) return;
    std::shared_ptr<Out> out = std::move(jobs_.front());
    jobs_.pop_front();
    Work(out, lock);
  }
}

void DiskWriter::Queue::Work(const std::shared_ptr<Out>& shared, std::unique_lock<std::mutex>& lock) {
  Out& out = *shared;
  for (;;) {
    const bool normal = !out.failed && !out.abandoned && out.sequence <= failure_sequence_;
    // A dropped output first gives back its queued bytes, then closes and removes its staged file.
    // `finished` makes that happen once, and keeps a file already placed from being dropped.
    if (!normal) {
      if (!out.queued.empty()) {
        Recycle(&out.queued);
        continue;
      }
      if (out.finished) break;
      out.finished = true;
      lock.unlock();
      out.file.Close();
      std::error_code ignored;
      if (out.created) RemovePath(Staged(out), &ignored);
      lock.lock();
      continue;
    }
    // The output is complete and nothing of it is on disk, so Make may write it in one go. Any
    // result but kPlaced is not yet a failure: the same pieces then go to a staged file, and Place
    // reports what is wrong.
    const bool in_memory = out.closed && out.committed && !out.created && !out.finished;
    if (!out.queued.empty() || in_memory) {
      std::vector<std::vector<uint8_t>> pieces = std::move(out.queued);
      out.queued.clear();
      const bool whole = in_memory && whole_file;
      lock.unlock();
      bool taken = false;
      bool ok = true;
      std::string message;
      if (whole && Folder(FolderOf(out.name)) == FolderWalk::kMade) {
        std::vector<std::pair<const uint8_t*, size_t>> parts;
        for (const auto& piece : pieces) parts.emplace_back(piece.data(), piece.size());
        taken = out.file.Make(Final(out), parts, *zone_, out.mtime, nullptr) == StagedFile::kPlaced;
      }
      if (!taken) {
        // An empty output has no pieces, so this call creates its staged file; without it
        // `created` would stay false and the loop would come back here forever.
        if (in_memory && pieces.empty()) ok = Put(out, nullptr, 0, &message);
        for (size_t i = 0; ok && i < pieces.size(); ++i)
          ok = Put(out, pieces[i].data(), pieces[i].size(), &message);
      }
      lock.lock();
      if (!ok) RecordFailure(out, message);
      if (taken) {
        out.finished = true;
        ++files;
      }
      Recycle(&pieces);
      continue;
    }
    if (out.closed && !out.committed && out.file.is_open()) {
      lock.unlock();
      const bool ok = out.file.Close();
      // Copied before the mutex is taken again, since locking may change errno.
      const int why = errno;
      lock.lock();
      if (!ok) RecordFailure(out, "cannot write " + out.name + Reason(why));
      continue;
    }
    if (out.closed && out.committed && !out.finished) {
      lock.unlock();
      std::string message;
      const int placed = Place(out, &message);
      lock.lock();
      if (placed == 0) {
        RecordFailure(out, message);
        continue;
      }
      out.finished = true;
      ++files;
      if (placed == 2) ++replaced;
    }
    break;
  }
  // The name stays registered until the output is placed or dropped, so Conflicts keeps reporting
  // it while it waits for its commit.
  if (out.entered && out.finished) Leave(out);
  out.scheduled = false;
  --pending;
  progress.notify_all();
}

bool DiskWriter::Queue::Put(Out& out, const uint8_t* data, size_t n, std::string* error) {
  if (!out.created) {
    out.created = true;
    if (!out.file.Create(Staged(out), out.size)) {
      *error = "cannot write " + out.name + Reason(errno);
      return false;
    }
  }
  if (n > 0 && !out.file.Write(data, n)) {
    *error = "cannot write " + out.name + Reason(errno);
    return false;
  }
  return true;
}

int DiskWriter::Queue::Place(Out& out, std::string* error) {
  std::error_code last;
  // An exception leaving a worker thread would end the process, so lack of memory becomes an
  // ordinary failure.
  try {
    const std::string folder = FolderOf(out.name);
    const fs::path staged = Staged(out);
    const fs::path final_path = Final(out);
    bool remade = false;
    bool removed = false;
    // Each round ends in success, a refusal or a reason to try again: an object in the way was
    // removed, or the folder was forgotten so that Folder makes it anew, which is done once. The
    // limit stops the loop if the name keeps being taken.
    for (int attempt = 0; attempt < 5; ++attempt) {
      // A folder on the way that is a link could lead anywhere: never place through one.
      FolderWalk walk = Folder(folder);
      if (walk == FolderWalk::kLinkOnWay || walk == FolderWalk::kLinkAtEnd) {
        *error = "cannot write " + out.name + ": a folder on its way is a link";
        return 0;
      }
      std::error_code& ec = last;
      const int result = out.file.Place(staged, final_path, *zone_, out.mtime, out.mode, &ec);
      if (result == StagedFile::kPlaced) return removed ? 2 : 1;
      if (result == StagedFile::kTaken) {
        if (!force_) {
          *error = out.name + " exists (use -f to replace it)";
          return 0;
        }
        if (!RemoveInTheWay(final_path, &ec)) {
          *error = "cannot replace " + out.name + ": " + ec.message();
          return 0;
        }
        removed = true;
        continue;
      }
      if (remade) break;
      remade = true;
      ForgetFolder(folder);
    }
  } catch (const std::bad_alloc&) {
    last = std::make_error_code(std::errc::not_enough_memory);
  }
  *error = "cannot write " + out.name + Reason(last);
  return 0;
}

void DiskWriter::Queue::AddKnownFolder(const std::string& folder) {
  std::lock_guard<std::mutex> lock(folders_mutex_);
  known_folders_.insert(folder);
}

void DiskWriter::Queue::ForgetFolder(const std::string& folder) {
  std::lock_guard<std::mutex> lock(folders_mutex_);
  known_folders_.erase(folder);
}

FolderWalk DiskWriter::Queue::Folder(const std::string& folder) {
  {
    // Runs without the queue's mutex, so the set has its own. Two workers may both miss and walk
    // the same folder; the second insert changes nothing.
    std::lock_guard<std::mutex> lock(folders_mutex_);
    if (known_folders_.count(folder)) return FolderWalk::kMade;
  }
  bool created = false;
  std::error_code ec;
  FolderWalk walk = MakeFoldersBelow(root_, folder, &created, &ec);
  if (walk == FolderWalk::kMade) AddKnownFolder(folder);
  return walk;
}

}  // namespace vorn
