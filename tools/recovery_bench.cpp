// Recovery-record benchmark and long repair trials, on one core.
//
//   recovery_bench speed [MiB]   record creation at 3 % and 30 % of an archive of MiB (default
//                                1024), and the repair of the most damage each record stands for
//   recovery_bench trials [n]    n rounds of random damage within the limit, over archives of
//                                several sizes up to 200 MiB, each repaired and compared byte for
//                                byte
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "core/fs/file_archive.h"
#include "core/memory_io.h"
#include "core/recovery/recovery_record.h"

namespace {

using vorn::MemoryArchive;
using namespace vorn::recovery;
using Clock = std::chrono::steady_clock;

double Since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Pseudo-random bytes, the same for the same seed. Whole 8-byte words are filled, so a size of
// 1003 gets 1000 random bytes and 3 zeros at the end.
std::vector<uint8_t> Archive(size_t size, uint64_t seed) {
  std::vector<uint8_t> bytes(size);
  std::mt19937_64 rng(seed);
  for (size_t i = 0; i + 8 <= size; i += 8) {
    uint64_t v = rng();
    memcpy(bytes.data() + i, &v, 8);
  }
  return bytes;
}

// Damages `per_group(n, r)` distinct data blocks of every group.
template <typename PerGroup>
uint64_t Damage(std::vector<uint8_t>* file, const Layout& l, std::mt19937_64* rng, PerGroup per_group) {
  uint64_t total = 0;
  for (uint64_t g = 0; g < l.groups(); ++g) {
    // Both tables hold running bounds, entry g + 1 closing group g: n is the group's count of data
    // blocks and r its count of recovery blocks.
    uint64_t first = l.group_bounds[g], n = l.group_bounds[g + 1] - first;
    uint64_t r = l.recovery_offsets[g + 1] - l.recovery_offsets[g];
    std::vector<uint64_t> pick(n);
    for (uint64_t i = 0; i < n; ++i) pick[i] = first + i;
    std::shuffle(pick.begin(), pick.end(), *rng);
    // Keeping the front of a shuffled list gives distinct blocks. per_group must not return more
    // than n, since resize would then append zeros, which stand for block 0.
    pick.resize(per_group(n, r));
    for (uint64_t b : pick) {
      // One byte per picked block is changed. The last block may be partial, so the position is
      // clamped: with 4096-byte blocks and 10000 bytes of data, block 2 at offset 3000 would be
      // 11192 and becomes 9999, still in block 2. The XOR value runs from 1 to 255, so the byte
      // really changes.
      uint64_t at = std::min(b * l.block_size + (*rng)() % l.block_size, l.data_size - 1);
      (*file)[at] ^= static_cast<uint8_t>(1 + (*rng)() % 255);
    }
    total += pick.size();
  }
  return total;
}

// Repairs `file` into a temporary file; true when the repaired archive starts with `archive`.
bool RepairAndCompare(const std::vector<uint8_t>& file, const Layout& layout, const std::vector<uint8_t>& archive,
                      double* seconds) {
  auto dir = std::filesystem::temp_directory_path();
  // The process id keeps runs going on at the same time from sharing an output file.
  auto out = dir / ("recovery_bench_" + std::to_string(getpid()) + ".qel");
  std::filesystem::remove(out);
  MemoryArchive source(file);
  Report report;
  std::string error;
  auto start = Clock::now();
  bool ok = Repair(source, layout, out.string(), &report, &error);
  *seconds = Since(start);
  if (!ok) {
    fprintf(stderr, "repair failed: %s\n", error.c_str());
    return false;
  }
  vorn::FileArchiveSource repaired(out.string(), false);
  std::vector<uint8_t> back(repaired.Size());
  // The size must match exactly, so extra bytes after the archive count as a mismatch too. The
  // clock has already stopped, which keeps this reading out of the repair time.
  ok = back.size() == archive.size() && repaired.ReadAt(0, back.data(), back.size()) && back == archive;
  std::filesystem::remove(out);
  return ok;
}

int Speed(size_t mib) {
  const std::vector<uint8_t> archive = Archive(mib << 20, 1);
  printf("archive %zu MiB\n", mib);
  for (int percent : {3, 30}) {
    MemoryArchive file;
    file.bytes().reserve(archive.size() + archive.size() / 2);  // the record is made, not the vector's growth
    // Copy assignment reuses the reserved storage, leaving Append room for half the archive's size
    // before the vector must grow.
    file.bytes() = archive;
    std::string error;
    auto start = Clock::now();
    if (!Append(file, percent, &error)) {
      fprintf(stderr, "%s\n", error.c_str());
      return 1;
    }
    double s = Since(start);
    Layout layout;
    // The layout is read back from the finished file; Damage and Repair both work from it.
    ReadEnd(file, file.Size(), &layout);
    printf("  %2d%%: record %llu bytes in %.2f s, %.0f MB/s of archive\n", percent,
           static_cast<unsigned long long>(layout.RecordSize()), s, archive.size() / 1e6 / s);
    std::mt19937_64 rng(percent);
    // Damage goes into a copy, and the untouched archive stays as the reference for the
    // comparison.
    std::vector<uint8_t> damaged = file.bytes();
    // Returning r damages as many data blocks in each group as it has recovery blocks.
    uint64_t blocks = Damage(&damaged, layout, &rng, [](uint64_t, uint64_t r) { return r; });
    double repair = 0;
    bool ok = RepairAndCompare(damaged, layout, archive, &repair);
    printf("       repair of %llu damaged blocks (all each group stands for): %.2f s, %s\n",
           static_cast<unsigned long long>(blocks), repair, ok ? "identical" : "MISMATCH");
    if (!ok) return 1;
  }
  return 0;
}

// One generator with a fixed seed drives sizes, contents, percentages and damage, so a failing
// trial comes back when the same build is run again.
int Trials(int rounds) {
  std::mt19937_64 rng(11);
  const size_t sizes[] = {1000, 70000, 3 << 20, 40 << 20, 200 << 20};
  int failures = 0, runs = 0;
  for (int round = 0; round < rounds; ++round)
    for (size_t size : sizes) {
      // Takes off less than a tenth, so 1000 becomes 901 to 1000 and the sizes do not stay on
      // round block boundaries.
      const std::vector<uint8_t> archive = Archive(size - rng() % (size / 10), rng());
      int percent = 1 + static_cast<int>(rng() % 100);
      MemoryArchive file(archive);
      std::string error;
      Layout layout;
      if (!Append(file, percent, &error) || !ReadEnd(file, file.Size(), &layout)) {
        fprintf(stderr, "%s\n", error.c_str());
        return 1;
      }
      std::vector<uint8_t> damaged = file.bytes();
      // Between 1 and r blocks per group, so every group is hit and none beyond its limit. r must
      // be at least 1 because it is the divisor.
      uint64_t blocks = Damage(&damaged, layout, &rng, [&](uint64_t, uint64_t r) { return 1 + rng() % r; });
      double seconds = 0;
      bool ok = RepairAndCompare(damaged, layout, archive, &seconds);
      ++runs;
      // A bad repair is counted and the trials go on, whereas a record that cannot be made or read
      // back ends them at once.
      if (!ok) ++failures;
      printf("%9zu bytes at %3d%%: %6llu blocks damaged, repaired in %.2f s: %s\n", archive.size(), percent,
             static_cast<unsigned long long>(blocks), seconds, ok ? "identical" : "MISMATCH");
      // Large rounds take long; flushing shows each result as it comes even when the output goes
      // to a pipe or file.
      fflush(stdout);
    }
  printf("%d of %d repairs identical\n", runs - failures, runs);
  // The exit status is 1 on any mismatch, so a script can rely on it without reading the output.
  return failures ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "speed";
  if (mode == "speed") return Speed(argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 1024);
  if (mode == "trials") return Trials(argc > 2 ? std::atoi(argv[2]) : 3);
  fprintf(stderr, "usage: recovery_bench speed [MiB] | trials [rounds]\n");
  return 1;
}
