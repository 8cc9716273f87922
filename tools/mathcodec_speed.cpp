// Not a test: encode and decode speed of the mathcodec per core (thread CPU time), per file as its own block,
// and, with -b, the size bsc-e2 gives the same blocks. Files the mathcodec refuses (no structure
// found) are counted apart and left out of its speed.
//   mathcodec_speed [-v] [-b] [-n NAME] PATH...   (folders are walked; NAME defaults to mathcodec-b)
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/codec.h"
#include "core/switches.h"

namespace {

namespace fs = std::filesystem;

// CPU seconds of the calling thread: the figure per core, whatever else the machine runs.
double Now() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + t.tv_nsec / 1e9;
}

struct Totals {
  uint64_t files = 0, bytes = 0, packed = 0, reference = 0;
  double encode = 0, decode = 0;
};

}  // namespace

int main(int argc, char** argv) {
  vorn::SetProcessSwitches(vorn::ReadSwitches());
  bool verbose = false, bsc = false;
  std::string name = "mathcodec-b";
  std::vector<fs::path> paths;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "-v")) {
      verbose = true;
    } else if (!std::strcmp(argv[i], "-b")) {
      bsc = true;
    } else if (!std::strcmp(argv[i], "-n") && i + 1 < argc) {
      name = argv[++i];
    } else if (fs::is_directory(argv[i])) {
      for (const auto& e : fs::recursive_directory_iterator(argv[i]))
        if (e.is_regular_file() && !e.is_symlink()) paths.push_back(e.path());
    } else {
      paths.emplace_back(argv[i]);
    }
  }
  std::sort(paths.begin(), paths.end());
  auto codec = vorn::MakeCodec(name);
  auto reference = vorn::MakeCodec("bsc-e2");
  if (!codec || paths.empty()) {
    std::fprintf(stderr, "usage: mathcodec_speed [-v] [-b] [-n NAME] PATH...\n");
    return 1;
  }
  const vorn::Codec* decoder = vorn::DecoderFor(codec->Id());
  Totals coded, refused;
  for (const fs::path& p : paths) {
    std::ifstream in(p, std::ios::binary);
    const std::vector<uint8_t> data{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (data.empty() || data.size() > codec->MaxBlock()) continue;
    std::vector<uint8_t> packed, ref;
    double start = Now();
    const bool ok = codec->Encode(data.data(), data.size(), vorn::BlockHint{}, &packed);
    const double encode = Now() - start;
    if (bsc) reference->Encode(data.data(), data.size(), vorn::BlockHint{}, &ref);
    Totals& t = ok ? coded : refused;
    ++t.files;
    t.bytes += data.size();
    t.encode += encode;
    t.reference += ref.size();
    if (!ok) continue;
    std::vector<uint8_t> back(data.size());
    start = Now();
    if (!decoder->Decode(packed.data(), packed.size(), back.data(), back.size(), nullptr) || back != data) {
      std::printf("%s: decode mismatch\n", p.c_str());
      return 2;
    }
    t.decode += Now() - start;
    t.packed += packed.size();
    if (verbose)
      std::printf("%10zu %10zu %10zu %s\n", data.size(), packed.size(), ref.size(), p.c_str());
  }
  std::printf("%s: %llu files coded, %llu B -> %llu B (bsc-e2 %llu B), encode %.1f MB/s, decode %.1f MB/s\n",
              name.c_str(), static_cast<unsigned long long>(coded.files), static_cast<unsigned long long>(coded.bytes),
              static_cast<unsigned long long>(coded.packed), static_cast<unsigned long long>(coded.reference),
              coded.encode > 0 ? coded.bytes / 1e6 / coded.encode : 0.0,
              coded.decode > 0 ? coded.bytes / 1e6 / coded.decode : 0.0);
  std::printf("refused: %llu files, %llu B, %.1f MB/s to refuse\n", static_cast<unsigned long long>(refused.files),
              static_cast<unsigned long long>(refused.bytes),
              refused.encode > 0 ? refused.bytes / 1e6 / refused.encode : 0.0);
  return 0;
}
