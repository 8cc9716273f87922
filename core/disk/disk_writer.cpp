/*
 * Writes extracted entries below a destination folder. A file goes through Open, Write, Close and
 * Commit under its index, or ends in Abort; its bytes are cut into pieces that the queue's threads
 * write to a staging folder. Folders are made at once, while links and folder modes are only
 * recorded until Finish. The queue's mutex guards what its threads share, but open_, links_ and
 * folder_modes_ are used without it by the calling thread alone. An error on a queue thread raises
 * a flag, and a later call reports it through Settled.
 */
#include "core/disk/disk_writer.h"

#include <algorithm>
#include <chrono>
#include <functional>

#include "core/disk/disk_writer_queue.h"
#include "core/fs/names.h"

#include <unistd.h>

namespace fs = std::filesystem;

namespace vorn {

// MakeStaging builds folder names from this prefix and RemoveStaleStaging recognises them by it,
// so the two must agree on the whole pattern.
const char* const kStagingPrefix = ".vorn-extract-";

namespace {

// False with the message when `name` may not be written below the destination.
bool CheckName(const std::string& name, std::string* error) {
  // Directory, Open and Link call this before anything else, so a refused name never reaches the
  // file system.
  if (SafeArchiveName(name)) return true;
  *error = "unsafe name in archive: " + name;
  return false;
}

}  // namespace

// destination_ keeps the text shown in messages, root_ the path used for file calls.
DiskWriter::DiskWriter(const std::string& folder, bool force)
    : destination_(ExtendedPath(PathFromUtf8(folder))),
      root_(PathFromUtf8(destination_)),
      force_(force),
      queue_(std::make_unique<Queue>(root_, force, &zone)) {}

DiskWriter::~DiskWriter() {
  {
    std::unique_lock<std::mutex> lock(queue_->mutex);
    for (auto& [index, out] : open_) {
      // Outputs never committed are given up. One already started is scheduled once more, so that
      // the queue can let go of it.
      out->abandoned = true;
      if (out->started) queue_->Schedule(out, lock);
    }
  }
  open_.clear();
  // The queue stops before its folder is removed, as its threads write there. The note goes last,
  // so it exists for as long as the folder may.
  queue_->Stop();
  if (!staging_.empty()) RemoveTree(staging_);
  staging_note_.Drop();
}

// Values outside the range are pulled in, so 0 becomes 1. The first Open fixes the number of
// staging subfolders from this cap, and a later call does not change that number.
void DiskWriter::set_threads(int n) { queue_->cap = std::clamp(n, 1, kMaxDiskThreads); }

fs::path DiskWriter::Under(const std::string& name) const { return root_ / PathFromUtf8(name); }

int DiskWriter::files() const {
  std::string ignored;
  // Settling first lets the count include files still in the queue. The message is dropped, since
  // Finish reports the same failure.
  queue_->Settled(&ignored);
  return queue_->files;
}

int DiskWriter::replaced() const {
  std::string ignored;
  queue_->Settled(&ignored);
  // Links are replaced on the calling thread and counted apart from the queue's files.
  return queue_->replaced + links_replaced_;
}

void DiskWriter::BackPressure(std::unique_lock<std::mutex>& lock) {
  Queue& q = *queue_;
  if (q.queued_bytes <= kQueuedHigh) return;
  // Queued bytes shrink only when they are written, so outputs holding some are scheduled before
  // the wait; otherwise it might never end.
  for (auto& [index, out] : open_)
    if (!out->queued.empty()) q.Schedule(out, lock);
  // The wait begins above kQueuedHigh but ends only at kQueuedLow, so the caller is not stopped
  // again after each piece. A failure ends it too, since the bytes may then never drain.
  q.progress.wait(lock, [&] { return q.queued_bytes <= kQueuedLow || q.failed.load(); });
}

bool DiskWriter::Directory(const Entry& entry, std::string* error) {
  if (!CheckName(entry.name, error)) return false;
  if (queue_->failed.load()) return queue_->Settled(error);
  const std::string key = FoldedName(entry.name);
  {
    std::unique_lock<std::mutex> lock(queue_->mutex);
    // A committed file may still be on its way to a clashing name on another thread, so the folder
    // has to wait for it.
    queue_->progress.wait(lock, [&] { return !queue_->Conflicts(key, true); });
  }
  bool created = false;
  std::error_code ec;
  switch (MakeFoldersBelow(root_, entry.name, &created, &ec)) {
    case FolderWalk::kMade:
      break;
    case FolderWalk::kLinkOnWay:
      *error = "cannot create folder " + entry.name + ": a folder on its way is a link";
      return false;
    case FolderWalk::kLinkAtEnd:
      *error = "cannot create folder " + entry.name + ": " + Utf8Name(root_ / PathFromUtf8(entry.name)) +
               " is a symbolic link, which is never followed";
      return false;
    default: {
      // A destination that cannot be made is named itself, not the first folder inside it.
      std::error_code ignored;
      const bool root_made = fs::is_directory(PathStatus(root_, true, &ignored));
      *error = "cannot create folder " + (root_made ? entry.name : destination_) + Reason(ec);
      return false;
    }
  }
  // Remembered so that Open can skip its check for existing files: a folder made in this run held
  // none before.
  if (created) queue_->new_folders.insert(entry.name);
  queue_->AddKnownFolder(entry.name);
  // The mode is applied in Finish, because a folder without write permission would refuse the
  // files still to come. A negative mode means that none is recorded.
  if (entry.mode >= 0) folder_modes_.emplace_back(entry.name, entry.mode);
  return true;
}

bool DiskWriter::MakeStaging(std::string* error) {
  RemoveStaleStaging(root_);
  const auto ticks = std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::steady_clock::now().time_since_epoch()).count();
  // Process 4242 might get ".vorn-extract-4242-987654321". The process number lets a later run see
  // whether the owner is gone, and the ticks separate several writers in one process.
  staging_ = root_ / (kStagingPrefix + std::to_string(::getpid()) + "-" + std::to_string(ticks));
  std::error_code ec;
  bool made = MakeOutputFolders(root_, &ec, nullptr) && staging_note_.Make(staging_, true, [&] {
    return fs::create_directory(staging_, ec);
  });
  // The cap is read once, so the subfolders made here, 0 to count - 1, match the number given to
  // the queue.
  const int count = queue_->cap;
  for (int i = 0; made && i < count; ++i) made = fs::create_directory(staging_ / std::to_string(i), ec);
  if (!made) {
    RemoveTree(staging_);
    staging_note_.Drop();
    // An empty path lets a later Open try again and leaves the destructor nothing to remove.
    staging_.clear();
    *error = "cannot write in " + destination_ + Reason(ec);
    return false;
  }
  std::lock_guard<std::mutex> lock(queue_->mutex);
  queue_->staging = staging_;
  queue_->subfolders = static_cast<size_t>(count);
  return true;
}

