// The JPEG filter over a folder of JPEGs, one file at a time on one thread: per image its size,
// frame, recompressed size and saving, then the totals and the speed of the checked transform
// (recompression and its check) and of the rebuild, in MB of JPEG per second on one core.
// Usage: jpeg_bench <folder>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "filters/jpeg/jpeg_filter.h"

namespace {

using Clock = std::chrono::steady_clock;

double Since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: jpeg_bench <folder>\n");
    return 1;
  }
  std::vector<std::filesystem::path> paths;
  for (const auto& e : std::filesystem::recursive_directory_iterator(argv[1]))
    if (e.is_regular_file() && vorn::JpegName(e.path().string())) paths.push_back(e.path());
  std::sort(paths.begin(), paths.end());
  double in = 0, out = 0, filter_s = 0, rebuild_s = 0, rebuilt_bytes = 0;
  int images = 0, stored = 0, failed = 0;
  std::printf("%-40s %10s %5s %10s %7s\n", "image", "bytes", "frame", "filtered", "saving");
  for (const auto& path : paths) {
    std::ifstream file(path, std::ios::binary);
    const std::vector<uint8_t> jpeg((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::vector<uint8_t> framed, back;
    Clock::time_point start = Clock::now();
    vorn::JpegFilterFile(jpeg.data(), jpeg.size(), &framed);
    filter_s += Since(start);
    if (framed[0] == 1) {
      start = Clock::now();
      const bool ok = vorn::JpegUnfilterFile(framed.data(), framed.size(), jpeg.size(), &back);
      rebuild_s += Since(start);
      rebuilt_bytes += double(jpeg.size());
      if (!ok || back != jpeg) ++failed;
    } else {
      ++stored;
    }
    ++images;
    in += double(jpeg.size());
    out += double(framed.size());
    std::printf("%-40s %10zu %5d %10zu %6.2f%%\n", path.filename().string().substr(0, 40).c_str(), jpeg.size(),
                framed[0], framed.size(), 100.0 * (1.0 - double(framed.size()) / double(jpeg.size())));
  }
  std::printf("\n%d images, %d stored with frame 00, %d not rebuilt exactly\n", images, stored, failed);
  std::printf("%.0f -> %.0f bytes, saving %.2f%%\n", in, out, in > 0 ? 100.0 * (1.0 - out / in) : 0.0);
  std::printf("checked transform %.2f MB/s per core, rebuild %.2f MB/s per core\n", in / 1e6 / filter_s,
              rebuilt_bytes / 1e6 / rebuild_s);
  return failed == 0 ? 0 : 2;
}
