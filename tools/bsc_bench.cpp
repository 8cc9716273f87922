// Measures the block-sorting coder: bsc_bench [-b MiB | -k KiB] [-r RUNS] e0|e1|e2 FILE...
// Each file is cut into blocks (32 MiB by default), coded, decoded and compared; one line
// per file and a total with ratio, speeds each way by the thread's CPU time, and the peak
// resident memory. With several runs each block's best time counts.
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/bsc/bsc.h"

namespace {

// Works on memory only: BenchFile loads a file whole, then takes each block through Compress and
// Decompress, reading the clock just around each call so that file reading and comparing stay out
// of the figures. A file's sums go to Print and are then added to the total, which main prints
// last. Init runs once, before the first block. A file that fails leaves the total untouched but
// turns the exit code to 1.
struct Totals {
  double raw = 0, packed = 0, encodeSeconds = 0, decodeSeconds = 0;
};

// The thread's CPU time: figures hold on a machine shared with other work.
double Now() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + ts.tv_nsec * 1e-9;
}

void Print(const char* name, const Totals& t) {
  std::printf("%-40s %12.0f -> %12.0f  ratio %6.3f%%  enc %7.2f MB/s  dec %7.2f MB/s\n", name, t.raw, t.packed,
              t.raw > 0 ? 100.0 * t.packed / t.raw : 0.0, t.raw / 1e6 / t.encodeSeconds,
              t.raw / 1e6 / t.decodeSeconds);
}

bool BenchFile(const char* path, int coder, int blockSize, int runs, Totals* total) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    std::fprintf(stderr, "cannot read %s\n", path);
    return false;
  }
  const std::vector<uint8_t> data((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  Totals t;
  std::vector<uint8_t> packed, unpacked;
  for (size_t off = 0; off < data.size(); off += size_t(blockSize)) {
    const int n = static_cast<int>(std::min(data.size() - off, size_t(blockSize)));
    packed.resize(size_t(n) + vorn::bsc::kHeaderSize);
    // Zeroed for each block, so that bytes left from the block before cannot pass the comparison
    // below.
    unpacked.assign(size_t(n), 0);
    // Larger than a real time, so the first run replaces it.
    double encodeBest = 1e30, decodeBest = 1e30;
    int size = 0;
    for (int run = 0; run < runs; ++run) {
      double start = Now();
      size = vorn::bsc::Compress(data.data() + off, packed.data(), n, 15, 72, coder);
      encodeBest = std::min(encodeBest, Now() - start);
      if (size < 0) {
        std::fprintf(stderr, "%s: compress failed (%d)\n", path, size);
        return false;
      }
      start = Now();
      const int rc = vorn::bsc::Decompress(packed.data(), size, unpacked.data(), n);
      decodeBest = std::min(decodeBest, Now() - start);
      if (rc != 0 || std::memcmp(unpacked.data(), data.data() + off, size_t(n)) != 0) {
        std::fprintf(stderr, "%s: round trip failed (%d)\n", path, rc);
        return false;
      }
    }
    t.encodeSeconds += encodeBest;
    t.decodeSeconds += decodeBest;
    t.raw += n;
    t.packed += size;
  }
  Print(path, t);
  total->raw += t.raw;
  total->packed += t.packed;
  total->encodeSeconds += t.encodeSeconds;
  total->decodeSeconds += t.decodeSeconds;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  int arg = 1;
  int blockKiB = 32 << 10, runs = 1;
  while (arg + 1 < argc && (std::strcmp(argv[arg], "-b") == 0 || std::strcmp(argv[arg], "-k") == 0 ||
                            std::strcmp(argv[arg], "-r") == 0)) {
    const int value = std::atoi(argv[arg + 1]);
    if (argv[arg][1] == 'r') runs = value;
    else blockKiB = argv[arg][1] == 'b' ? (value > 256 ? 0 : value << 10) : value;
    arg += 2;
  }
  const std::string name = arg < argc ? argv[arg] : "";
  const int coder = name == "e0" ? vorn::bsc::kCoderFast
                    : name == "e1" ? vorn::bsc::kCoderStatic
                    : name == "e2" ? vorn::bsc::kCoderAdaptive
                                   : 0;
  // A coder of 0 marks an unknown name. The largest block, 262144 KiB, is 268435456 bytes after
  // the shift below and still fits an int.
  if (coder == 0 || arg + 1 >= argc || blockKiB < 1 || blockKiB > (256 << 10) || runs < 1) {
    std::fprintf(stderr, "usage: bsc_bench [-b MiB | -k KiB] [-r RUNS] e0|e1|e2 FILE...\n");
    return 1;
  }
  vorn::bsc::Init();
  Totals total;
  bool ok = true;
  // BenchFile stands left of &&, so the remaining files are still measured after one has failed.
  for (int i = arg + 1; i < argc; ++i) ok = BenchFile(argv[i], coder, blockKiB << 10, runs, &total) && ok;
  Print("total", total);
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  // Linux reports ru_maxrss in KiB. The peak is the whole process's, so it includes the input file
  // held in memory.
  std::printf("peak RSS %.1f MiB\n", usage.ru_maxrss / 1024.0);
  return ok ? 0 : 1;
}
