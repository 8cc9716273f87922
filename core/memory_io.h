// In-memory forms of the byte and entry interfaces: archives held in a vector, files read from
// memory, and entry writers that discard, compare, collect or count.
#pragma once

#include <map>

#include "core/io.h"

namespace vorn {

class MemoryArchive : public ArchiveSink, public ArchiveSource {
 public:
  MemoryArchive() = default;
  explicit MemoryArchive(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}

  bool Write(const uint8_t* data, size_t n) override;
  uint64_t Tell() const override { return bytes_.size(); }
  bool WriteAt(uint64_t pos, const uint8_t* data, size_t n) override;
  bool Truncate(uint64_t length) override;
  bool ReadBack(uint64_t pos, uint8_t* dst, size_t n) override;
  uint64_t Size() const override { return bytes_.size(); }
  bool ReadAt(uint64_t pos, uint8_t* dst, size_t n) override;

  std::vector<uint8_t>& bytes() { return bytes_; }
  const std::vector<uint8_t>& bytes() const { return bytes_; }

 private:
  bool InRange(uint64_t pos, size_t n) const { return pos <= bytes_.size() && bytes_.size() - pos >= n; }
  std::vector<uint8_t> bytes_;
};

// Reads files held in a caller-owned vector, one byte vector per entry index.
class MemoryReader : public EntryReader {
 public:
  explicit MemoryReader(const std::vector<std::vector<uint8_t>>* files) : files_(files) {}
  bool Read(size_t file, uint64_t pos, uint8_t* dst, uint64_t n) override;
  bool ReadAt(size_t file, uint64_t pos, uint8_t* dst, uint64_t n) override { return Read(file, pos, dst, n); }

 private:
  const std::vector<std::vector<uint8_t>>* files_;
};

// Accepts everything and keeps nothing: the writer behind a test of an archive.
class NullWriter : public EntryWriter {
 public:
  bool Open(size_t, const Entry&, std::string*) override { return true; }
  bool Write(size_t, const uint8_t*, size_t, std::string*) override { return true; }
  bool Close(size_t, std::string*) override { return true; }
  bool Commit(size_t, std::string*) override { return true; }
  void Abort(size_t) override {}
};

// Checks decoded files against the files they were made from.
class CompareWriter : public EntryWriter {
 public:
  explicit CompareWriter(EntryReader* original) : original_(original) {}
  bool Open(size_t index, const Entry& entry, std::string* error) override;
  bool Write(size_t index, const uint8_t* data, size_t n, std::string* error) override;
  bool Close(size_t index, std::string* error) override;
  bool Commit(size_t index, std::string* error) override;
  void Abort(size_t index) override;

 private:
  struct OpenFile {
    uint64_t position = 0;
    uint64_t expected = 0;
    std::string name;
  };
  EntryReader* original_;
  std::map<size_t, OpenFile> open_;
  std::vector<uint8_t> scratch_;
};

// Keeps every extracted file in memory up to a byte limit.
class MemoryCollector : public EntryWriter {
 public:
  explicit MemoryCollector(uint64_t limit) : limit_(limit) {}
  bool Open(size_t index, const Entry& entry, std::string* error) override;
  bool Write(size_t index, const uint8_t* data, size_t n, std::string* error) override;
  bool Close(size_t, std::string*) override { return true; }
  bool Commit(size_t, std::string*) override { return true; }
  void Abort(size_t index) override;

  std::vector<std::vector<uint8_t>>& files() { return files_; }
  bool overflow() const { return overflow_; }

 private:
  std::vector<std::vector<uint8_t>> files_;
  bool overflow_ = false;
  uint64_t limit_;
  uint64_t total_ = 0;
};

// Forwards to another writer and counts the bytes written.
class CountingWriter : public EntryWriter {
 public:
  CountingWriter(EntryWriter* inner, std::atomic<uint64_t>* counter = nullptr)
      : inner_(inner), counter_(counter) {}
  bool Directory(const Entry& entry, std::string* error) override { return inner_->Directory(entry, error); }
  bool Open(size_t index, const Entry& entry, std::string* error) override {
    return inner_->Open(index, entry, error);
  }
  bool Write(size_t index, const uint8_t* data, size_t n, std::string* error) override;
  bool Close(size_t index, std::string* error) override { return inner_->Close(index, error); }
  bool Commit(size_t index, std::string* error) override { return inner_->Commit(index, error); }
  void Abort(size_t index) override { inner_->Abort(index); }
  bool Link(const Entry& entry, std::string* error) override { return inner_->Link(entry, error); }
  bool Finish(std::string* error) override { return inner_->Finish(error); }

  uint64_t total() const { return total_; }

 private:
  EntryWriter* inner_;
  std::atomic<uint64_t>* counter_;
  uint64_t total_ = 0;
};

// A source over a byte buffer that counts what it handed out.
class MemorySource : public ByteSource {
 public:
  MemorySource(const uint8_t* data, uint64_t size) : data_(data), remaining_(size) {}
  size_t Read(uint8_t* dst, size_t n) override;
  uint64_t total() const { return total_; }

 private:
  const uint8_t* data_;
  uint64_t remaining_;
  uint64_t total_ = 0;
};

// A sink that appends to a byte vector.
class VectorSink : public ByteSink {
 public:
  explicit VectorSink(std::vector<uint8_t>* out) : out_(out) {}
  bool Write(const uint8_t* data, size_t n) override;

 private:
  std::vector<uint8_t>* out_;
};

}  // namespace vorn
