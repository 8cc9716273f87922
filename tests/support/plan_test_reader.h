// An entry reader over files in memory for the planning tests: counts the bytes read from each
// file, and fails the reads of files marked unreadable.
#pragma once

#include <atomic>
#include <cstring>
#include <memory>
#include <vector>

#include "core/io.h"
#include "core/model.h"

namespace vorn::plantest {

class CountingReader : public EntryReader {
 public:
  explicit CountingReader(const std::vector<std::vector<uint8_t>>* files)
      : files_(files), read_(files->size()), unreadable_(files->size(), 0) {}

  bool Read(size_t file, uint64_t pos, uint8_t* dst, uint64_t n) override {
    if (file >= files_->size() || unreadable_[file]) return false;
    const std::vector<uint8_t>& f = (*files_)[file];
    if (pos > f.size() || n > f.size() - pos) return false;
    if (n) std::memcpy(dst, f.data() + pos, n);
    read_[file] += n;
    return true;
  }
  bool ReadAt(size_t file, uint64_t pos, uint8_t* dst, uint64_t n) override { return Read(file, pos, dst, n); }

  uint64_t BytesRead(size_t file) const { return read_[file].load(); }
  uint64_t TotalRead() const {
    uint64_t t = 0;
    for (const auto& r : read_) t += r.load();
    return t;
  }
  void MakeUnreadable(size_t file) { unreadable_[file] = 1; }

 private:
  const std::vector<std::vector<uint8_t>>* files_;
  std::vector<std::atomic<uint64_t>> read_;
  std::vector<uint8_t> unreadable_;
};

// Files and the entries that describe them.
struct Files {
  std::vector<Entry> entries;
  std::vector<std::vector<uint8_t>> bytes;

  uint32_t Add(const std::string& name, std::vector<uint8_t> data) {
    Entry e;
    e.name = name;
    e.size = data.size();
    entries.push_back(e);
    bytes.push_back(std::move(data));
    return static_cast<uint32_t>(entries.size() - 1);
  }
  std::vector<uint32_t> All() const {
    std::vector<uint32_t> list;
    for (uint32_t i = 0; i < entries.size(); ++i) list.push_back(i);
    return list;
  }
};

// Fast pseudo-random bytes, eight at a time.
inline std::vector<uint8_t> Noise(size_t n, uint64_t seed) {
  std::vector<uint8_t> v(n);
  uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
  for (size_t i = 0; i < n; i += 8) {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    std::memcpy(v.data() + i, &x, std::min<size_t>(8, n - i));
  }
  return v;
}

}  // namespace vorn::plantest
