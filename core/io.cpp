/*
 * Supplies what a derived reader, writer or sink gets when it overrides only the pure virtual
 * methods, and keeps the scaled progress count.
 */
#include "core/io.h"

namespace vorn {

const char* const kCancelledError = "cancelled";

void Progress::Advance(uint64_t d) {
  done += d;
  if (!counter) return;
  // Scales the running total, not d, so fractions carry over: at scale 0.5, two calls of 3 add 1
  // and then 2.
  uint64_t now = static_cast<uint64_t>(static_cast<double>(done) * scale);
  if (now > reported) {
    counter->fetch_add(now - reported, std::memory_order_relaxed);
    reported = now;
  }
}

bool ArchiveSink::ReadBack(uint64_t, uint8_t*, size_t) { return false; }

bool EntryReader::ReadAt(size_t file, uint64_t pos, uint8_t* dst, uint64_t n) {
  // Read need not be thread-safe, so callers take turns, among them the handles made by the base
  // OpenFile.
  std::lock_guard<std::mutex> lock(mutex_);
  return Read(file, pos, dst, n);
}

void EntryReader::ReadAhead(std::vector<std::pair<uint32_t, uint64_t>>) {}

namespace {

class Through : public EntryReader::Handle {
 public:
  Through(EntryReader* reader, size_t file) : reader_(reader), file_(file) {}
  bool ReadAt(uint64_t pos, uint8_t* dst, uint64_t n) override {
    return reader_->ReadAt(file_, pos, dst, n);
  }

 private:
  // Not owned: the reader must outlive its handles.
  EntryReader* reader_;
  size_t file_;
};

}  // namespace

std::string EntryReader::Failure(size_t) { return std::string(); }

std::unique_ptr<EntryReader::Handle> EntryReader::OpenFile(size_t file) {
  return std::make_unique<Through>(this, file);
}

bool EntryWriter::Directory(const Entry&, std::string*) { return true; }
bool EntryWriter::Link(const Entry&, std::string*) { return true; }
bool EntryWriter::Finish(std::string*) { return true; }

}  // namespace vorn
