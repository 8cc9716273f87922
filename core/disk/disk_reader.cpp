/*
 * Serves reads of numbered input files, from memory where background threads fetched them in time
 * and from disk otherwise. ReadAhead installs a plan and starts the threads; Background claims
 * slots in plan order and lets Fetch read them outside the mutex, while Read moves consumer_
 * forward, which frees the slots it passes and shifts the window. mutex_ guards the plan, and
 * generation_ tells a thread that the plan was replaced while it waited or read. Read and its open
 * file belong to one thread, whereas ReadAt and the handles open files of their own.
 */
#include "core/disk/disk_reader.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <system_error>

namespace vorn {
namespace {

// Reads n bytes at the file's current position in pieces of at most kMaxIoChunk.
bool read_pieces(File* file, uint8_t* dst, uint64_t n, uint64_t* position) {
  // With n equal to 0 this succeeds without touching the file. The position moves only after a
  // piece was read in full.
  while (n > 0) {
    size_t piece = static_cast<size_t>(std::min(n, kMaxIoChunk));
    if (!file->Read(dst, piece)) return false;
    dst += piece;
    n -= piece;
    if (position) *position += piece;
  }
  return true;
}

// One input file opened on its own, remembering where the next read starts.
class DiskHandle : public EntryReader::Handle {
 public:
  DiskHandle(DiskReader* reader, size_t index) : reader_(reader), index_(index) {}
  bool Open(const std::filesystem::path& path) { return file_.Open(path, "rb"); }
  bool ReadAt(uint64_t pos, uint8_t* dst, uint64_t n) override {
    // Reads that follow one another skip the seek, since the file already stands at the right
    // place.
    if (pos != position_) {
      if (!file_.Seek(pos)) return Failed();
      position_ = pos;
    }
    return read_pieces(&file_, dst, n, &position_) || Failed();
  }

 private:
  bool Failed() {
    reader_->NoteFailure(index_, file_);
    position_ = ~uint64_t{0};  // unknown after a failed read
    return false;
  }
  DiskReader* reader_;
  size_t index_;
  File file_;
  uint64_t position_ = 0;
};

}  // namespace

DiskReader::DiskReader(const std::vector<std::filesystem::path>* paths) : paths_(paths) {}

DiskReader::~DiskReader() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Set under the mutex, so that a thread which has just checked stop_ and is about to wait
    // cannot miss the wake-up.
    stop_ = true;
  }
  wake_.notify_all();
  for (std::thread& t : threads_) t.join();
  direct_.Close();
}

bool DiskReader::Read(size_t file, uint64_t pos, uint8_t* dst, uint64_t n) {
  if (file >= paths_->size()) return false;
  // The acquire load pairs with the release store in ReadAhead. Before the first plan no lock is
  // taken, and a miss in memory simply falls through to the disk.
  if (started_.load(std::memory_order_acquire) && FromMemory(file, pos, dst, n)) return true;
  return FromDisk(file, pos, dst, n);
}

bool DiskReader::FromMemory(size_t file, uint64_t pos, uint8_t* dst, uint64_t n) {
  std::unique_lock<std::mutex> lock(mutex_);
  // A file named more than once in the plan is served from its first slot only. A slot behind
  // consumer_ has already given up its data.
  uint32_t s = file < first_slot_.size() ? first_slot_[file] : kNoSlot;
  if (s == kNoSlot || s < consumer_) return false;
  if (s > consumer_) {
    // Swapping with an empty vector gives the memory back, which clear() need not do. A jump from
    // slot 2 to slot 8 frees slots 2 to 7.
    for (size_t i = consumer_; i < s; ++i) std::vector<uint8_t>().swap(slots_[i].data);
    consumer_ = s;
    wake_.notify_all();
  }
  if (slots_[s].state == kNotStarted) {
    // The consumer got here before the threads. Marking the slot done keeps them from reading a
    // file that the consumer now reads itself.
    slots_[s].state = kDone;
    return false;
  }
  // Only files small enough to be held are worth waiting for; a larger one is never kept, so its
  // read goes on to the disk at once.
  if (slots_[s].size <= kHeldLimit) {
    const uint64_t generation = generation_;
    wake_.wait(lock, [&] {
      // The generation is compared first because s may lie outside the slots of a newer, shorter
      // plan.
      return generation != generation_ || slots_[s].state != kReading || stop_;
    });
    if (generation != generation_) return false;
  }
  Slot& slot = slots_[s];
  // Written as a subtraction so that pos + n cannot overflow. With 1000 bytes held, a read of 500
  // at 500 is served and one of 501 is not.
  if (slot.state != kHeld || pos > slot.data.size() || slot.data.size() - pos < n) return false;
  if (n > 0) std::memcpy(dst, slot.data.data() + pos, static_cast<size_t>(n));
  // The read that reaches the last byte releases the data, so reading the same file again goes to
  // disk.
  if (pos + n == slot.data.size()) {
    std::vector<uint8_t>().swap(slot.data);
    slot.state = kDone;
  }
  return true;
}

