// Compression speed and peak memory over the files of some folders, for one level preset or
// codec and several thread counts. Each run happens in a child process of its own, so that its
// peak resident memory is its own. Every folder's files are stored under the folder's own name.
//
//   compress_bench FOLDER... [--tier NAME | --codec NAME] [--threads N[,N...]] [--memory MiB]
//
// Default: --tier fast, one thread and all usable cores.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "compress/compress.h"
#include "core/disk/collect.h"
#include "core/disk/disk_reader.h"
#include "core/fs/file_archive.h"
#include "core/fs/files.h"
#include "core/fs/machine.h"
#include "core/switches.h"

namespace {

namespace fs = std::filesystem;

struct Collected {
  std::vector<vorn::Entry> entries;
  std::vector<fs::path> paths;
  uint64_t bytes = 0;
};

// The folders' entries as `vorn c` collects them; exits on a folder that cannot be collected.
Collected Collect(const std::vector<std::string>& roots) {
  Collected c;
  std::string error;
  if (!vorn::CollectInputs(roots, &c.entries, &c.paths, &error, nullptr)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    std::exit(2);
  }
  for (const vorn::Entry& e : c.entries) c.bytes += e.size;
  return c;
}

// One compression; prints its line and returns the exit code of the child.
int Measure(const std::vector<std::string>& roots, vorn::Settings settings, int threads) {
  Collected input = Collect(roots);
  vorn::DiskReader reader(&input.paths);
  settings.resources.threads = threads;
  std::string target = (fs::temp_directory_path() / ("compress_bench-" + std::to_string(getpid()) + ".qel")).string();
  vorn::ArchiveInfo info;
  std::string error;
  auto start = std::chrono::steady_clock::now();
  bool ok;
  uint64_t archive_bytes = 0;
  {
    vorn::FileArchiveSink sink(target);
    ok = vorn::Compress(input.entries, reader, settings, sink, &info, &error);
    archive_bytes = sink.Tell();
  }
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!ok) {
    std::printf("threads %2d: failed: %s\n", threads, error.c_str());
    return 1;
  }
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("threads %2d: %7.2f MB -> %7.2f MB (%5.1f %%) in %6.2f s: %7.2f MB/s, peak memory %6.1f MiB, "
              "%zu streams, %zu blocks\n",
              threads, input.bytes / 1e6, archive_bytes / 1e6, input.bytes ? 100.0 * archive_bytes / input.bytes : 0.0,
              seconds, input.bytes / 1e6 / seconds, usage.ru_maxrss / 1024.0, info.streams.size(), info.blocks.size());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  vorn::SetProcessSwitches(vorn::ReadSwitches());
  if (argc < 2) {
    std::fprintf(stderr, "usage: compress_bench FOLDER... [--tier NAME | --codec NAME] [--threads N[,N...]] [--memory MiB]\n");
    return 1;
  }
  std::vector<std::string> roots;
  vorn::Settings settings;
  settings.tier = vorn::FindTier("fast");
  std::vector<int> thread_counts = {1, vorn::UsableCores()};
  for (int i = 1; i < argc; ++i) {
    std::string option = argv[i];
    if (option.rfind("--", 0) != 0) {
      roots.push_back(option);
      continue;
    }
    if (i + 1 == argc) {
      std::fprintf(stderr, "%s needs a value\n", option.c_str());
      return 1;
    }
    std::string value = argv[++i];
    if (option == "--tier") {
      settings.tier = vorn::FindTier(value);
    } else if (option == "--codec") {
      settings.tier = nullptr;
      settings.codec = value;
    } else if (option == "--threads") {
      thread_counts.clear();
      for (size_t at = 0; at < value.size();) {
        size_t comma = value.find(',', at);
        if (comma == std::string::npos) comma = value.size();
        thread_counts.push_back(std::atoi(value.substr(at, comma - at).c_str()));
        at = comma + 1;
      }
    } else if (option == "--memory") {
      settings.resources.memory = std::strtoull(value.c_str(), nullptr, 10) << 20;
    } else {
      std::fprintf(stderr, "unknown option %s\n", option.c_str());
      return 1;
    }
  }
  std::string unknown = vorn::UnknownCodec(settings);
  if (!settings.tier && settings.codec.empty()) {
    std::fprintf(stderr, "no tier or codec given\n");
    return 1;
  }
  if (!unknown.empty()) {
    std::fprintf(stderr, "unknown codec %s\n", unknown.c_str());
    return 1;
  }
  std::printf("%s over %zu folders\n", settings.codec.empty() ? settings.tier->name.c_str() : settings.codec.c_str(),
              roots.size());
  std::fflush(stdout);

  // Warm the system's cache so that every run reads the same way.
  {
    Collected input = Collect(roots);
    std::vector<uint8_t> buffer(1 << 20);
    for (size_t i = 0; i < input.paths.size(); ++i) {
      for (uint64_t at = 0; at < input.entries[i].size; at += buffer.size()) {
        uint64_t n = std::min<uint64_t>(buffer.size(), input.entries[i].size - at);
        vorn::ReadFileRange(input.paths[i], at, buffer.data(), n);
      }
    }
  }

  int failures = 0;
  for (int threads : thread_counts) {
    pid_t child = fork();
    if (child == 0) {
      int code = Measure(roots, settings, threads);
      std::fflush(stdout);
      _exit(code);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) ++failures;
  }
  return failures ? 1 : 0;
}