void RemoveStaleStaging(const fs::path& folder) {
  std::error_code ec;
  // An error, such as a folder that does not exist yet, ends the loop quietly: this clean-up is
  // optional.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = Utf8Name(it->path().filename());
    if (name.rfind(kStagingPrefix, 0) != 0) continue;
    // <prefix><process id>-<number>, a folder (never a link) of a process that is gone.
    const std::string rest = name.substr(std::string(kStagingPrefix).size());
    const size_t dash = rest.find('-');
    // Accepts "4242-987" and rejects "-5", "4242-" and "1-2-3". At most nine digits before the
    // dash keep the process number below 2^31, so the conversion cannot overflow.
    if (dash == 0 || dash == std::string::npos || dash > 9 || dash + 1 == rest.size() ||
        rest.find_first_not_of("0123456789-") != std::string::npos || rest.find('-', dash + 1) != std::string::npos)
      continue;
    std::error_code status_error;
    if (!fs::is_directory(PathStatus(it->path(), false, &status_error))) continue;
    // A folder whose process still runs is left alone, and that includes other writers in this
    // process.
    if (ProcessGone(static_cast<pid_t>(std::stol(rest.substr(0, dash))))) RemoveTree(it->path());
  }
}

bool DiskWriter::Open(size_t index, const Entry& entry, std::string* error) {
  if (!CheckName(entry.name, error)) return false;
  if (queue_->failed.load()) return queue_->Settled(error);
  // The check for existing files is skipped when replacing is allowed, or when this run made the
  // parent folder.
  if (!force_ && !queue_->new_folders.count(FolderOf(entry.name))) {
    const std::string key = FoldedName(entry.name);
    {
      std::unique_lock<std::mutex> lock(queue_->mutex);
      // The status below means something only once earlier commits that clash with this name have
      // been carried out.
      queue_->progress.wait(lock, [&] { return !queue_->Conflicts(key, false); });
    }
    if (ThroughLink(root_, entry.name)) {
      *error = "cannot write " + entry.name + ": a folder on its way is a link";
      return false;
    }
    std::error_code ec;
    if (fs::exists(PathStatus(Under(entry.name), false, &ec))) {
      *error = entry.name + " exists (use -f to replace it)";
      return false;
    }
  }
  // Staging is made for the first file, so an archive with only folders and links never creates
  // it.
  if (staging_.empty() && !MakeStaging(error)) return false;
  Abort(index);  // an output still open under this index is replaced
  auto out = std::make_shared<Out>();
  out->name = entry.name;
  out->mtime = entry.mtime;
  out->mode = entry.mode;
  out->size = entry.size;
  std::lock_guard<std::mutex> lock(queue_->mutex);
  // Numbers are given in the order of opening, under the mutex because the counter belongs to the
  // queue.
  out->sequence = queue_->next_sequence++;
  open_[index] = std::move(out);
  return true;
}