bool DiskReader::FromDisk(size_t file, uint64_t pos, uint8_t* dst, uint64_t n) {
  bool ok;
  if (direct_file_ == static_cast<int64_t>(file)) {
    ok = pos == direct_pos_ || direct_.Seek(pos);
  } else {
    // Cleared before the open, so that a failed open cannot leave the previous file's number
    // attached to direct_.
    direct_file_ = -1;
    ok = direct_.Open((*paths_)[file], "rb") && (pos == 0 || direct_.Seek(pos));
    if (ok) direct_file_ = static_cast<int64_t>(file);
  }
  if (ok) {
    direct_pos_ = pos;
    ok = read_pieces(&direct_, dst, n, &direct_pos_);
  }
  if (!ok) {
    // The reason is taken from direct_ before it is closed. Forgetting the file makes the next
    // read open it afresh, as its position is unknown after a failure.
    NoteFailure(file, direct_);
    direct_.Close();
    direct_file_ = -1;
  }
  return ok;
}

bool DiskReader::ReadAt(size_t file, uint64_t pos, uint8_t* dst, uint64_t n) {
  if (file >= paths_->size()) return false;
  File in;
  // The file is opened even when n is 0, so a missing file fails here whatever the length.
  if (in.Open((*paths_)[file], "rb") && (pos == 0 || in.Seek(pos)) && read_pieces(&in, dst, n, nullptr)) return true;
  NoteFailure(file, in);
  return false;
}

void DiskReader::WaitForReadAhead() {
  std::unique_lock<std::mutex> lock(mutex_);
  wake_.wait(lock, [&] {
    for (size_t i = consumer_; i < slots_.size(); ++i) {
      // The same window test as in Background: slots beyond it are not started yet, and waiting
      // for them could last until the consumer moves.
      if (i >= consumer_ + kWindowEntries || offsets_[i] - offsets_[consumer_] > kWindowBytes) break;
      if (slots_[i].state == kNotStarted || slots_[i].state == kReading) return stop_;
    }
    return true;
  });
}

void DiskReader::NoteFailure(size_t file, const File& failed) {
  std::lock_guard<std::mutex> lock(failures_mutex_);
  failures_[file] = failed.error();
}

std::string DiskReader::Failure(size_t file) {
  std::lock_guard<std::mutex> lock(failures_mutex_);
  auto it = failures_.find(file);
  return it == failures_.end() ? std::string() : Reason(it->second);
}

std::unique_ptr<EntryReader::Handle> DiskReader::OpenFile(size_t file) {
  if (file >= paths_->size()) return nullptr;
  // The handle keeps a plain pointer to this reader for noting failures, so it must not outlive
  // the reader.
  auto handle = std::make_unique<DiskHandle>(this, file);
  if (!handle->Open((*paths_)[file])) return nullptr;
  return handle;
}

