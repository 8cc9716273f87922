/*
 * Serves reads from three places: bytes of appended entries, held copies of the caller's files,
 * and the inner reader. An index at or above given_ goes to parts_ alone; a lower one tries the
 * held copy and falls back to inner_. The mutex guards the held copies and their flags, while
 * parts_ has no lock, so adding or dropping parts must not overlap with reads. HoldRoom comes
 * before Hold, which otherwise has no room to keep anything.
 */
#include "compress/parts_reader.h"

#include <algorithm>
#include <cstring>

namespace vorn {
namespace {

// Subtracts instead of adding so that a huge pos + n cannot wrap: pos 8, n 4, size 10 leaves 2,
// which is too few.
bool Within(uint64_t pos, uint64_t n, uint64_t size) { return pos <= size && size - pos >= n; }

}  // namespace

class PartsReader::PartHandle : public EntryReader::Handle {
 public:
  PartHandle(const PartsReader& reader, size_t file) : reader_(reader), file_(file) {}
  bool ReadAt(uint64_t pos, uint8_t* dst, uint64_t n) override { return reader_.FromPart(file_, pos, dst, n); }

 private:
  const PartsReader& reader_;
  size_t file_;
};

class PartsReader::HeldHandle : public EntryReader::Handle {
 public:
  HeldHandle(PartsReader& reader, size_t file) : reader_(reader), file_(file) {}
  bool ReadAt(uint64_t pos, uint8_t* dst, uint64_t n) override {
    // A sequential Read may have freed the copy since this handle was opened; the inner reader
    // then supplies the bytes.
    if (reader_.FromHeld(file_, pos, dst, n, false)) return true;
    return reader_.inner_.ReadAt(file_, pos, dst, n);
  }

 private:
  PartsReader& reader_;
  size_t file_;
};

bool PartsReader::FromPart(size_t file, uint64_t pos, uint8_t* dst, uint64_t n) const {
  uint64_t k = file - given_;
  if (k >= parts_.size()) return false;
  const std::vector<uint8_t>& part = parts_[k];
  if (!Within(pos, n, part.size())) return false;
  if (n) std::memcpy(dst, part.data() + pos, n);
  return true;
}

bool PartsReader::FromHeld(size_t file, uint64_t pos, uint8_t* dst, uint64_t n, bool free_at_end) {
  // Spares reads the lock until the first copy is held.
  if (!holding_.load()) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  if (file >= held_flags_.size() || !held_flags_[file]) return false;
  std::vector<uint8_t>& copy = held_[file];
  if (!Within(pos, n, copy.size())) return false;
  if (n) std::memcpy(dst, copy.data() + pos, n);
  if (free_at_end && pos + n == copy.size()) {
    // Swapping with an empty vector gives the memory back, which clear() need not do.
    std::vector<uint8_t>().swap(copy);
    held_flags_[file] = 0;
  }
  return true;
}

uint64_t PartsReader::PartBytes() const {
  uint64_t total = 0;
  for (const std::vector<uint8_t>& part : parts_) total += part.size();
  return total;
}

void PartsReader::KeepParts(const std::vector<uint8_t>& keep) {
  size_t to = 0;
  for (size_t from = 0; from < parts_.size(); ++from)
    if (from < keep.size() && keep[from]) {
      // Parts shift down and are renumbered: with keep 1, 0, 1 the third part becomes the second.
      // Skipping equal positions avoids moving a vector onto itself.
      if (to != from) parts_[to] = std::move(parts_[from]);
      ++to;
    }
  parts_.resize(to);
}

bool PartsReader::Read(size_t file, uint64_t pos, uint8_t* dst, uint64_t n) {
  if (file >= given_) return FromPart(file, pos, dst, n);
  if (FromHeld(file, pos, dst, n, true)) return true;
  return inner_.Read(file, pos, dst, n);
}

bool PartsReader::ReadAt(size_t file, uint64_t pos, uint8_t* dst, uint64_t n) {
  if (file >= given_) return FromPart(file, pos, dst, n);
  if (FromHeld(file, pos, dst, n, false)) return true;
  return inner_.ReadAt(file, pos, dst, n);
}

void PartsReader::ReadAhead(std::vector<std::pair<uint32_t, uint64_t>> order) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto served_here = [&](const std::pair<uint32_t, uint64_t>& item) {
    return item.first >= given_ || (item.first < held_flags_.size() && held_flags_[item.first]);
  };
  order.erase(std::remove_if(order.begin(), order.end(), served_here), order.end());
  inner_.ReadAhead(std::move(order));
}

std::unique_ptr<EntryReader::Handle> PartsReader::OpenFile(size_t file) {
  if (file >= given_) return std::make_unique<PartHandle>(*this, file);
  if (!holding_.load()) return inner_.OpenFile(file);
  std::lock_guard<std::mutex> lock(mutex_);
  if (file < held_flags_.size() && held_flags_[file]) return std::make_unique<HeldHandle>(*this, file);
  return inner_.OpenFile(file);
}

void PartsReader::HoldRoom(uint64_t count, uint64_t budget) {
  std::lock_guard<std::mutex> lock(mutex_);
  held_.resize(count);
  held_flags_.resize(count, 0);
  budget_ = budget;
}

void PartsReader::Hold(uint64_t entry, std::vector<uint8_t> bytes) {
  if (entry >= given_) return;
  uint64_t size = bytes.size();
  uint64_t before = offered_.fetch_add(size);
  // Refused offers count too: with budget 100, offers of 60, 50 and 30 keep just the first, as the
  // total stands at 110 when the third arrives.
  if (before + size > budget_) return;
  std::lock_guard<std::mutex> lock(mutex_);
  if (entry >= held_.size()) return;
  held_[entry] = std::move(bytes);
  held_flags_[entry] = 1;
  holding_.exchange(true);
}

}  // namespace vorn
