// Runs codecs over the files of a folder: ratio, compress and decompress MB/s on one core, and
// the peak resident memory of the process.
//
//   codec_bench FOLDER [BLOCK_MIB] [NAME...]
//
// The files are joined in path order and cut into blocks of BLOCK_MIB (default 32) MiB.
#include <sys/resource.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/codec.h"
#include "core/switches.h"

namespace {

// Loads the whole folder into one buffer and takes every named codec over it in turn. For each,
// main encodes all blocks and keeps them in memory, then decodes them in the same order and
// compares them with the input, so both directions are timed without disk access. Times are
// wall-clock. An unknown name only skips its row, while a failed encode or a mismatch ends the run
// with code 2.
std::vector<uint8_t> JoinFolder(const std::string& folder) {
  std::vector<std::filesystem::path> paths;
  for (const auto& e : std::filesystem::recursive_directory_iterator(folder))
    if (e.is_regular_file()) paths.push_back(e.path());
  // Directory iteration has no fixed order; sorting makes the block contents, and so the ratios,
  // the same in each run.
  std::sort(paths.begin(), paths.end());
  std::vector<uint8_t> all;
  for (const auto& p : paths) {
    std::ifstream in(p, std::ios::binary);
    all.insert(all.end(), std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return all;
}

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// A high-water mark of the process that never falls: a row's figure also covers the input buffer
// and the codecs run before it. Name a single codec to see its peak without the others.
long PeakKiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
  vorn::SetProcessSwitches(vorn::ReadSwitches());
  if (argc < 2) {
    std::fprintf(stderr, "usage: codec_bench FOLDER [BLOCK_MIB] [NAME...]\n");
    return 1;
  }
  std::vector<uint8_t> data = JoinFolder(argv[1]);
  size_t block = 32u << 20;
  int first_name = 2;
  // The second argument is a block size only if it starts with a digit; otherwise it is already
  // the first codec name and the 32 MiB default stays.
  if (argc > 2 && std::isdigit(static_cast<unsigned char>(argv[2][0]))) {
    block = std::stoul(argv[2]) << 20;
    first_name = 3;
  }
  std::vector<std::string> names(argv + first_name, argv + argc);
  if (names.empty()) names = {"store", "bsc-e0", "bsc-e1", "bsc-e2", "zstd-3", "zstd-19", "lzma-1", "lzma-6", "lzma-9"};
  std::printf("%zu bytes in %s, blocks of %zu MiB\n", data.size(), argv[1], block >> 20);
  std::printf("%-10s %12s %7s %10s %10s %10s\n", "codec", "packed", "ratio", "comp MB/s", "dec MB/s", "peak MiB");
  for (const std::string& name : names) {
    auto codec = vorn::MakeCodec(name);
    if (!codec) {
      std::printf("%-10s unknown codec\n", name.c_str());
      continue;
    }
    // The codec's own limit wins over a larger requested block. Both loops below must use this
    // step, since packed[i] holds the data from i * step on.
    size_t step = static_cast<size_t>(std::min<uint64_t>(block, codec->MaxBlock()));
    std::vector<std::vector<uint8_t>> packed;
    auto start = std::chrono::steady_clock::now();
    for (size_t pos = 0; pos < data.size(); pos += step) {
      // The last block may be shorter: 70 MiB in steps of 32 gives 32, 32 and 6.
      size_t n = std::min(step, data.size() - pos);
      packed.emplace_back();
      if (!codec->Encode(data.data() + pos, n, vorn::BlockHint{}, &packed.back())) {
        std::printf("%-10s encode failed\n", name.c_str());
        return 2;
      }
    }
    double encode_seconds = Seconds(start);
    // Decoding goes through the decoder looked up by the codec's id, not through the object that
    // encoded.
    const vorn::Codec* decoder = vorn::DecoderFor(codec->Id());
    std::vector<uint8_t> back(step);
    size_t total = 0;
    start = std::chrono::steady_clock::now();
    for (size_t i = 0, pos = 0; i < packed.size(); ++i, pos += step) {
      size_t n = std::min(step, data.size() - pos);
      total += packed[i].size();
      // Only the first n bytes of back belong to this block; after a short last block the rest is
      // left from the one before. The comparison is inside the timed stretch, so it counts towards
      // the decoding time.
      if (!decoder->Decode(packed[i].data(), packed[i].size(), back.data(), n, nullptr) ||
          !std::equal(back.begin(), back.begin() + n, data.begin() + pos)) {
        std::printf("%-10s decode mismatch\n", name.c_str());
        return 2;
      }
    }
    double decode_seconds = Seconds(start);
    std::printf("%-10s %12zu %7.3f %10.1f %10.1f %10ld\n", name.c_str(), total,
                data.empty() ? 0.0 : static_cast<double>(total) / data.size(), data.size() / 1e6 / encode_seconds,
                data.size() / 1e6 / decode_seconds, PeakKiB() / 1024);
    // Shows each row as soon as it is ready even when the output is piped, as slow codecs may
    // follow.
    std::fflush(stdout);
  }
  return 0;
}
