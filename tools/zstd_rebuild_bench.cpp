// zstd frames in real files: how many the finder keeps, the size of their records, and the speed
// of finding them and of remaking each frame from its content and record, on one core.
//   zstd_rebuild_bench FILE...
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

#include "filters/deflate/find_rebuild.h"
#include "filters/deflate/rebuild_stream.h"

namespace {

// Measures, file by file, how fast embedded zstd frames are found and then remade from their
// content and record. The finder fills a list of streams; each one is rebuilt repeatedly to get a
// steady time, and the sizes and times are summed into one tab-separated row. Rebuild speed is
// counted in content bytes, find speed in file bytes.
double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Counts the zstd magic number at every byte offset, so chance matches inside other data count
// too. Writing the bound as p + 4 keeps files under four bytes from wrapping below zero.
size_t Frames(const std::vector<uint8_t>& f) {
  size_t n = 0;
  for (size_t p = 0; p + 4 <= f.size(); ++p) n += f[p] == 0x28 && f[p + 1] == 0xB5 && f[p + 2] == 0x2F && f[p + 3] == 0xFD;
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  std::printf("file\tbytes\tmagics\tkept\tframe_bytes\tcontent_bytes\trecord_bytes\tfind_MBps\trebuild_MBps\n");
  double total_content = 0, total_rebuild = 0;
  for (int i = 1; i < argc; ++i) {
    std::ifstream in(argv[i], std::ios::binary);
    const std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<vorn::DeflateStream> found;
    auto t = std::chrono::steady_clock::now();
    vorn::FindRebuildStreams(file.data(), file.size(), 1024, &found, nullptr);
    const double find = Seconds(t);
    uint64_t frames = 0, content = 0, records = 0;
    double rebuild = 0;
    for (const vorn::DeflateStream& s : found) {
      frames += s.length;
      content += s.data.size();
      records += s.record.size();
      std::vector<uint8_t> out;
      int rounds = 0;
      t = std::chrono::steady_clock::now();
      do {
        // One failed rebuild ends the whole run with status 1, before this file's row is printed.
        if (!vorn::RebuildStream(s.data, s.record.data(), s.record.size(), s.length, &out, nullptr)) {
          std::fprintf(stderr, "%s: a kept frame does not remake\n", argv[i]);
          return 1;
        }
        ++rounds;
      } while (Seconds(t) < 0.5);
      // Mean time of one rebuild: 200 rounds in 0.5 s add 2.5 ms. The loop body runs at least
      // once, so rounds is not zero.
      rebuild += Seconds(t) / rounds;
    }
    total_content += static_cast<double>(content);
    total_rebuild += rebuild;
    std::printf("%s\t%zu\t%zu\t%zu\t%llu\t%llu\t%llu\t%.1f\t%.1f\n", argv[i], file.size(), Frames(file), found.size(),
                static_cast<unsigned long long>(frames), static_cast<unsigned long long>(content),
                static_cast<unsigned long long>(records), file.size() / 1e6 / find,
                found.empty() ? 0.0 : content / 1e6 / rebuild);
  }
  // Total content over total time, so large files weigh more: 10 MB in 0.01 s and 90 MB in 0.03 s
  // give 2500 MB/s.
  if (total_rebuild > 0) std::printf("all\trebuild %.1f MB/s of content per core\n", total_content / 1e6 / total_rebuild);
  return 0;
}
