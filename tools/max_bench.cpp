// Speed, size and round-trip check of the model drivers over files
// or folders (concatenated in name order), one shape per run so that the peak
// memory reported is that shape's. Not a test.
//   max_bench bal|max|super-text|binary LEVEL LIMIT_MIB PATH...
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "cm/flow.h"
#include "cm/max_drivers.h"

namespace {

void append(const std::filesystem::path& p, std::vector<uint8_t>* out, size_t limit) {
  if (out->size() >= limit) return;
  if (std::filesystem::is_directory(p)) {
    std::vector<std::filesystem::path> names;
    for (const auto& e : std::filesystem::directory_iterator(p)) names.push_back(e.path());
    std::sort(names.begin(), names.end());
    for (const auto& n : names) append(n, out, limit);
  } else if (std::filesystem::is_regular_file(p)) {
    std::ifstream in(p, std::ios::binary);
    out->insert(out->end(), std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (out->size() > limit) out->resize(limit);
  }
}

std::unique_ptr<qelcoder::Coder> coder(qelcoder::ModelSet set, qelcoder::Content content, uint32_t level) {
  if (set == qelcoder::ModelSet::bal) return qeldrive::new_driver(set, content, level);
  return qeldrive::new_max_driver(set, content, level);
}

// FNV-1a of the coded stream, to compare the output of two builds.
uint64_t fingerprint(const std::vector<uint8_t>& bytes) {
  uint64_t h = 0xcbf29ce484222325;
  for (uint8_t b : bytes) h = (h ^ b) * 0x100000001b3;
  return h;
}

// User CPU seconds of the process: the speeds leave out the system time of
// first-touch page faults, which varies much from run to run.
double user_seconds() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return double(ru.ru_utime.tv_sec) + double(ru.ru_utime.tv_usec) * 1e-6;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: max_bench bal|max|super-text|binary LEVEL LIMIT_MIB PATH...\n");
    return 1;
  }
  const std::string shape = argv[1];
  const uint32_t level = uint32_t(std::atoi(argv[2]));
  const size_t limit = size_t(std::atoll(argv[3])) << 20;
  const auto set = shape.rfind("super", 0) == 0 ? qelcoder::ModelSet::super
                   : shape.rfind("bal", 0) == 0 ? qelcoder::ModelSet::bal
                                                : qelcoder::ModelSet::max;
  const auto content = shape.find("text") != std::string::npos ? qelcoder::Content::text : qelcoder::Content::binary;
  std::vector<uint8_t> data;
  for (int i = 4; i < argc; ++i) append(argv[i], &data, limit);

  double t0 = user_seconds();
  std::vector<uint8_t> packed;
  {
    qelflow::MemoryInput in(data.data(), data.size());
    qelflow::VectorOutput out(&packed);
    coder(set, content, level)->encode(&in, &out);
  }
  const double enc = user_seconds() - t0;
  t0 = user_seconds();
  std::vector<uint8_t> back;
  back.reserve(data.size());
  {
    qelflow::MemoryInput in(packed.data(), packed.size());
    qelflow::VectorOutput out(&back);
    coder(set, content, level)->decode(&in, &out, data.size());
  }
  const double dec = user_seconds() - t0;
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  const bool same = back == data;
  std::printf("%s level %u: %zu -> %zu bytes (%.3f bpc, stream %016llx), encode %.2f MB/s, decode %.2f MB/s (user time), peak %ld MiB, %s\n",
              shape.c_str(), level, data.size(), packed.size(), data.empty() ? 0.0 : 8.0 * packed.size() / data.size(),
              static_cast<unsigned long long>(fingerprint(packed)),
              data.size() / enc / 1e6, data.size() / dec / 1e6, ru.ru_maxrss / 1024, same ? "round trip ok" : "MISMATCH");
  return same ? 0 : 1;
}
