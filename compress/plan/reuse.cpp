/*
 * Measures how much repeated content a list of files holds and how far apart the repeats lie, to
 * judge what cuts between segments cost and how large a window is worth using. ProfileReuse
 * samples the files in parallel, then walks the samples on one thread in list order, counting
 * repeats that cross a cut or reach certain distances. The small functions at the end turn those
 * counts into decisions by percentage.
 */
#include "compress/plan/reuse.h"

#include <cstdio>
#include <unordered_map>

#include "compress/plan/gear.h"
#include "core/exec/parallel_for.h"

namespace vorn {
namespace {

constexpr uint64_t kSegment = 32ull << 20;
constexpr uint64_t kNearest = 256ull << 10;

struct Sample {
  uint64_t hash, offset;
};

struct Seen {
  uint32_t segment;
  uint64_t position;
};

bool Stopped(const std::atomic<bool>* cancel) { return cancel && cancel->load(); }

}  // namespace

bool ProfileReuse(EntryReader& reader, const std::vector<Entry>& entries, const std::vector<uint32_t>& list,
                  int threads, const std::atomic<bool>* cancel,
                  const std::function<void(size_t, std::vector<uint8_t>&&)>& keep, bool debug, ReuseProfile* out) {
  *out = ReuseProfile{};
  const std::array<uint64_t, 256>& gear = GearTable();
  std::vector<std::vector<Sample>> samples(list.size());
  bool read_all = ParallelFor(list.size(), threads, [&](size_t k) {
    if (Stopped(cancel)) return false;
    const uint32_t e = list[k];
    const uint64_t size = entries[e].size;
    std::vector<uint8_t> bytes(size);
    if (size > 0 && !reader.ReadAt(e, 0, bytes.data(), size)) return false;
    std::vector<Sample>& mine = samples[k];
    mine.reserve(size / 128);
    uint64_t a = 0;
    for (uint64_t t = 0; t < size; ++t) {
      // Doubling pushes a byte out of the 64-bit value after 64 steps, so the hash depends on the
      // last 64 bytes and equal content gives equal samples wherever it stands.
      a = 2 * a + gear[bytes[t]];
      if (a < kGearSampleBelow) mine.push_back({a, t});
    }
    if (keep) keep(e, std::move(bytes));
    return true;
  });
  if (!read_all || Stopped(cancel)) return false;

  size_t total = 0;
  for (const auto& s : samples) total += s.size();
  std::unordered_map<uint64_t, Seen> seen;
  seen.reserve(total);
  uint64_t sum = 0, fill = 0, bytes = 0;
  uint32_t segment = 0;
  for (size_t k = 0; k < list.size(); ++k) {
    const uint64_t size = entries[list[k]].size;
    // A cut falls only between files, so a file above 32 MiB fills a segment alone.
    if (k > 0 && fill + size > kSegment) {
      ++segment;
      fill = 0;
    }
    fill += size;
    for (const Sample& s : samples[k]) {
      ++out->hashes;
      const uint64_t p = sum + s.offset;
      auto [it, added] = seen.try_emplace(s.hash, Seen{segment, p});
      if (added) continue;
      if (it->second.segment != segment) ++out->lost;
      const uint64_t distance = p - it->second.position;
      // The counts are cumulative: a repeat 1 MiB back raises far[0], far[1] and far[2], for 256
      // KiB, 512 KiB and 1 MiB.
      for (size_t d = 0; d < out->far.size() && distance >= (kNearest << d); ++d) ++out->far[d];
      it->second = Seen{segment, p};
    }
    std::vector<Sample>().swap(samples[k]);
    sum += size;
    bytes += size;
  }
  if (debug && !list.empty())
    std::fprintf(stderr,
                 "reuse: class %d, %zu files, %llu bytes: %llu hashes, %llu lost to the cuts, beyond 16/32/64/128 MiB "
                 "%llu/%llu/%llu/%llu\n",
                 entries[list[0]].file_class, list.size(), static_cast<unsigned long long>(bytes),
                 static_cast<unsigned long long>(out->hashes), static_cast<unsigned long long>(out->lost),
                 static_cast<unsigned long long>(out->far[6]), static_cast<unsigned long long>(out->far[7]),
                 static_cast<unsigned long long>(out->far[8]), static_cast<unsigned long long>(out->far[9]));
  return true;
}

bool LosesToCuts(const ReuseProfile& p) { return p.hashes != 0 && 100 * p.lost >= 12 * p.hashes; }

// Covers 6 percent up to just below the 12 where LosesToCuts begins: 60 to 119 lost of 1000.
bool LosesSomeToCuts(const ReuseProfile& p) {
  return p.hashes != 0 && 6 * p.hashes <= 100 * p.lost && 100 * p.lost < 12 * p.hashes;
}

// Keeps the preferred index while at most 1 percent of the samples repeat from that distance or
// farther. Otherwise it returns 9 when `big` is set or over 1 percent reach 64 MiB, and else 8.
uint8_t ReuseWindow(const ReuseProfile& p, uint8_t preferred, bool big) {
  if (preferred < p.far.size() && 100 * p.far[preferred] <= p.hashes) return preferred;
  return big || 100 * p.far[8] > p.hashes ? 9 : 8;
}

}  // namespace vorn
