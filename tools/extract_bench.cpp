// Extraction speed: extract_bench [folder] [MiB]. Compresses up to MiB (default 64) of
// the files under the folder (default the corpus, else /usr/share/doc) with each codec in
// 8 MiB blocks, then extracts the archive into a writer that keeps nothing, with one thread
// and with every core, and prints the speed over the input bytes and the peak memory the
// extraction added (resident set, from /proc).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <malloc.h>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "compress/compress.h"
#include "core/codec.h"
#include "core/extract/decompress.h"
#include "core/memory_io.h"
#include "core/switches.h"
#include "tests/support/test_data.h"

namespace {

// A line "<key>: <n> kB" of /proc/self/status, in bytes.
uint64_t StatusBytes(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::string prefix = std::string(key) + ":";
  while (std::getline(in, line))
    if (line.rfind(prefix, 0) == 0) return std::strtoull(line.c_str() + prefix.size(), nullptr, 10) << 10;
  return 0;
}

// Hands memory that is free back to the system and starts a new peak of the resident set.
void ResetPeak() {
  malloc_trim(0);
  std::ofstream("/proc/self/clear_refs") << "5";
}

}  // namespace

int main(int argc, char** argv) {
  vorn::SetProcessSwitches(vorn::ReadSwitches());
  namespace fs = std::filesystem;
  std::string root = argc > 1 ? argv[1] : (fs::is_directory("/work/corpus") ? "/work/corpus" : "/usr/share/doc");
  const uint64_t limit = (argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 64) << 20;

  std::vector<fs::path> paths;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); it != fs::recursive_directory_iterator(); ++it) {
    if (it->path().filename().string().rfind('.', 0) == 0) {  // hidden files and folders stay out
      if (it->is_directory()) it.disable_recursion_pending();
      continue;
    }
    if (it->is_regular_file() && !it->is_symlink()) paths.push_back(it->path());
  }
  std::sort(paths.begin(), paths.end());
  std::vector<vorn::Entry> entries;
  std::vector<std::vector<uint8_t>> files;
  uint64_t total = 0;
  for (const auto& p : paths) {
    if (total >= limit) break;
    auto bytes = vorn::testdata::ReadFile(p.string());
    vorn::Entry e;
    e.name = fs::relative(p, root).generic_string();
    e.size = bytes.size();
    total += bytes.size();
    entries.push_back(e);
    files.push_back(std::move(bytes));
  }
  const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  std::printf("%zu files, %.1f MB from %s; threads 1 and %d\n", files.size(), total / 1e6, root.c_str(), cores);
  std::printf("%-8s %8s %8s | %10s %10s | %10s %10s\n", "codec", "ratio", "blocks", "1 thr MB/s", "peak MiB",
              "all MB/s", "peak MiB");

  for (const char* codec : {"store", "zstd-9", "lzma-6", "bsc-e2"}) {
    if (!vorn::MakeCodec(codec)) continue;
    vorn::MemoryReader reader(&files);
    vorn::Settings settings;
    settings.codec = codec;
    settings.resources.threads = cores;
    settings.block_size = 8 << 20;
    vorn::MemoryArchive archive;
    vorn::ArchiveInfo info;
    std::string error;
    if (!vorn::Compress(entries, reader, settings, archive, &info, &error)) {
      std::printf("%-8s cannot compress: %s\n", codec, error.c_str());
      continue;
    }
    std::printf("%-8s %8.3f %8zu", codec, static_cast<double>(archive.Size()) / total, info.blocks.size());
    for (int threads : {1, cores}) {
      vorn::NullWriter writer;
      ResetPeak();
      const uint64_t before = StatusBytes("VmRSS");
      const auto start = std::chrono::steady_clock::now();
      const bool ok = vorn::Decompress(archive, vorn::Resources{.threads = threads}, writer, nullptr, &error, nullptr, nullptr);
      const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      const uint64_t peak = StatusBytes("VmHWM");
      if (!ok) {
        std::printf(" | failed: %s", error.c_str());
        continue;
      }
      std::printf(" | %10.1f %10.1f", total / seconds / 1e6, (peak > before ? peak - before : 0) / 1048576.0);
    }
    std::printf("\n");
  }
  return 0;
}
