// vorn b: compresses one file or folder into memory per level or codec, decodes it again while
// comparing every file with the source on disk, and prints one line per trial.
#include <chrono>
#include <cstdio>

#include "cli/commands.h"
#include "cli/progress.h"
#include "cli/report.h"
#include "compress/compress.h"
#include "core/disk/collect.h"
#include "core/disk/disk_reader.h"
#include "core/extract/decompress.h"
#include "core/memory_io.h"
#include "core/fs/names.h"

namespace vorn::cli {
namespace {

double Seconds(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

// Counts in decimal megabytes: 50000000 bytes in 0.5 seconds are 100 MB/s. A time too short to
// measure gives 0 instead of a division by zero.
double Speed(uint64_t bytes, double seconds) {
  return seconds > 0 ? static_cast<double>(bytes) / 1e6 / seconds : 0.0;
}

}  // namespace

// Returns 2 when the input cannot be collected, 1 at an unknown item, 3 when any trial failed and
// 0 otherwise. It reads inputs[0] unchecked, relying on the parser to refuse a command without
// operands.
int BenchCommand(const Args& args) {
  std::vector<Entry> entries;
  std::vector<std::filesystem::path> paths;
  std::string error;
  if (!CollectInput(args.inputs[0], &entries, &paths, &error, nullptr)) {
    fprintf(stderr, "%s\n", Printable(error).c_str());
    return 2;
  }
  DiskReader reader(&paths);
  std::vector<std::string> items = args.bench_items;
  if (items.empty()) items = {"-fast", "-balanced"};

  uint64_t input = 0;
  for (const Entry& e : entries) input += e.size;
  printf("%s (%llu bytes in %zu entries), %d thread%s\n", Printable(args.Shown()).c_str(),
         static_cast<unsigned long long>(input),
         entries.size(), args.settings.resources.threads, args.settings.resources.threads > 1 ? "s" : "");

  int failed = 0;
  for (const std::string& item : items) {
    // Each trial starts from a fresh copy, so the level or codec of one item does not carry over
    // to the next.
    Settings settings = args.settings;
    // Without this, a -codec= given before the operand would still be set when an item names a
    // level.
    settings.codec.clear();
    if (!item.empty() && item[0] == '-') {
      settings.tier = FindTier(item.substr(1));
      if (!settings.tier) {
        fprintf(stderr, "unknown tier %s\n", Printable(item).c_str());
        // An unknown item ends the whole run, though the lines of earlier trials are already
        // printed.
        return 1;
      }
    } else {
      settings.codec = item;
      if (!UnknownCodec(settings).empty()) {
        fprintf(stderr, "unknown codec %s\n", Printable(item).c_str());
        return 1;
      }
    }
    std::vector<Entry> trial = entries;
    MemoryArchive archive;
    ArchiveInfo report;
    CompareWriter compare(&reader);
    std::string trial_error;
    auto t0 = std::chrono::steady_clock::now();
    bool compressed = Compress(trial, reader, settings, archive, &report, &trial_error);
    auto t1 = std::chrono::steady_clock::now();
    // Decoding is skipped when compression failed, and trial_error then holds the reason from
    // Compress.
    bool ok = compressed && Decompress(archive, settings.resources, compare, nullptr, &trial_error, nullptr, nullptr);
    auto t2 = std::chrono::steady_clock::now();
    uint64_t size = archive.Size();
    // Both speeds are measured on the uncompressed size, so they can be compared directly. The
    // ratio is input over archive: 3000000 bytes packed into 1000000 show as x3.000.
    printf("  %-16s %12zu  x%.3f  %8.2f MB/s  %8.2f MB/s  %s\n", Printable(item).c_str(),
           static_cast<size_t>(size),
           size ? static_cast<double>(input) / static_cast<double>(size) : 0.0, Speed(input, Seconds(t0, t1)),
           Speed(input, Seconds(t1, t2)), ok ? "ok" : Printable(trial_error).c_str());
    if (args.verbose && compressed) PrintInfo(report, false);
    // Shows each line as its trial ends, even when the output is a pipe and would be buffered.
    fflush(stdout);
    // A failed trial is only counted, so the remaining items still run.
    if (!ok) ++failed;
  }
  printf("  peak memory %.0f MB\n", PeakMemoryMB());
  return failed ? 3 : 0;
}

}  // namespace vorn::cli
