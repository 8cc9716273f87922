// The embedded-stream phase alone over some folders: how many files are searched, how many
// deflate streams are found, how many zlib settings remake, how many stay plain and why, and
// the phase's time and peak memory. Not a test.
//
//   deflate_survey FOLDER... [--threads N] [--no-png]
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "compress/parts_reader.h"
#include "compress/plan/embedded_streams.h"
#include "core/disk/collect.h"
#include "core/disk/disk_reader.h"
#include "core/fs/machine.h"

// Collects the folders' entries and paths, puts a PartsReader over the disk reader and hands both
// entries and reader to FindEmbeddedStreams, the only step that is timed. The counts come from its
// result, while the size of the parts is read from the entries that lie past the collected paths.
// Nothing is compressed or written to an archive here. Exit codes tell the stages apart: 1 for
// usage, 2 for collecting and 3 for the search.
int main(int argc, char** argv) {
  std::vector<std::string> roots;
  vorn::EmbeddedOptions options;
  options.threads = 1;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--threads" && i + 1 < argc) {
      options.threads = std::atoi(argv[++i]);
    } else if (arg == "--no-png") {
      options.png = false;
    } else {
      roots.push_back(arg);
    }
  }
  // Set after the loop because the budget depends on the final thread count, wherever --threads
  // stood among the arguments.
  options.memory = vorn::DefaultMemoryBudget(options.threads);
  if (roots.empty()) {
    std::fprintf(stderr, "usage: deflate_survey FOLDER... [--threads N] [--no-png]\n");
    return 1;
  }
  std::vector<vorn::Entry> entries;
  std::vector<std::filesystem::path> paths;
  std::string error;
  if (!vorn::CollectInputs(roots, &entries, &paths, &error, nullptr)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 2;
  }
  // Summed before the search, so that entries for parts do not count as input.
  uint64_t input = 0;
  for (const vorn::Entry& e : entries) input += e.size;
  // The reader gets the address of paths, which is declared earlier and so outlives it. The count
  // given to parts is that of the collected entries, before the search.
  vorn::DiskReader disk(&paths);
  vorn::PartsReader parts(disk, entries.size());
  vorn::EmbeddedResult result;
  const auto start = std::chrono::steady_clock::now();
  const bool ok = vorn::FindEmbeddedStreams(entries, parts, options, &result, &error);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!ok) {
    std::fprintf(stderr, "failed: %s\n", error.c_str());
    return 3;
  }
  uint64_t part_bytes = 0;
  // Entries with an index below paths.size() are files on disk; those after them are parts. With
  // 10 paths and 13 entries, entries 10 to 12 are summed.
  for (size_t i = paths.size(); i < entries.size(); ++i) part_bytes += entries[i].size;
  rusage usage{};
  // The peak covers the process from its start, so collecting is included here though not in the
  // seconds. Linux gives it in KiB, hence the division by 1024 for MiB.
  getrusage(RUSAGE_SELF, &usage);
  const vorn::EmbeddedCounts& c = result.counts;
  std::printf("%llu files, %.2f MB; %llu searched; %llu streams: %llu zlib-matched, %llu by record, "
              "%llu by the re-creation engine, %llu not remade, %llu not tried (first two of their file unmatched), %llu over the budget; "
              "%llu files rebuilt, %.2f MB of parts; %.2f s, peak memory %.1f MiB, %d threads\n",
              static_cast<unsigned long long>(paths.size()), input / 1e6,
              static_cast<unsigned long long>(c.candidates), static_cast<unsigned long long>(c.streams),
              static_cast<unsigned long long>(c.matched), static_cast<unsigned long long>(c.by_record),
              static_cast<unsigned long long>(c.preflated), static_cast<unsigned long long>(c.unmatched),
              static_cast<unsigned long long>(c.not_tried),
              static_cast<unsigned long long>(c.over_budget), static_cast<unsigned long long>(c.files_rebuilt),
              part_bytes / 1e6, seconds, usage.ru_maxrss / 1024.0, options.threads);
  return 0;
}