void DiskReader::ReadAhead(std::vector<std::pair<uint32_t, uint64_t>> order) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // A thread still reading for the old plan sees the changed number and discards its result.
    ++generation_;
    slots_.assign(order.size(), Slot{});
    offsets_.assign(order.size() + 1, 0);
    first_slot_.assign(paths_->size(), kNoSlot);
    for (size_t i = 0; i < order.size(); ++i) {
      Slot& slot = slots_[i];
      slot.file = order[i].first;
      slot.size = order[i].second;
      // Fetch reads at most kWindowBytes of one file, so a larger file costs no more than that: 1
      // GiB counts as 256 MiB.
      offsets_[i + 1] = offsets_[i] + std::min(slot.size, kWindowBytes);
      if (slot.file >= paths_->size()) {
        slot.state = kDone;  // names no input: nothing to read ahead
      } else if (first_slot_[slot.file] == kNoSlot) {
        first_slot_[slot.file] = static_cast<uint32_t>(i);
      }
    }
    consumer_ = 0;
    next_ = 0;
    // The threads start once and serve later plans too. They block on the mutex held here until
    // the plan is complete.
    if (!started_.load(std::memory_order_relaxed)) {
      // Without memory for a thread's stack the files are read where they are needed instead.
      try {
        for (int i = 0; i < kThreads; ++i) threads_.emplace_back(&DiskReader::Background, this);
      } catch (const std::system_error&) {
      } catch (const std::bad_alloc&) {
      }
      // Some threads may have started before one failed; a single one is enough to use the plan.
      started_.store(!threads_.empty(), std::memory_order_release);
    }
  }
  wake_.notify_all();
}

void DiskReader::Background() {
  std::vector<uint8_t> scratch;
  File in;  // keeps its stream buffer from file to file
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    // The consumer may have overtaken the threads, and slots behind it are no longer wanted.
    if (next_ < consumer_) next_ = consumer_;
    if (stop_) return;
    size_t i = next_;
    // offsets_ counts the cost before slot i, so a slot may start inside the window and end beyond
    // it. With files of 200 MiB the offsets are 0, 200 and 400 MiB: slots 0 and 1 are read ahead,
    // slot 2 waits.
    if (i >= consumer_ + kWindowEntries || i >= slots_.size() ||
        offsets_[i] - offsets_[consumer_] > kWindowBytes) {
      wake_.wait(lock);
      continue;
    }
    next_ = i + 1;
    if (slots_[i].state != kNotStarted) continue;
    slots_[i].state = kReading;
    // These are copied because ReadAhead may replace slots_ while the mutex is released.
    const uint64_t generation = generation_;
    const uint32_t file = slots_[i].file;
    const uint64_t size = slots_[i].size;
    lock.unlock();
    std::vector<uint8_t> held;
    bool kept = false;
    try {
      kept = Fetch(&in, file, size, &scratch, &held);
    } catch (const std::bad_alloc&) {
      // Reading ahead only saves time: without memory for it, the consumer reads the file itself.
      in.Close();
      held = {};
    }
    lock.lock();
    if (generation != generation_) continue;
    // If the consumer passed the slot during the read, nobody would collect the data, so it is
    // dropped.
    if (kept && i >= consumer_) {
      slots_[i].data = std::move(held);
      slots_[i].state = kHeld;
    } else {
      slots_[i].state = kDone;
    }
    wake_.notify_all();
  }
}

bool DiskReader::Fetch(File* in, uint32_t file, uint64_t size, std::vector<uint8_t>* scratch,
                       std::vector<uint8_t>* held) {
  if (!in->Open((*paths_)[file], "rb")) return false;
  bool kept = false;
  if (size > kHeldLimit) {
    scratch->resize(kPiece);
    // Only warms the system cache for the consumer's own reads.
    for (uint64_t left = std::min(size, kWindowBytes); left > 0;) {
      size_t piece = static_cast<size_t>(std::min<uint64_t>(left, kPiece));
      if (!in->Read(scratch->data(), piece)) break;
      left -= piece;
    }
  } else {
    held->resize(static_cast<size_t>(size));
    // A file that is now shorter than planned fails here and is not kept; the consumer then meets
    // the failure on disk.
    kept = read_pieces(in, held->data(), size, nullptr);
  }
  in->Close();
  return kept;
}

}  // namespace vorn
