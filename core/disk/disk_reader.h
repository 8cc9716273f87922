// The entry reader over files on disk, with read-ahead of a known reading order.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "core/fs/files.h"
#include "core/io.h"

namespace vorn {

// File i is the path at index i of the caller's vector, which stays alive and unchanged while
// the reader exists. Once ReadAhead gives the order of reading, eight threads read small files
// into memory and pull the start of large ones through the system cache, within a window ahead
// of the reading thread.
class DiskReader : public EntryReader {
 public:
  explicit DiskReader(const std::vector<std::filesystem::path>* paths);
  ~DiskReader() override;
  DiskReader(const DiskReader&) = delete;
  DiskReader& operator=(const DiskReader&) = delete;

  // Sequential reads by one thread; served from memory when the plan holds the bytes.
  bool Read(size_t file, uint64_t pos, uint8_t* dst, uint64_t n) override;
  // Opens the file on its own: safe from any thread.
  bool ReadAt(size_t file, uint64_t pos, uint8_t* dst, uint64_t n) override;
  // The plan: (file, bytes from its start) in the order the consumer will read them.
  void ReadAhead(std::vector<std::pair<uint32_t, uint64_t>> order) override;
  std::unique_ptr<Handle> OpenFile(size_t file) override;
  std::string Failure(size_t file) override;
  // Waits until the read-ahead has read everything its window holds now.
  void WaitForReadAhead();
  // Notes why a read of the file failed (the error number of the file that failed it).
  void NoteFailure(size_t file, const File& failed);

  static constexpr int kThreads = 8;
  static constexpr size_t kWindowEntries = 4096;
  static constexpr uint64_t kWindowBytes = 256ull << 20;
  static constexpr uint64_t kHeldLimit = 4ull << 20;
  static constexpr size_t kPiece = 1u << 20;

 private:
  enum SlotState : uint32_t { kNotStarted = 0, kReading = 1, kHeld = 2, kDone = 3 };
  struct Slot {
    uint32_t file = 0;
    uint64_t size = 0;
    uint32_t state = kNotStarted;
    std::vector<uint8_t> data;
  };

  void Background();
  // Reads the slot's file (outside the mutex); true with `held` filled when it is kept.
  bool Fetch(File* in, uint32_t file, uint64_t size, std::vector<uint8_t>* scratch, std::vector<uint8_t>* held);
  // Serves the read from held data when the plan has it; false when it must go to disk.
  bool FromMemory(size_t file, uint64_t pos, uint8_t* dst, uint64_t n);
  bool FromDisk(size_t file, uint64_t pos, uint8_t* dst, uint64_t n);

  const std::vector<std::filesystem::path>* paths_;

  // Error numbers of the last failed read per file.
  std::mutex failures_mutex_;
  std::map<size_t, int> failures_;

  // Direct reads, used by Read alone.
  File direct_;
  int64_t direct_file_ = -1;
  uint64_t direct_pos_ = 0;

  // Read-ahead state.
  std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<Slot> slots_;
  std::vector<uint64_t> offsets_;     // capped cost of the slots before each index
  std::vector<uint32_t> first_slot_;  // per file; kNoSlot when the plan does not name it
  size_t consumer_ = 0;
  size_t next_ = 0;
  uint64_t generation_ = 0;
  bool stop_ = false;
  std::atomic<bool> started_{false};
  std::vector<std::thread> threads_;

  static constexpr uint32_t kNoSlot = 0xFFFFFFFFu;
};

}  // namespace vorn
