#include "compress/plan/groups.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <utility>

#include "compress/plan/gear.h"
#include "core/exec/parallel_for.h"

namespace vorn {
namespace {

constexpr uint64_t kMiB = 1ull << 20;
constexpr uint64_t kLargeFile = 4 * kMiB;

bool Stopped(const std::atomic<bool>* cancel) { return cancel && cancel->load(); }

uint64_t SharedCount(const std::vector<uint64_t>& a, const std::vector<uint64_t>& b) {
  uint64_t n = 0;
  for (size_t i = 0, j = 0; i < a.size() && j < b.size();) {
    if (a[i] < b[j]) {
      ++i;
    } else if (b[j] < a[i]) {
      ++j;
    } else {
      ++n, ++i, ++j;
    }
  }
  return n;
}

struct Pair {
  uint32_t a, b;
  uint64_t shared = 0;
};

uint32_t Find(std::vector<uint32_t>& root, uint32_t f) {
  while (root[f] != f) f = root[f];
  return f;
}

}  // namespace

bool Fingerprint(EntryReader& reader, size_t entry, uint64_t size, const std::atomic<bool>* cancel,
                 std::vector<uint64_t>* out) {
  out->clear();
  std::unique_ptr<EntryReader::Handle> file = reader.OpenFile(entry);
  if (!file) return false;
  const std::array<uint64_t, 256>& gear = GearTable();
  std::vector<uint8_t> buffer(std::min(size, kMiB));
  out->reserve(size / 200);
  uint64_t a = 0;
  for (uint64_t at = 0; at < size;) {
    if (Stopped(cancel)) return false;
    uint64_t n = std::min(size - at, kMiB);
    if (!file->ReadAt(at, buffer.data(), n)) return false;
    for (uint64_t i = 0; i < n; ++i) {
      a = 2 * a + gear[buffer[i]];
      if (a < kGearSampleBelow) out->push_back(a);
    }
    at += n;
  }
  std::sort(out->begin(), out->end());
  out->erase(std::unique(out->begin(), out->end()), out->end());
  return true;
}

bool FindGroups(const std::vector<Entry>& entries, const std::vector<uint8_t>& kinds, EntryReader& reader,
                int threads, const std::atomic<bool>* cancel, const GroupOptions& options,
                std::vector<uint32_t>* roots, std::string* error) {
  roots->assign(entries.size(), kNotDuplicate);
  std::map<std::pair<uint8_t, uint8_t>, std::vector<uint32_t>> buckets;
  if (options.enabled) {
    for (uint32_t i = 0; i < entries.size(); ++i) {
      const Entry& e = entries[i];
      if (!e.directory && !e.IsDuplicate() && !e.rebuilt && e.size >= kLargeFile)
        buckets[{e.file_class, kinds[i]}].push_back(i);
    }
  }
  std::vector<uint32_t> grouped;
  std::vector<Pair> pairs;
  for (const auto& [key, members] : buckets) {
    if (members.size() < 2) continue;
    grouped.insert(grouped.end(), members.begin(), members.end());
    for (size_t i = 0; i < members.size(); ++i)
      for (size_t j = i + 1; j < members.size(); ++j) pairs.push_back({members[i], members[j]});
  }
  if (grouped.empty()) return true;

  std::vector<std::vector<uint64_t>> prints(entries.size());
  std::vector<uint8_t> unreadable(entries.size(), 0);
  ParallelFor(grouped.size(), threads, [&](size_t k) {
    uint32_t f = grouped[k];
    if (!Fingerprint(reader, f, entries[f].size, cancel, &prints[f])) unreadable[f] = 1;
    return !Stopped(cancel);
  });
  if (Stopped(cancel)) {
    *error = kCancelledError;
    return false;
  }
  for (uint32_t f : grouped) {
    if (unreadable[f]) {
      *error = "cannot read " + entries[f].name;
      return false;
    }
  }
  ParallelFor(pairs.size(), threads, [&](size_t k) {
    pairs[k].shared = SharedCount(prints[pairs[k].a], prints[pairs[k].b]);
    return true;
  });
  prints.clear();
  std::stable_sort(pairs.begin(), pairs.end(), [](const Pair& x, const Pair& y) { return x.shared > y.shared; });

  std::vector<uint32_t>& root = *roots;
  std::vector<uint64_t> sum(entries.size(), 0);
  for (uint32_t f : grouped) {
    root[f] = f;
    sum[f] = entries[f].size;
  }
  for (const Pair& p : pairs) {
    const uint64_t est = p.shared * 256;
    const Entry& a = entries[p.a];
    const Entry& b = entries[p.b];
    uint32_t ra = Find(root, p.a), rb = Find(root, p.b);
    const uint64_t f = a.file_class == kClassCompressed ? 10 : 2;
    const bool join = est >= kMiB && ra != rb && f * est >= std::min(a.size, b.size) &&
                      sum[ra] + sum[rb] <= options.block_limit;
    if (options.debug && est != 0)
      std::fprintf(stderr, "group: %10llu shared of %llu, %llu%s: %s | %s\n", static_cast<unsigned long long>(est),
                   static_cast<unsigned long long>(a.size), static_cast<unsigned long long>(b.size),
                   join ? " joined" : "", a.name.c_str(), b.name.c_str());
    if (!join) continue;
    uint32_t lo = std::min(ra, rb), hi = std::max(ra, rb);
    root[hi] = lo;
    sum[lo] += sum[hi];
  }
  for (uint32_t f : grouped) root[f] = Find(root, f);
  return true;
}

}  // namespace vorn
