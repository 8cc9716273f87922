// Size, speed and peak memory of the executables codec at one level over files or folders cut
// into pipeline-sized blocks (16 MiB by default). CPU time is the process's (every block worker
// counted), so MB/s per core holds on a busy machine too; the peak is the process's resident
// maximum, to be set against the codec's memory figures, which it prints beside it. Not a test.
// Usage: qelbin_bench qelbin-f|qelbin-b|qelbin-m [-block=MiB] [-threads=N] path...
//        qelbin_bench -latency=MiB   (ns of one dependent random read over that much memory:
//                                     what a slot or match-table miss costs on this machine)
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "core/codec.h"
#include "core/switches.h"
#include "exe/qbin.h"
#include "exe/qelbin_codec.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + 1e-6 * double(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}

double peak_mib() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_maxrss) / 1024.0;
}

void append_file(const fs::path& p, std::vector<uint8_t>& all) {
  std::ifstream in(p, std::ios::binary);
  all.insert(all.end(), std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<uint8_t> read_paths(const std::vector<std::string>& paths) {
  std::vector<uint8_t> all;
  for (const std::string& path : paths) {
    if (fs::is_directory(path)) {
      std::vector<fs::path> files;
      for (const auto& e : fs::recursive_directory_iterator(path))
        if (e.is_regular_file() && !e.is_symlink()) files.push_back(e.path());
      std::sort(files.begin(), files.end());
      for (const fs::path& p : files) append_file(p, all);
    } else {
      append_file(path, all);
    }
  }
  return all;
}

// A random cyclic chain of 64-byte lines over `mib` MiB, walked with dependent reads.
double latency_ns(uint64_t mib) {
  const size_t lines = size_t(mib << 20) / 64;
  std::vector<uint64_t> next(lines * 8);
  std::vector<size_t> order(lines);
  for (size_t i = 0; i < lines; ++i) order[i] = i;
  uint64_t x = 88172645463325252ull;
  for (size_t i = lines - 1; i > 0; --i) {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    std::swap(order[i], order[x % (i + 1)]);
  }
  for (size_t i = 0; i < lines; ++i) next[order[i] * 8] = order[(i + 1) % lines] * 8;
  const size_t steps = 20000000;
  uint64_t at = 0;
  const auto t0 = Clock::now();
  for (size_t i = 0; i < steps; ++i) at = next[at];
  const double s = std::chrono::duration<double>(Clock::now() - t0).count();
  if (at == 1) std::printf("-");  // keeps the walk
  return s * 1e9 / double(steps);
}

}  // namespace

int main(int argc, char** argv) {
  vorn::SetProcessSwitches(vorn::ReadSwitches());
  if (argc == 2 && std::strncmp(argv[1], "-latency=", 9) == 0) {
    std::printf("%.1f ns\n", latency_ns(uint64_t(std::atoi(argv[1] + 9))));
    return 0;
  }
  if (argc < 3) {
    std::fprintf(stderr, "usage: qelbin_bench qelbin-f|qelbin-b|qelbin-m [-block=MiB] [-threads=N] path...\n");
    return 1;
  }
  const std::unique_ptr<vorn::Codec> codec = vorn::MakeCodec(argv[1]);
  if (!codec) {
    std::fprintf(stderr, "unknown codec %s\n", argv[1]);
    return 1;
  }
  uint64_t block = 16ull << 20;
  int threads = codec->Threads();
  std::vector<std::string> paths;
  for (int i = 2; i < argc; ++i) {
    if (std::strncmp(argv[i], "-block=", 7) == 0) block = uint64_t(std::atoi(argv[i] + 7)) << 20;
    else if (std::strncmp(argv[i], "-threads=", 9) == 0) threads = std::atoi(argv[i] + 9);
    else paths.push_back(argv[i]);
  }
  const std::vector<uint8_t> input = read_paths(paths);
  if (input.empty()) {
    std::fprintf(stderr, "no input\n");
    return 1;
  }
  const int level = argv[1][7] == 'f' ? 0 : argv[1][7] == 'b' ? 1 : 2;
  uint64_t packed_total = 0;
  double enc_wall = 0, enc_cpu = 0, dec_wall = 0, dec_cpu = 0;
  uint64_t estimate = 0;
  std::vector<uint8_t> out;
  for (uint64_t at = 0; at < input.size(); at += block) {
    const size_t n = size_t(std::min<uint64_t>(block, input.size() - at));
    estimate = std::max(estimate, vorn::QelbinMemory(n, level, threads));
    qelbin::QelBinConfig config;
    config.codec = 2;
    config.threads = threads;
    config.level = level;
    qelbin::QelBinMetrics metrics;
    auto t0 = Clock::now();
    double c0 = cpu_seconds();
    const std::vector<uint8_t> packed = qelbin::qelbin_compress(input.data() + at, n, metrics, config);
    enc_wall += std::chrono::duration<double>(Clock::now() - t0).count();
    enc_cpu += cpu_seconds() - c0;
    packed_total += packed.size();
    out.assign(n, 0);
    t0 = Clock::now();
    c0 = cpu_seconds();
    qelbin::qelbin_decompress_into(packed.data(), packed.size(), out.data(), n, nullptr, nullptr, threads, nullptr);
    dec_wall += std::chrono::duration<double>(Clock::now() - t0).count();
    dec_cpu += cpu_seconds() - c0;
    if (std::memcmp(out.data(), input.data() + at, n) != 0) {
      std::fprintf(stderr, "round trip failed at block %llu\n", (unsigned long long)(at / block));
      return 2;
    }
  }
  const double mb = double(input.size()) / 1e6;
  std::printf("%s\t%llu\t%llu\t%.3f\t%.2f\t%.2f\t%.2f\t%.2f\t%.2f\t%.2f\t%.0f\t%.0f\n", argv[1],
              (unsigned long long)input.size(), (unsigned long long)packed_total,
              double(input.size()) / double(packed_total), enc_wall, enc_cpu, mb / enc_cpu, dec_wall, dec_cpu,
              mb / dec_cpu, peak_mib(), double(estimate) / 1048576.0);
  return 0;
}
