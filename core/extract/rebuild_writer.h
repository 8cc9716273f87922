// The entry writer between extraction's stream writers and the caller's writer: ordinary
// entries pass straight on; the bytes of part entries are collected, and once every part of a
// recipe has arrived the file is remade from them, checked against its CRC-32C and written,
// with its duplicates, to the caller's writer. Part entries never reach the caller.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/extract/stream_remake.h"
#include "core/extract/stream_writer.h"
#include "core/io.h"
#include "core/model.h"

namespace vorn {

class RebuildWriter : public EntryWriter {
 public:
  // Everything passed in is shared with the caller and must outlive the writer.
  RebuildWriter(EntryWriter* out, const std::vector<Entry>& entries, const std::vector<Recipe>& recipes,
                const DuplicateLists& duplicates, int threads, std::atomic<uint64_t>* progress,
                const std::atomic<bool>* cancel, const StreamRemake& remake);
  // Waits for every remake task still running.
  ~RebuildWriter() override;
  RebuildWriter(const RebuildWriter&) = delete;
  RebuildWriter& operator=(const RebuildWriter&) = delete;

  bool Directory(const Entry& entry, std::string* error) override { return out_->Directory(entry, error); }
  bool Link(const Entry& entry, std::string* error) override { return out_->Link(entry, error); }
  bool Open(size_t index, const Entry& entry, std::string* error) override;
  bool Write(size_t index, const uint8_t* data, size_t n, std::string* error) override;
  bool Close(size_t index, std::string* error) override;
  bool Commit(size_t index, std::string* error) override;
  void Abort(size_t index) override;
  // Does nothing: the driver finishes the caller's writer itself.
  bool Finish(std::string*) override { return true; }

  // Writes the files whose remake tasks are done and waits until at most `limit` tasks are
  // left; false at the first failure.
  bool Poll(std::string* error, size_t limit);
  // Every recipe has received all of its parts.
  bool Complete() const;
  // A failure was a lack of memory or of threads, not a fault of the bytes.
  bool short_of_memory() const { return short_of_memory_; }

 private:
  struct Job {
    size_t recipe = 0;
    bool ok = false;
    bool done = false;  // guarded by mutex_
    std::vector<std::vector<uint8_t>> pieces;
    std::future<void> task;
  };

  bool IsPart(size_t index) const { return entries_[index].part; }
  bool Remake(size_t recipe, std::vector<std::vector<uint8_t>>* pieces) const;
  bool RemakeSegment(const Recipe& recipe, size_t segment, uint64_t record_at, uint64_t expected,
                     std::vector<uint8_t>* piece) const;
  bool Finish(size_t recipe, std::vector<std::vector<uint8_t>>* pieces, std::string* error);
  bool Start(size_t recipe, std::string* error);
  void Make(size_t recipe);
  bool RemakeFailed(size_t recipe, std::string* error) const;

  EntryWriter* out_;
  const std::vector<Entry>& entries_;
  const std::vector<Recipe>& recipes_;
  const DuplicateLists& duplicates_;
  int threads_;
  std::atomic<uint64_t>* progress_;
  const std::atomic<bool>* cancel_;
  const StreamRemake remake_;

  std::vector<uint64_t> owner_;     // per entry: the recipe it is a part of, or kNoOwner
  std::vector<uint64_t> missing_;   // per recipe: parts not yet committed
  std::vector<std::vector<uint8_t>> collected_;  // per entry: a part's bytes
  std::deque<size_t> ready_;  // recipes whose parts are all in, not yet started
  bool draining_ = false;
  bool short_of_memory_ = false;

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::unique_ptr<Job>> jobs_;
};

}  // namespace vorn
