// Turns one stream's decoded bytes back into its files: undoes the stream's filter, cuts the
// bytes at the files' sizes, writes each file and its duplicates, and commits files only once
// the block holding their last byte has passed its checksum.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "core/filter_table.h"
#include "core/io.h"
#include "core/model.h"

namespace vorn {

// The message when a task's thread cannot be started: "cannot start a thread".
extern const char* const kNoThreadError;

// For every entry, the indices of the entries that duplicate it, in entry order.
using DuplicateLists = std::vector<std::vector<uint32_t>>;
DuplicateLists MakeDuplicateLists(const std::vector<Entry>& entries);

class StreamWriter : public ByteSink {
 public:
  // Result of one whole-file filter task.
  struct Decoded {
    bool ok = false;
    std::vector<uint8_t> bytes;
  };

  StreamWriter(EntryWriter* out, const std::vector<Entry>& entries, const StreamReport& stream,
               const DuplicateLists& duplicates, int threads, std::atomic<uint64_t>* progress,
               const FilterTable& filters);
  // Waits for pending filter tasks, then aborts every file opened and not committed.
  ~StreamWriter() override;
  StreamWriter(const StreamWriter&) = delete;
  StreamWriter& operator=(const StreamWriter&) = delete;

  // The next decoded bytes of the stream.
  bool Write(const uint8_t* data, size_t n) override;
  // The block just written passed its checksum: commits every file it completed.
  bool Verified();
  // A whole block that has already passed its checksum: each file it completes is committed
  // as soon as it is closed, so that none of them waits for the block's end.
  bool WriteVerified(const uint8_t* data, size_t n);
  // The stream's last block has been written (or it has none): flushes the filter and
  // pending tasks and checks that every file came out.
  bool Finish();
  // A failure has been recorded; later writes fail at once.
  bool failed() const { return failed_; }
  // The first failure's message; empty when the entry writer refused without one.
  const std::string& error() const { return error_; }
  // The failure was a lack of memory or of threads, not a fault of the bytes.
  bool short_of_memory() const { return short_of_memory_; }

 private:
  bool Fail(std::string message);
  bool FailShort(std::string message);  // a failure for want of memory or threads
  bool FailFilter(size_t file);
  bool WriteStreamFiltered(const uint8_t* data, size_t n);
  bool WriteFileFiltered(const uint8_t* data, size_t n);
  bool WriteWhole(const uint8_t* data, size_t n);
  bool Emit(const uint8_t* data, size_t n);
  bool EmitDecoded(size_t limit);
  bool CommitClosed();
  void Forget(uint32_t index);  // takes a committed entry off the open list
  const Entry& FileEntry(size_t file) const { return entries_[stream_.files[file]]; }

  EntryWriter* out_;
  const std::vector<Entry>& entries_;
  const StreamReport& stream_;
  const DuplicateLists& duplicates_;
  int threads_;
  std::atomic<uint64_t>* progress_;
  const uint8_t filter_;
  const FilterRow* row_;  // the stream's filter; null when none or this build lacks it

  // Streaming filters.
  std::unique_ptr<FilterPass> stream_undo_;
  std::vector<uint8_t> filter_buffer_;

  // Whole-file filters: the file being collected.
  std::vector<uint8_t> file_buffer_;
  bool stored_ = false;  // resized filters: the current file is stored as it is
  std::deque<std::future<Decoded>> tasks_;
  std::deque<size_t> task_files_;  // stream file position of each pending task

  // Cutting state.
  size_t start_file_ = 0;      // next file to start (filter modes)
  uint64_t start_done_ = 0;    // bytes of it consumed
  size_t emit_file_ = 0;       // next file to emit
  uint64_t emitted_ = 0;       // bytes of it emitted
  bool emit_open_ = false;     // it has been opened

  std::deque<uint32_t> open_;    // opened and not committed, duplicates included
  std::vector<uint32_t> closed_;  // stream files closed and not committed
  bool verified_ = false;         // the bytes being written have passed their checksum
  bool failed_ = false;
  bool short_of_memory_ = false;
  std::string error_;
};

}  // namespace vorn
