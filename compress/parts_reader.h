// The entry reader through which every phase of a compression reads its input: the caller's
// files, the bytes of entries appended during planning (held in memory here), and copies of
// whole files that planning has already read, which the block reading then takes from memory.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "core/io.h"

namespace vorn {

class PartsReader : public EntryReader {
 public:
  // Entries below `given` are the caller's and are read through `inner`; the others are
  // appended ones whose bytes come from AddPart, in order.
  PartsReader(EntryReader& inner, uint64_t given) : given_(given), inner_(inner) {}

  // The sequential read; a read that reaches the end of a held copy frees it.
  bool Read(size_t file, uint64_t pos, uint8_t* dst, uint64_t n) override;
  // The positional read, safe from several threads; never frees a held copy.
  bool ReadAt(size_t file, uint64_t pos, uint8_t* dst, uint64_t n) override;
  // Passes the plan on to the caller's reader without the entries served from memory.
  void ReadAhead(std::vector<std::pair<uint32_t, uint64_t>> order) override;
  std::unique_ptr<Handle> OpenFile(size_t file) override;

  // The bytes of the next appended entry (index given + number of parts so far).
  void AddPart(std::vector<uint8_t> bytes) { parts_.push_back(std::move(bytes)); }
  // The number of the caller's entries; appended entries follow them.
  uint64_t Given() const { return given_; }
  // The bytes of an appended entry; null for any other entry.
  const std::vector<uint8_t>* Part(uint64_t entry) const {
    return entry >= given_ && entry - given_ < parts_.size() ? &parts_[entry - given_] : nullptr;
  }
  // The bytes of all appended entries, which stay in memory for the whole compression.
  uint64_t PartBytes() const;
  // Keeps the bytes of the appended entries whose flag in `keep` (one per appended entry, in
  // order) is set, in their order, and drops the others.
  void KeepParts(const std::vector<uint8_t>& keep);
  // Makes room for copies of the entries below `count`, within `budget` bytes offered in all.
  void HoldRoom(uint64_t count, uint64_t budget);
  // Offers a whole file's bytes as a held copy; dropped once the offers pass the budget.
  void Hold(uint64_t entry, std::vector<uint8_t> bytes);

 private:
  class HeldHandle;
  class PartHandle;

  bool FromPart(size_t file, uint64_t pos, uint8_t* dst, uint64_t n) const;
  // Copies from entry `file`'s held copy when it holds the range; frees it at its end on request.
  bool FromHeld(size_t file, uint64_t pos, uint8_t* dst, uint64_t n, bool free_at_end);

  const uint64_t given_;
  std::vector<std::vector<uint8_t>> parts_;
  EntryReader& inner_;
  std::mutex mutex_;
  std::vector<std::vector<uint8_t>> held_;
  std::vector<uint8_t> held_flags_;
  uint64_t budget_ = 0;
  std::atomic<uint64_t> offered_{0};
  std::atomic<bool> holding_{false};
};

}  // namespace vorn
