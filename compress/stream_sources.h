// Byte sources over the files of a stream and over memory, and a sink into a byte vector: what
// the block stages, the probes and extraction hand to a codec's streaming interface.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/io.h"
#include "core/model.h"
#include "core/filter_table.h"

namespace vorn {

constexpr uint32_t kNoFailedEntry = 0xFFFFFFFFu;

// The raw concatenation of a stream's files, read in order or from any position. With
// `random_access` every read goes through the reader's thread-safe ReadAt; otherwise the
// sequential Read serves it (the form the disk reader feeds from its read-ahead).
class Joined {
 public:
  Joined(EntryReader& reader, const std::vector<Entry>& entries, const std::vector<uint32_t>& files,
         bool random_access)
      : reader_(reader), entries_(entries), files_(files), random_access_(random_access) {}

  // Up to n bytes from the current position; fewer only at the end of the files or after a
  // failed read, after which every call returns 0.
  size_t Read(uint8_t* data, size_t n);
  // n bytes from any position of the concatenation; leaves the sequential position alone.
  bool ReadAt(uint64_t offset, uint8_t* data, size_t n);
  // The entry whose read failed, or kNoFailedEntry: the files ended early (a file that has
  // become shorter than planned) or nothing failed.
  uint32_t failed() const { return failed_; }
  // The message for a failed read: "cannot read <name> (reason)", or that a file changed.
  std::string FailureText() const;

 private:
  // What a failed read of entry e records: the entry, unless it still opens but no longer
  // holds its planned last byte, which means that it shrank after planning.
  uint32_t Blame(uint32_t e) const;

  EntryReader& reader_;
  const std::vector<Entry>& entries_;
  const std::vector<uint32_t>& files_;
  bool random_access_;
  uint64_t index_ = 0;
  uint64_t offset_ = 0;
  uint32_t failed_ = kNoFailedEntry;
};

// The bytes of one stream as its codec reads them: the files' bytes, passed through the
// stream's streaming filter in place in one buffer, its held-back tail offered again in front of
// the next piece; with a whole-file filter that keeps the size (.NET, x64 with unwind data) each
// file up to the filter's limit is loaded whole and filtered by itself. Under a whole-file filter
// that changes the size each file is its frame byte and the file as the probes recorded it: the
// transform they kept in memory, the file transformed again (and checked again) when they did not
// keep it, or the file itself, in pieces of 1 MiB. The stream report and the entries are
// referenced and must outlive the source. Other filter ids leave the bytes as the
// files hold them.
class StreamInput : public ByteSource {
 public:
  StreamInput(EntryReader& reader, const std::vector<Entry>& entries, const StreamReport& stream,
              bool random_access);

  size_t Read(uint8_t* data, size_t n) override;
  // Reads exactly n bytes in pieces of at most 1 MiB; false after a short read (FailureText says
  // why) or when `stop` is set between pieces.
  bool ReadAll(uint8_t* data, uint64_t n, const std::atomic<bool>* stop = nullptr);
  // After a short Read: the entry that could not be read or that its whole-file filter refused, or kNoFailedEntry when the files ended early without a failed read (a file changed
  // while it was being read).
  uint32_t failed() const { return refused_ != kNoFailedEntry ? refused_ : joined_.failed(); }
  std::string FailureText() const {
    return refused_ != kNoFailedEntry ? "cannot read " + entries_[refused_].name : joined_.FailureText();
  }

 private:
  // Loads the next file (or the next piece of a large one) for a whole-file filter; false at the
  // end or after a failure.
  bool LoadFile();
  // Hands out the loaded buffer, or ends the stream when nothing more was loaded; returns `more`.
  bool Loaded(bool more);
  // Loads the next piece of a stream under a whole-file filter that changes the size: a file's
  // frame, or the next 1 MiB of a file passed through; false at the end or after a failure.
  bool LoadFramed();

  const std::vector<Entry>& entries_;
  const StreamReport& stream_;
  const std::vector<uint32_t>& files_;
  Joined joined_;
  const FilterRow* row_;  // the stream's filter; null for none
  bool direct_;
  bool framed_;
  bool per_file_;
  uint32_t refused_ = kNoFailedEntry;
  size_t file_ = 0;         // per-file filters: the file being loaded
  uint64_t file_done_ = 0;  // per-file filters: bytes of it loaded so far
  uint64_t file_start_ = 0;  // framed filters: the file's offset in the joined files
  bool passing_ = false;      // framed filters: the file is being passed through after its byte 0
  std::unique_ptr<FilterPass> pass_;
  std::vector<uint8_t> buffer_;
  size_t pos_ = 0;     // bytes of the buffer handed out
  size_t ready_ = 0;   // bytes at the buffer's start that the filter has finished
  size_t filled_ = 0;  // bytes in the buffer
  bool eof_ = false;
};

}  // namespace vorn
