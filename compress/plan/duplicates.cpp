/*
 * Finds equal files by narrowing in passes: grouping by size, a CRC of the first 64 KiB, a CRC of
 * the whole file, then a byte comparison that alone decides. The threads share arrays indexed by
 * entry, and each pass relies on what the one before put there. Matches stay in a local array
 * until cancellation and read failures are ruled out, so the entries are written last.
 */
#include "compress/plan/duplicates.h"

#include <algorithm>
#include <map>
#include <memory>

#include "core/crc32c.h"
#include "core/exec/parallel_for.h"

namespace vorn {
namespace {

constexpr uint64_t kPrefix = 64 * 1024;
constexpr uint64_t kPiece = 1ull << 20;

bool Stopped(const std::atomic<bool>* cancel) { return cancel && cancel->load(); }

// CRC-32C of the first `length` bytes of a file, read in pieces of 1 MiB.
bool CrcOf(EntryReader& reader, uint32_t file, uint64_t length, const std::atomic<bool>* cancel, uint32_t* crc) {
  *crc = 0;
  if (length == 0) return true;
  std::unique_ptr<EntryReader::Handle> handle = reader.OpenFile(file);
  if (!handle) return false;
  std::vector<uint8_t> buffer(std::min(length, kPiece));
  uint32_t state = 0;
  for (uint64_t at = 0; at < length;) {
    if (Stopped(cancel)) return false;
    uint64_t n = std::min(length - at, kPiece);
    if (!handle->ReadAt(at, buffer.data(), n)) return false;
    state = Crc32c(state, buffer.data(), n);
    at += n;
  }
  *crc = state;
  return true;
}

// Whether two files of `size` bytes hold the same bytes; false in `*failed` when one cannot be read.
bool SameBytes(EntryReader& reader, uint32_t a, uint32_t b, uint64_t size, bool* failed) {
  *failed = false;
  if (size == 0) return true;
  std::unique_ptr<EntryReader::Handle> ha = reader.OpenFile(a), hb = reader.OpenFile(b);
  // The assignment yields true, so its negation sets the flag and returns false in one step.
  if (!ha || !hb) return !(*failed = true);
  std::vector<uint8_t> x(std::min(size, kPiece)), y(x.size());
  for (uint64_t at = 0; at < size;) {
    uint64_t n = std::min(size - at, kPiece);
    if (!ha->ReadAt(at, x.data(), n) || !hb->ReadAt(at, y.data(), n)) return !(*failed = true);
    if (!std::equal(x.begin(), x.begin() + static_cast<ptrdiff_t>(n), y.begin())) return false;
    at += n;
  }
  return true;
}

}  // namespace

bool FindDuplicates(const std::vector<uint32_t>& list, std::vector<Entry>& entries, EntryReader& reader, int threads,
                    const std::atomic<bool>* cancel, std::string* error) {
  std::map<uint64_t, std::vector<uint32_t>> by_size;
  // Members keep the order of the list, which later makes the earliest copy the one the others
  // point at.
  for (uint32_t i : list) by_size[entries[i].size].push_back(i);
  std::vector<std::vector<uint32_t>> groups;
  for (auto& [size, members] : by_size)
    if (members.size() > 1) groups.push_back(std::move(members));
  std::vector<uint32_t> members;
  for (const auto& g : groups) members.insert(members.end(), g.begin(), g.end());

  const size_t n = entries.size();
  std::vector<uint32_t> prefix(n, 0), full(n, 0), result(n, kNotDuplicate);
  // Bytes rather than a vector of bool, whose packed bits threads could not set side by side
  // without a race.
  std::vector<uint8_t> unreadable(n, 0);

  ParallelFor(members.size(), threads, [&](size_t k) {
    uint32_t i = members[k];
    if (!CrcOf(reader, i, std::min(entries[i].size, kPrefix), cancel, &prefix[i])) unreadable[i] = 1;
    // The prefix CRC already covers the whole of such a file, so the second pass leaves it out.
    if (entries[i].size <= kPrefix) full[i] = prefix[i];
    return true;
  });

  // Whether another readable member of b's group has b's prefix CRC.
  auto prefix_shared = [&](const std::vector<uint32_t>& group, uint32_t b) {
    for (uint32_t m : group)
      if (m != b && !unreadable[m] && prefix[m] == prefix[b]) return true;
    return false;
  };
  std::vector<uint32_t> selected;
  for (const auto& g : groups) {
    if (entries[g[0]].size <= kPrefix) continue;
    for (uint32_t b : g) {
      size_t same = std::count_if(g.begin(), g.end(), [&](uint32_t m) { return prefix[m] == prefix[b]; });
      if (!unreadable[b] && same >= 2) selected.push_back(b);
    }
  }
  ParallelFor(selected.size(), threads, [&](size_t k) {
    uint32_t i = selected[k];
    if (!CrcOf(reader, i, entries[i].size, cancel, &full[i])) unreadable[i] = 1;
    return true;
  });

  ParallelFor(groups.size(), threads, [&](size_t k) {
    const std::vector<uint32_t>& group = groups[k];
    const uint64_t size = entries[group[0]].size;
    std::vector<std::pair<uint32_t, uint32_t>> representatives;
    for (uint32_t b : group) {
      if (Stopped(cancel)) return false;
      // A larger file whose prefix CRC no other shares was not read in full: its full CRC is still
      // 0 and must not enter the comparison.
      if (unreadable[b] || (size > kPrefix && !prefix_shared(group, b))) continue;
      bool matched = false;
      for (const auto& [crc, r] : representatives) {
        // Representatives with different bytes can share a CRC, so a failed comparison of bytes
        // goes on to the next one.
        if (crc != full[b]) continue;
        bool failed;
        if (SameBytes(reader, r, b, size, &failed)) {
          result[b] = r;
          matched = true;
          break;
        }
        if (failed) {
          unreadable[b] = 1;
          // Set only to keep b from becoming a representative; no duplicate is recorded for it.
          matched = true;
          break;
        }
      }
      if (!matched) representatives.push_back({full[b], b});
    }
    return true;
  });

  // Tested before the read failures because a cancelled CRC also marks its file unreadable, which
  // would otherwise be reported as a read error.
  if (Stopped(cancel)) {
    *error = kCancelledError;
    return false;
  }
  // Goes by entry index, so with several unreadable files the name reported does not depend on
  // which thread failed first.
  for (size_t i = 0; i < n; ++i) {
    if (unreadable[i]) {
      *error = "cannot read " + entries[i].name;
      return false;
    }
  }
  for (size_t i = 0; i < n; ++i)
    if (result[i] != kNotDuplicate) entries[i].duplicate_of = result[i];
  return true;
}

}  // namespace vorn
