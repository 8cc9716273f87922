// Speed of each streaming filter, forward and inverse, on one thread, in the 1 MiB pieces that
// the stream sources and the stream writer use. Machine-code filters run over real code of their
// architecture (tools/setup.sh installs the cross C libraries), data filters over synthetic data.
// Usage: filter_bench [MiB per filter, default 64]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "core/filter_table.h"
#include "tests/support/filter_samples.h"
#include "filters/filter_stream.h"

namespace {

using Clock = std::chrono::steady_clock;

// Runs the whole buffer through a fresh state in pieces of `piece` new bytes; seconds taken.
double Run(uint8_t id, bool forward, std::vector<uint8_t>& data, size_t piece) {
  vorn::FilterStream f;
  f.id = id;
  f.forward = forward;
  Clock::time_point start = Clock::now();
  size_t at = 0;
  while (at < data.size()) {
    size_t end = std::min(data.size(), at + piece);
    at += f.Process(data.data() + at, end - at, end == data.size());
  }
  return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  size_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 64;
  if (mib == 0) mib = 64;
  std::printf("%-6s %10s %12s %12s\n", "filter", "MB", "forward MB/s", "inverse MB/s");
  for (uint8_t id : vorn::filtersamples::kStreamingIds) {
    std::vector<uint8_t> sample = vorn::filtersamples::Matching(id, 8 << 20);
    if (sample.empty()) {
      std::printf("%-6s no sample\n", vorn::FilterName(id));
      continue;
    }
    std::vector<uint8_t> data;
    while (data.size() < (mib << 20)) data.insert(data.end(), sample.begin(), sample.end());
    const std::vector<uint8_t> original = data;
    double best_forward = 1e9, best_inverse = 1e9;
    for (int round = 0; round < 3; ++round) {
      best_forward = std::min(best_forward, Run(id, true, data, 1 << 20));
      best_inverse = std::min(best_inverse, Run(id, false, data, 1 << 20));
    }
    if (data != original) {
      std::printf("%-6s does not come back\n", vorn::FilterName(id));
      return 1;
    }
    const double mb = static_cast<double>(data.size()) / 1e6;
    std::printf("%-6s %10.1f %12.0f %12.0f\n", vorn::FilterName(id), mb, mb / best_forward, mb / best_inverse);
  }
  return 0;
}