bool DiskWriter::Write(size_t index, const uint8_t* data, size_t n, std::string* error) {
  auto it = open_.find(index);
  if (it == open_.end() || it->second->closed) {
    *error = "file written out of order";
    return false;
  }
  const std::shared_ptr<Out>& out = it->second;
  while (n > 0) {
    if (queue_->failed.load()) return queue_->Settled(error);
    if (out->piece.empty()) {
      // What is left of the announced size serves as a hint for the new piece: size 10 with 4
      // given leaves 6. If more bytes arrive than announced, this is 0 and n decides.
      const uint64_t left = out->size > out->given ? out->size - out->given : 0;
      std::lock_guard<std::mutex> lock(queue_->mutex);
      out->piece = queue_->NewPiece(std::max<uint64_t>(left, n));
    }
    const size_t take = std::min(n, kPieceSize - out->piece.size());
    out->piece.insert(out->piece.end(), data, data + take);
    out->given += take;
    data += take;
    n -= take;
    // Only a full piece goes to the queue, so small writes gather in memory without taking the
    // mutex. The rest waits for the next Write or for Close.
    if (out->piece.size() == kPieceSize) {
      std::unique_lock<std::mutex> lock(queue_->mutex);
      queue_->Enqueue(*out);
      queue_->Schedule(out, lock);
      BackPressure(lock);
    }
  }
  return queue_->failed.load() ? queue_->Settled(error) : true;
}

bool DiskWriter::Close(size_t index, std::string* error) {
  auto it = open_.find(index);
  if (it == open_.end() || it->second->closed) {
    *error = "file closed out of order";
    return false;
  }
  if (queue_->failed.load()) return queue_->Settled(error);
  const std::shared_ptr<Out>& out = it->second;
  {
    std::unique_lock<std::mutex> lock(queue_->mutex);
    // The bytes go to the staged file now, not at the commit: a block of many small files
    // would otherwise hold all of them in memory until its check.
    if (!out->piece.empty()) {
      // The number of pending outputs is bounded as well, since many tiny files would hardly show
      // in the byte count. A failure ends the wait, as nothing may finish after it.
      queue_->progress.wait(lock, [&] { return queue_->pending < kMaxPending || queue_->failed.load(); });
      queue_->Enqueue(*out);
    }
    out->closed = true;
    // An empty file has nothing queued and was never started, so it is left until Commit.
    if (out->started || !out->queued.empty()) queue_->Schedule(out, lock);
    BackPressure(lock);
  }
  return queue_->failed.load() ? queue_->Settled(error) : true;
}

