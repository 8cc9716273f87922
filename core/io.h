// The abstract byte and entry interfaces through which the core moves bytes.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/model.h"

namespace vorn {

// Thrown by a reader of a codec's input that sees the cancel flag set.
struct Cancelled {};
extern const char* const kCancelledError;  // "cancelled"

// Progress and cancel state of one block.
struct Progress {
  std::atomic<uint64_t>* counter = nullptr;
  const std::atomic<bool>* cancel = nullptr;
  double scale = 1.0;
  uint64_t done = 0;
  uint64_t reported = 0;

  // Records `d` more processed bytes and advances the shared counter.
  void Advance(uint64_t d);
  bool Cancelling() const { return cancel && cancel->load(std::memory_order_relaxed); }
  // Throws Cancelled when the cancel flag is set.
  void ThrowIfCancelled() const {
    if (Cancelling()) throw Cancelled{};
  }
};

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Places at most n bytes in dst and returns how many; 0 at the end of the stream.
  virtual size_t Read(uint8_t* dst, size_t n) = 0;
};

class ByteSink {
 public:
  virtual ~ByteSink() = default;
  virtual bool Write(const uint8_t* data, size_t n) = 0;
};

// Where an archive is written.
class ArchiveSink : public ByteSink {
 public:
  virtual uint64_t Tell() const = 0;
  virtual bool WriteAt(uint64_t pos, const uint8_t* data, size_t n) = 0;
  virtual bool Truncate(uint64_t length) = 0;
  virtual bool ReadBack(uint64_t pos, uint8_t* dst, size_t n);
};

// Random-access reading of a whole archive.
class ArchiveSource {
 public:
  virtual ~ArchiveSource() = default;
  virtual uint64_t Size() const = 0;
  virtual bool ReadAt(uint64_t pos, uint8_t* dst, size_t n) = 0;
  // Why the last ReadAt within the size failed, as " (reason)"; empty when the source cannot tell.
  virtual std::string ReadFailure() const { return std::string(); }
};

// The input files of a compression, addressed by their index in the entry list.
class EntryReader {
 public:
  class Handle {
   public:
    virtual ~Handle() = default;
    virtual bool ReadAt(uint64_t pos, uint8_t* dst, uint64_t n) = 0;
  };

  virtual ~EntryReader() = default;
  // Not required to be thread-safe.
  virtual bool Read(size_t file, uint64_t pos, uint8_t* dst, uint64_t n) = 0;
  // Thread-safe form; the base serialises `Read` with its mutex.
  virtual bool ReadAt(size_t file, uint64_t pos, uint8_t* dst, uint64_t n);
  // Hint: (file, bytes) in the order in which the files will be read.
  virtual void ReadAhead(std::vector<std::pair<uint32_t, uint64_t>> order);
  virtual std::unique_ptr<Handle> OpenFile(size_t file);
  // Why the last failed read of the file failed, as " (reason)"; empty when it met the end of
  // the file early (the file shrank) or the reader cannot tell.
  virtual std::string Failure(size_t file);

 private:
  std::mutex mutex_;
};

// The receiver of extracted entries; indices are positions in the archive's entry list.
class EntryWriter {
 public:
  virtual ~EntryWriter() = default;
  virtual bool Directory(const Entry& entry, std::string* error);
  virtual bool Open(size_t index, const Entry& entry, std::string* error) = 0;
  virtual bool Write(size_t index, const uint8_t* data, size_t n, std::string* error) = 0;
  virtual bool Close(size_t index, std::string* error) = 0;
  virtual bool Commit(size_t index, std::string* error) = 0;
  virtual void Abort(size_t index) = 0;
  virtual bool Link(const Entry& entry, std::string* error);
  virtual bool Finish(std::string* error);
};

}  // namespace vorn
