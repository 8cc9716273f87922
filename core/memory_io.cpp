/*
 * Moves archive and file bytes between vectors and caller buffers, checking ranges before anything
 * is copied. The comparing writer needs Open before Write, because Open records the expected size
 * and name; each Write then checks the next bytes against the original, and Close finds files that
 * ended early. The collector stores bytes by entry index under one limit shared by its files.
 */
#include "core/memory_io.h"

#include <algorithm>
#include <cstring>

namespace vorn {

bool MemoryArchive::Write(const uint8_t* data, size_t n) {
  bytes_.insert(bytes_.end(), data, data + n);
  return true;
}

bool MemoryArchive::WriteAt(uint64_t pos, const uint8_t* data, size_t n) {
  if (!InRange(pos, n)) return false;
  // An empty vector's data() may be null, which memcpy does not accept even for zero bytes.
  if (n) std::memcpy(bytes_.data() + pos, data, n);
  return true;
}

bool MemoryArchive::Truncate(uint64_t length) {
  // Only shortens: for a greater length resize would append zero bytes.
  if (bytes_.size() < length) return false;
  bytes_.resize(length);
  return true;
}

bool MemoryArchive::ReadBack(uint64_t pos, uint8_t* dst, size_t n) { return ReadAt(pos, dst, n); }

bool MemoryArchive::ReadAt(uint64_t pos, uint8_t* dst, size_t n) {
  if (!InRange(pos, n)) return false;
  if (n) std::memcpy(dst, bytes_.data() + pos, n);
  return true;
}

bool MemoryReader::Read(size_t file, uint64_t pos, uint8_t* dst, uint64_t n) {
  if (file >= files_->size()) return false;
  const std::vector<uint8_t>& f = (*files_)[file];
  // Subtracting after the first test cannot wrap, as pos + n could: with size 3, pos 2 and n 2,
  // one byte is left and the read fails.
  if (pos > f.size() || f.size() - pos < n) return false;
  if (n) std::memcpy(dst, f.data() + pos, n);
  return true;
}

bool CompareWriter::Open(size_t index, const Entry& entry, std::string*) {
  // Opening an index again starts its comparison over at position 0.
  open_[index] = OpenFile{0, entry.size, entry.name};
  return true;
}

bool CompareWriter::Write(size_t index, const uint8_t* data, size_t n, std::string* error) {
  OpenFile& f = open_[index];
  if (n == 0) return true;
  scratch_.resize(n);
  // The length test comes first, so data running past the entry's size fails even if the original
  // could supply the bytes.
  if (f.position + n > f.expected || !original_->Read(index, f.position, scratch_.data(), n) ||
      std::memcmp(scratch_.data(), data, n) != 0) {
    *error = "MISMATCH in " + f.name;
    return false;
  }
  f.position += n;
  return true;
}

bool CompareWriter::Close(size_t index, std::string* error) {
  OpenFile& f = open_[index];
  if (f.position == f.expected) return true;
  *error = "MISMATCH in " + f.name + " (short)";
  return false;
}

bool CompareWriter::Commit(size_t index, std::string*) {
  open_.erase(index);
  return true;
}

void CompareWriter::Abort(size_t index) { open_.erase(index); }

bool MemoryCollector::Open(size_t index, const Entry&, std::string*) {
  // Indices may leave gaps: opening 2 first makes three vectors, with 0 and 1 empty.
  if (files_.size() <= index) files_.resize(index + 1);
  files_[index].clear();
  return true;
}

bool MemoryCollector::Write(size_t index, const uint8_t* data, size_t n, std::string* error) {
  total_ += n;
  if (total_ > limit_) {
    overflow_ = true;
    *error = "too large for memory";
    return false;
  }
  if (files_.size() <= index) files_.resize(index + 1);
  files_[index].insert(files_[index].end(), data, data + n);
  return true;
}

void MemoryCollector::Abort(size_t index) {
  // The swap frees the storage, where clear() would keep the capacity; the slot stays, so other
  // indices do not move.
  if (index < files_.size()) std::vector<uint8_t>().swap(files_[index]);
}

bool CountingWriter::Write(size_t index, const uint8_t* data, size_t n, std::string* error) {
  if (!inner_->Write(index, data, n, error)) return false;
  total_ += n;
  if (counter_) counter_->fetch_add(n, std::memory_order_relaxed);
  return true;
}

size_t MemorySource::Read(uint8_t* dst, size_t n) {
  // The minimum is taken in 64 bits and is at most n, so the cast loses nothing.
  size_t k = static_cast<size_t>(std::min<uint64_t>(n, remaining_));
  if (k) std::memcpy(dst, data_, k);
  data_ += k;
  remaining_ -= k;
  total_ += k;
  return k;
}

bool VectorSink::Write(const uint8_t* data, size_t n) {
  out_->insert(out_->end(), data, data + n);
  return true;
}

}  // namespace vorn