bool DiskWriter::Commit(size_t index, std::string* error) {
  auto it = open_.find(index);
  if (it == open_.end() || !it->second->closed) {
    *error = "file committed out of order";
    return false;
  }
  if (queue_->failed.load()) return queue_->Settled(error);
  // Taken out of open_ first, so the index is free again and Abort can no longer reach an output
  // that is being committed.
  std::shared_ptr<Out> out = std::move(it->second);
  open_.erase(it);
  std::string key = FoldedName(out->name);
  {
    std::unique_lock<std::mutex> lock(queue_->mutex);
    out->key = std::move(key);
    // Waiting for clashing names keeps commits to one name in the order in which they were made.
    queue_->progress.wait(lock, [&] {
      return !queue_->Conflicts(out->key, false) && queue_->pending < kMaxPending;
    });
    // Entered under the same lock and before scheduling, so that no thread can take up the output
    // before the queue has it on record.
    queue_->Enter(*out);
    out->committed = true;
    queue_->Schedule(out, lock);
    BackPressure(lock);
  }
  return queue_->failed.load() ? queue_->Settled(error) : true;
}

void DiskWriter::Abort(size_t index) {
  auto it = open_.find(index);
  // An unknown index is ignored, which Open relies on when it calls this for every new file.
  if (it == open_.end()) return;
  std::shared_ptr<Out> out = std::move(it->second);
  open_.erase(it);
  std::unique_lock<std::mutex> lock(queue_->mutex);
  out->abandoned = true;
  if (out->started || !out->queued.empty()) queue_->Schedule(out, lock);
}

bool DiskWriter::Link(const Entry& entry, std::string* error) {
  if (!CheckName(entry.name, error)) return false;
  // Only recorded here and made in Finish, after the files are settled, so that no file of the
  // archive is written through one of its own links.
  links_.emplace_back(entry.name, entry.link);
  return true;
}

bool DiskWriter::MakeLink(const std::string& name, const std::string& target, std::string* error) {
  const std::string label = name + " -> " + target;
  // A link that cannot be made here, or may not be, is counted or noted and returns true, so the
  // rest of the extraction goes on. False is kept for errors that end it.
  if (!CanMakeLinks()) {
    ++links_not_supported;
    return true;
  }
  if (!SafeLinkTarget(name, target)) {
    link_notes.push_back(label + ": it points outside the folder");
    return true;
  }
  if (ThroughLink(root_, name)) {
    link_notes.push_back(label + ": a folder on its way is a link");
    return true;
  }
  bool created = false;
  std::error_code ec;
  MakeFoldersBelow(root_, FolderOf(name), &created, &ec);  // a failure shows when the link is made
  const fs::path path = Under(name);
  const fs::file_status status = PathStatus(path, false, &ec);
  // A folder is never replaced by a link, not even with force_, as that would remove everything in
  // it.
  if (fs::is_directory(status)) {
    link_notes.push_back(label + ": a folder of that name is in the way");
    return true;
  }
  // The status is that of the path itself, not of a link's target, so a dangling link also counts
  // as existing.
  if (fs::exists(status)) {
    if (!force_) {
      *error = name + " exists (use -f to replace it)";
      return false;
    }
    if (!RemoveInTheWay(path, &ec)) {
      *error = "cannot replace " + name + ": " + ec.message();
      return false;
    }
    ++links_replaced_;
  }
  fs::create_symlink(PathFromUtf8(target), path, ec);
  if (ec) {
    *error = "cannot make the link " + name;
    return false;
  }
  ++links_made;
  return true;
}

bool DiskWriter::Finish(std::string* error) {
  // Links and modes come after the queued files: a link could otherwise redirect a file still on
  // its way, and a mode could shut it out.
  if (!queue_->Settled(error)) return false;
  for (const auto& [name, target] : links_)
    if (!MakeLink(name, target, error)) return false;
  // Descending order puts "a/b" before "a", so a folder gets its mode before its parent's new mode
  // can block the way to it.
  std::sort(folder_modes_.begin(), folder_modes_.end(), std::greater<>());
  for (const auto& [name, mode] : folder_modes_) {
    std::error_code ec;
    // A link made above may now stand on this path, and setting the mode through it would change a
    // folder elsewhere.
    if (ThroughLink(root_, name) || fs::is_symlink(PathStatus(Under(name), false, &ec))) continue;
    SetFileMode(Under(name), mode);
  }
  return true;
}

}  // namespace vorn
