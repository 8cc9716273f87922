/*
 * Write sends decoded bytes down one of four routes chosen by the stream's filter: straight to
 * Emit, through a streaming pass, through a per-file inverse, or through threaded whole-file tasks
 * whose results EmitDecoded collects. Every route ends in Emit, which cuts the plain bytes at
 * entry sizes and copies them to duplicates. Closed files wait in closed_ until they are
 * committed, while open_ tracks what the destructor must still abort. A caller writes each block
 * and then calls Verified, or uses WriteVerified, and ends with Finish.
 */
#include "core/extract/stream_writer.h"

#include <algorithm>
#include <new>
#include <system_error>

#include "core/exec/pipeline.h"

namespace vorn {

namespace {

constexpr size_t kFilterStep = 1 << 20;            // a streaming filter runs over at least this much
constexpr uint64_t kReserveLimit = 64ull << 20;    // sizes come from the archive: reserve no more up front

// The capacity is only a hint: a claimed size of 1 TiB reserves 64 MiB, and later inserts grow the
// buffer as real bytes arrive.
void Reserve(std::vector<uint8_t>* buffer, uint64_t size) {
  buffer->reserve(static_cast<size_t>(std::min(size, kReserveLimit)));
}

}  // namespace

const char* const kNoThreadError = "cannot start a thread";

// A duplicate whose original index is out of range lands in no list, so Emit does not open it as a
// copy.
DuplicateLists MakeDuplicateLists(const std::vector<Entry>& entries) {
  DuplicateLists lists(entries.size());
  for (size_t k = 0; k < entries.size(); ++k) {
    uint32_t of = entries[k].duplicate_of;
    if (entries[k].IsDuplicate() && of < entries.size()) lists[of].push_back(static_cast<uint32_t>(k));
  }
  return lists;
}

// Entries, stream and duplicates are held by reference and must outlive the writer. A thread count
// below 1 becomes 1, since WriteWhole subtracts one from it and casts the result to size_t.
StreamWriter::StreamWriter(EntryWriter* out, const std::vector<Entry>& entries, const StreamReport& stream,
                           const DuplicateLists& duplicates, int threads, std::atomic<uint64_t>* progress,
                           const FilterTable& filters)
    : out_(out),
      entries_(entries),
      stream_(stream),
      duplicates_(duplicates),
      threads_(std::max(threads, 1)),
      progress_(progress),
      filter_(stream.filter),
      row_(filter_ != 0 ? filters.Find(filter_) : nullptr) {
  if (row_ && row_->streaming && row_->pass) stream_undo_ = row_->pass(false);
}

// EmitDecoded pops each future right after get(), so those left here are still valid to wait on.
StreamWriter::~StreamWriter() {
  for (auto& task : tasks_) task.wait();
  for (uint32_t index : open_) out_->Abort(index);
}

bool StreamWriter::Fail(std::string message) {
  if (!failed_) {
    failed_ = true;
    error_ = std::move(message);
  }
  return false;
}

// The flag is set before Fail sets failed_, so that only a first failure can mark the writer short
// of memory.
bool StreamWriter::FailShort(std::string message) {
  if (!failed_) short_of_memory_ = true;
  return Fail(std::move(message));
}

bool StreamWriter::FailFilter(size_t file) {
  return Fail(FileEntry(file).name + " does not come back from its filter");
}

bool StreamWriter::Write(const uint8_t* data, size_t n) {
  if (failed_) return false;
  if (n == 0) return true;
  if (filter_ == 0) return Emit(data, n);
  if (row_ && row_->streaming) return WriteStreamFiltered(data, n);
  // Files a resized filter kept as they were come out even without the filter.
  if ((row_ && row_->resized) || !stream_.filtered_sizes.empty()) return WriteWhole(data, n);
  if (row_) return WriteFileFiltered(data, n);
  // No row for this filter: the first bytes fail on the next file before it is opened.
  if (emit_file_ >= stream_.files.size()) return Fail("a block holds more bytes than the stream's files");
  return FailFilter(emit_file_);
}

bool StreamWriter::WriteStreamFiltered(const uint8_t* data, size_t n) {
  if (!stream_undo_) {
    if (emit_file_ >= stream_.files.size()) return Fail("a block holds more bytes than the stream's files");
    return FailFilter(emit_file_);
  }
  filter_buffer_.insert(filter_buffer_.end(), data, data + n);
  if (filter_buffer_.size() < kFilterStep) return true;
  // The pass undoes bytes in place and returns how many are done; the rest stay at the front of
  // the buffer and are offered again with the next bytes. The clamp keeps too large a return from
  // reading past the buffer.
  size_t done = std::min(stream_undo_->Process(filter_buffer_.data(), filter_buffer_.size(), false),
                         filter_buffer_.size());
  if (!Emit(filter_buffer_.data(), done)) return false;
  filter_buffer_.erase(filter_buffer_.begin(), filter_buffer_.begin() + done);
  return true;
}

bool StreamWriter::WriteFileFiltered(const uint8_t* data, size_t n) {
  while (n > 0) {
    if (start_file_ >= stream_.files.size()) return Fail("a block holds more bytes than the stream's files");
    const uint64_t size = FileEntry(start_file_).size;
    const size_t k = static_cast<size_t>(std::min<uint64_t>(size - start_done_, n));
    if (size > row_->limit) {
      if (!Emit(data, k)) return false;
    } else {
      if (start_done_ == 0) {
        if (!row_->inverse) return FailFilter(start_file_);
        file_buffer_.clear();
        Reserve(&file_buffer_, size);
      }
      file_buffer_.insert(file_buffer_.end(), data, data + k);
      if (start_done_ + k == size) {
        // A file that does not come back would be written wrong.
        if (!row_->inverse(&file_buffer_, size) || file_buffer_.size() != size) return FailFilter(start_file_);
        if (!Emit(file_buffer_.data(), file_buffer_.size())) return false;
        file_buffer_.clear();
      }
    }
    start_done_ += k;
    data += k;
    n -= k;
    if (start_done_ == size) {
      ++start_file_;
      start_done_ = 0;
    }
  }
  return true;
}

bool StreamWriter::WriteWhole(const uint8_t* data, size_t n) {
  if (stream_.filtered_sizes.size() != stream_.files.size()) return Fail("bad filtered length");
  while (n > 0) {
    if (start_file_ >= stream_.files.size()) return Fail("a block holds more bytes than the stream's files");
    const uint64_t size = FileEntry(start_file_).size;
    const uint64_t filtered = stream_.filtered_sizes[start_file_];
    if (start_done_ == 0) {
      // The first byte of a filtered file is a marker. 0 means the plain file follows, so 300
      // bytes take 301; other values go to the inverse with the marker still in front.
      if (data[0] == 0) {
        if (filtered != size + 1) return Fail("bad filtered length");
        // Stored bytes are emitted directly, so all earlier tasks must be written first to keep
        // stream order.
        if (!EmitDecoded(0)) return false;
        stored_ = true;
      } else {
        if (!row_ || !row_->inverse) {
          if (!EmitDecoded(0)) return false;
          return FailFilter(start_file_);
        }
        stored_ = false;
        file_buffer_.clear();
        Reserve(&file_buffer_, filtered);
      }
    }
    const size_t k = static_cast<size_t>(std::min<uint64_t>(filtered - start_done_, n));
    if (stored_) {
      const size_t marker = start_done_ == 0 ? 1 : 0;
      if (!Emit(data + marker, k - marker)) return false;
    } else {
      file_buffer_.insert(file_buffer_.end(), data, data + k);
      if (start_done_ + k == filtered) {
        // Leaves room for one more task: with 8 threads at most 7 stay pending here and the new
        // one makes 8. With 1 thread the previous file is written before the next task starts.
        if (!EmitDecoded(static_cast<size_t>(threads_ - 1))) return false;
        auto inverse = row_->inverse;
        std::vector<uint8_t> input;
        input.swap(file_buffer_);
        try {
          tasks_.push_back(std::async(std::launch::async, [inverse, size, input = std::move(input)]() mutable {
            Decoded decoded;
            decoded.bytes = std::move(input);
            decoded.ok = inverse(&decoded.bytes, size) && decoded.bytes.size() == size;
            return decoded;
          }));
        } catch (const std::system_error&) {
          return FailShort(kNoThreadError);
        }
        // Pushed only once the task exists, so task_files_ and tasks_ stay paired when async
        // throws.
        task_files_.push_back(start_file_);
      }
    }
    start_done_ += k;
    data += k;
    n -= k;
    if (start_done_ == filtered) {
      ++start_file_;
      start_done_ = 0;
    }
  }
  return true;
}

// Takes the oldest task first and blocks on it, so files come out in stream order even when a
// later task ends sooner. get() rethrows what the inverse threw; only bad_alloc counts as short of
// memory.
bool StreamWriter::EmitDecoded(size_t limit) {
  while (tasks_.size() > limit) {
    const size_t file = task_files_.front();
    Decoded decoded;
    bool thrown = false, out_of_memory = false;
    try {
      decoded = tasks_.front().get();
    } catch (const std::bad_alloc&) {
      out_of_memory = true;
    } catch (...) {
      thrown = true;
    }
    tasks_.pop_front();
    task_files_.pop_front();
    if (out_of_memory) return FailShort(OutOfMemory(true, stream_.filtered_sizes[file] + FileEntry(file).size));
    if (thrown || !decoded.ok) return FailFilter(file);
    if (!Emit(decoded.bytes.data(), decoded.bytes.size())) return false;
  }
  return true;
}

bool StreamWriter::Emit(const uint8_t* data, size_t n) {
  std::string message;
  while (n > 0) {
    if (emit_file_ >= stream_.files.size()) return Fail("a block holds more bytes than the stream's files");
    const uint32_t index = stream_.files[emit_file_];
    const Entry& entry = entries_[index];
    const std::vector<uint32_t>& dups = duplicates_[index];
    if (!emit_open_) {
      if (!out_->Open(index, entry, &message)) return Fail(message);
      // An entry joins open_ only after Open succeeds, so a refused one is not aborted later.
      open_.push_back(index);
      for (uint32_t d : dups) {
        if (!out_->Open(d, entries_[d], &message)) return Fail(message);
        open_.push_back(d);
      }
      emit_open_ = true;
    }
    const size_t k = static_cast<size_t>(std::min<uint64_t>(entry.size - emitted_, n));
    if (!out_->Write(index, data, k, &message)) return Fail(message);
    for (uint32_t d : dups)
      if (!out_->Write(d, data, k, &message)) return Fail(message);
    emitted_ += k;
    data += k;
    n -= k;
    if (emitted_ == entry.size) {
      if (!out_->Close(index, &message)) return Fail(message);
      for (uint32_t d : dups) {
        if (!out_->Close(d, &message)) return Fail(message);
        if (progress_) progress_->fetch_add(entries_[d].size, std::memory_order_relaxed);
      }
      closed_.push_back(index);
      ++emit_file_;
      emitted_ = 0;
      emit_open_ = false;
      if (verified_ && !CommitClosed()) return false;
    }
  }
  return true;
}

void StreamWriter::Forget(uint32_t index) {
  if (!open_.empty() && open_.front() == index) {
    open_.pop_front();
    return;
  }
  auto it = std::find(open_.begin(), open_.end(), index);
  if (it != open_.end()) open_.erase(it);
}

bool StreamWriter::CommitClosed() {
  std::string message;
  for (uint32_t index : closed_) {
    if (!out_->Commit(index, &message)) return Fail(message);
    Forget(index);
    for (uint32_t d : duplicates_[index]) {
      if (!out_->Commit(d, &message)) return Fail(message);
      Forget(d);
    }
  }
  closed_.clear();
  return true;
}

// Runs the pass over whatever has gathered, not as final, so that files ending in this block can
// be committed now. Pending whole-file tasks are not waited for; their files are committed by a
// later call.
bool StreamWriter::Verified() {
  if (failed_) return false;
  if (stream_undo_ && !filter_buffer_.empty()) {
    size_t done = std::min(stream_undo_->Process(filter_buffer_.data(), filter_buffer_.size(), false),
                           filter_buffer_.size());
    if (!Emit(filter_buffer_.data(), done)) return false;
    filter_buffer_.erase(filter_buffer_.begin(), filter_buffer_.begin() + done);
  }
  return CommitClosed();
}

bool StreamWriter::WriteVerified(const uint8_t* data, size_t n) {
  // Every byte emitted from here on comes from this block or from earlier ones, all checked.
  verified_ = true;
  const bool ok = Write(data, n) && Verified();
  verified_ = false;
  return ok;
}

bool StreamWriter::Finish() {
  if (failed_) return false;
  if (!filter_buffer_.empty()) {
    if (!stream_undo_) return FailFilter(emit_file_);
    size_t done = std::min(stream_undo_->Process(filter_buffer_.data(), filter_buffer_.size(), true),
                           filter_buffer_.size());
    if (!Emit(filter_buffer_.data(), done)) return false;
    // Emptied so that the closing Verified does not run the pass again after its final call.
    filter_buffer_.clear();
  }
  if (!EmitDecoded(0)) return false;
  // Checked before the last commit. With files of 5 and 3 bytes and only 6 bytes written,
  // emit_file_ is 1, not 2.
  if (emit_file_ != stream_.files.size()) return Fail("the blocks end before the stream's files do");
  return Verified();
}

}  // namespace vorn
