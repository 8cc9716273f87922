// Not a test: the unwind-data filter over the files below some folders: which images it
// transforms, the share of unwind records it predicts, whether each one comes back bit for bit,
// and its speed in both directions.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "filters/x64_unwind/filter_unwind.h"

namespace {

// Runs each file through the unwind filter and back, in memory, and adds up what happened. A copy
// of the file is probed, transformed in place and decoded in place, then compared with the
// untouched original. The files the step leaves alone take the same path, so the speeds and the
// restore check cover all files, while the record totals cover just the transformed ones.
double Seconds(std::chrono::steady_clock::time_point a) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - a).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: unwind_survey DIR...\n");
    return 2;
  }
  uint64_t bytes = 0, files = 0, applied = 0, wrong = 0;
  int64_t records = 0, predicted = 0, chained = 0, handlers = 0;
  double encode = 0, decode = 0;
  for (int a = 1; a < argc; ++a) {
    std::vector<std::filesystem::path> paths;
    if (std::filesystem::is_directory(argv[a])) {
      // The list is rebuilt for each argument, so a file reached through two arguments is counted
      // twice.
      for (const auto& entry : std::filesystem::recursive_directory_iterator(argv[a]))
        if (entry.is_regular_file()) paths.push_back(entry.path());
    } else {
      paths.push_back(argv[a]);
    }
    for (const auto& path : paths) {
      std::ifstream in(path, std::ios::binary);
      std::vector<uint8_t> original((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      std::vector<uint8_t> work = original;
      ++files;
      auto t0 = std::chrono::steady_clock::now();
      // The probe gets at most the first 4096 bytes, a 100-byte file all of its 100; its time
      // counts as encoding.
      const int candidate = vorn::UnwindCandidate(work.data(), std::min<size_t>(work.size(), 4096));
      const int step = vorn::UnwindStepFile(work.data(), work.size());
      encode += Seconds(t0);
      bytes += original.size();
      // Read between step and decode, so that the figures belong to the step just run on this
      // file.
      const vorn::UnwindStats s = vorn::LastUnwindStats();
      t0 = std::chrono::steady_clock::now();
      const bool back = vorn::UnwindDecode(work.data(), work.size());
      decode += Seconds(t0);
      // Checked before the step result is looked at: a file that was not transformed must also
      // come through the decode unchanged.
      if (!back || work != original) ++wrong;
      if (step != 1) {
        // Names the files whose start looked promising but which the step did not transform.
        if (candidate == 1) std::printf("not transformed  %s\n", path.c_str());
        continue;
      }
      ++applied;
      records += s.unwindInfos;
      predicted += s.predicted;
      chained += s.chained;
      handlers += s.handlers;
      std::printf("mode %d  %6d records %6d predicted %5d chained %5d kept %4d handlers  %s\n", s.mode, s.unwindInfos,
                  s.predicted, s.chained, s.kept, s.handlers, path.c_str());
    }
  }
  std::printf("%llu files, %llu bytes, %llu transformed, %llu not restored\n", static_cast<unsigned long long>(files),
              static_cast<unsigned long long>(bytes), static_cast<unsigned long long>(applied),
              static_cast<unsigned long long>(wrong));
  std::printf("unwind records %lld: predicted %lld (%.1f %%), chained %lld (%.1f %%), handlers %lld\n",
              static_cast<long long>(records), static_cast<long long>(predicted),
              records ? 100.0 * predicted / records : 0.0, static_cast<long long>(chained),
              records ? 100.0 * chained / records : 0.0, static_cast<long long>(handlers));
  std::printf("encode %.1f MB/s, decode %.1f MB/s (over all files)\n", bytes / 1e6 / encode, bytes / 1e6 / decode);
  // Status 1 means at least one file was not restored, 2 a missing argument.
  return wrong ? 1 : 0;
}
