#include "compress/plan/groups.h"

#include <algorithm>
#include <array>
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

struct Pair {
  uint32_t a, b;
  uint64_t shared = 0;
};

// The samples each pair of a bucket's files share, in the pair order i < j of the members:
// pair (i, j) at i * m - i * (i + 1) / 2 + j - i - 1. The members' fingerprints are read side by
// side in one merge, so the cost follows the samples, not the pairs.
std::vector<uint64_t> SharedCounts(const std::vector<uint32_t>& members,
                                   const std::vector<std::vector<uint64_t>>& prints) {
  const size_t m = members.size();
  std::vector<uint64_t> shared(m * (m - 1) / 2, 0);
  std::vector<size_t> at(m, 0);
  auto later = [&](size_t x, size_t y) { return prints[members[x]][at[x]] > prints[members[y]][at[y]]; };
  std::vector<size_t> heads;  // a min-heap of the members with samples left, by their next sample
  for (size_t i = 0; i < m; ++i)
    if (!prints[members[i]].empty()) heads.push_back(i);
  std::make_heap(heads.begin(), heads.end(), later);
  std::vector<size_t> same;
  while (!heads.empty()) {
    const uint64_t v = prints[members[heads.front()]][at[heads.front()]];
    same.clear();
    while (!heads.empty() && prints[members[heads.front()]][at[heads.front()]] == v) {
      std::pop_heap(heads.begin(), heads.end(), later);
      same.push_back(heads.back());
      heads.pop_back();
    }
    std::sort(same.begin(), same.end());
    for (size_t x = 0; x < same.size(); ++x)
      for (size_t y = x + 1; y < same.size(); ++y) {
        const size_t i = same[x], j = same[y];
        ++shared[i * m - i * (i + 1) / 2 + j - i - 1];
      }
    for (size_t i : same)
      if (++at[i] < prints[members[i]].size()) {
        heads.push_back(i);
        std::push_heap(heads.begin(), heads.end(), later);
      }
  }
  return shared;
}

uint32_t Find(std::vector<uint32_t>& root, uint32_t f) {
  while (root[f] != f) f = root[f];
  return f;
}

constexpr size_t kLanes = 4;
constexpr size_t kGearSpan = 64;  // the hash after a byte depends on the last 64 bytes alone

// Appends the gear samples of n bytes to `out` and returns the hash after them, `a` being the
// hash before them. The bytes are hashed as four stretches side by side (the chain of one hash
// waits on each step), each begun on the 64 bytes in front of it; the samples come out of order.
uint64_t GearSamples(const std::array<uint64_t, 256>& gear, const uint8_t* p, size_t n, uint64_t a,
                     std::vector<uint64_t>* out) {
  // One hash over [from, to), from `a`.
  auto plain = [&](size_t from, size_t to) {
    for (size_t i = from; i < to; ++i) {
      a = 2 * a + gear[p[i]];
      if (a < kGearSampleBelow) out->push_back(a);
    }
  };
  const size_t lane = n / kLanes;
  if (lane < kGearSpan) {
    plain(0, n);
    return a;
  }
  uint64_t h[kLanes] = {a};
  for (size_t k = 1; k < kLanes; ++k)
    for (size_t i = k * lane - kGearSpan; i < k * lane; ++i) h[k] = 2 * h[k] + gear[p[i]];
  for (size_t i = 0; i < lane; ++i) {
    for (size_t k = 0; k < kLanes; ++k) {
      h[k] = 2 * h[k] + gear[p[k * lane + i]];
      if (h[k] < kGearSampleBelow) out->push_back(h[k]);
    }
  }
  a = h[kLanes - 1];
  plain(kLanes * lane, n);
  return a;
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
    a = GearSamples(gear, buffer.data(), static_cast<size_t>(n), a, out);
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
  for (const auto& [key, members] : buckets)
    if (members.size() >= 2) grouped.insert(grouped.end(), members.begin(), members.end());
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
  // The pairs that share anything, buckets in order and within one the pairs in order i < j.
  std::vector<Pair> pairs;
  for (const auto& [key, members] : buckets) {
    if (members.size() < 2) continue;
    const std::vector<uint64_t> shared = SharedCounts(members, prints);
    size_t k = 0;
    for (size_t i = 0; i < members.size(); ++i)
      for (size_t j = i + 1; j < members.size(); ++j, ++k)
        if (shared[k] != 0) pairs.push_back({members[i], members[j], shared[k]});
  }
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
