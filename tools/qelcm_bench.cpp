// Speed and size of the balanced context-mixing codec, one block per input on
// one thread, and the round trips of the largest in-memory block and of the
// smallest streamed one. Not a test.
// Usage: qelcm_bench [codec name] [folder...]  (default qelcm-bal over the corpus's
// text, code, exe-elf and structured folders). Each folder is coded as one block.
#include <sys/resource.h>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "cm/qelcm_codec.h"
#include "core/codec.h"
#include "core/switches.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// Processor time of the calling thread: on a busy machine the wall clock overstates a codec's time.
double thread_seconds() {
  timespec t{};
  // This clock counts the calling thread alone, so work a codec handed to other threads would be
  // absent from the per-cpu-second figures.
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

// On Linux ru_maxrss is in KiB, hence the division. It is a high-water mark of the whole process,
// so it includes the input and output buffers held here and does not fall when they are freed.
double peak_mib() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_maxrss) / 1024.0;
}

std::vector<uint8_t> read_folder(const fs::path& folder) {
  std::vector<fs::path> files;
  for (const auto& e : fs::recursive_directory_iterator(folder))
    if (e.is_regular_file() && !e.is_symlink()) files.push_back(e.path());
  // Directory iteration comes in no specified order; sorting makes the joined block the same on
  // every run over the same tree, so sizes can be compared.
  std::sort(files.begin(), files.end());
  std::vector<uint8_t> all;
  for (const fs::path& p : files) {
    std::ifstream in(p, std::ios::binary);
    // Stream buffer iterators copy raw bytes without skipping whitespace. A file that cannot be
    // opened adds nothing.
    all.insert(all.end(), std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return all;
}

// Feeds a vector to the streaming calls piece by piece. It keeps a reference, not a copy, so the
// vector must outlive the source.
class VectorSource final : public vorn::ByteSource {
 public:
  explicit VectorSource(const std::vector<uint8_t>& v) : v_(v) {}
  size_t Read(uint8_t* dst, size_t n) override {
    // pos_ stays at or below the size, so the subtraction cannot wrap. With 10 bytes left a
    // request for 64 returns 10, and the next one returns 0, which marks the end.
    n = std::min(n, v_.size() - pos_);
    std::copy(v_.begin() + pos_, v_.begin() + pos_ + n, dst);
    pos_ += n;
    return n;
  }

 private:
  const std::vector<uint8_t>& v_;
  size_t pos_ = 0;
};

class VectorSink final : public vorn::ByteSink {
 public:
  bool Write(const uint8_t* data, size_t n) override {
    // Zero stands for no data yet, so an empty write leaves it unset and the first write with
    // bytes fixes the value. It shows how much output the codec held back before it began to emit.
    if (first_write == 0) first_write = n;
    bytes.insert(bytes.end(), data, data + n);
    return true;
  }
  std::vector<uint8_t> bytes;
  size_t first_write = 0;
};

// Codes one folder as text-like and as other data, and decodes it again.
void measure(const vorn::Codec& codec, const fs::path& folder) {
  const std::vector<uint8_t> data = read_folder(folder);
  if (data.empty()) return;
  const std::string name = folder.filename().string();
  // The folder's own name picks the hint: text and code are coded as text, any other name as
  // binary.
  const bool text = name == "text" || name == "code";
  vorn::BlockHint hint;
  hint.text = text;
  std::vector<uint8_t> packed;
  auto t0 = Clock::now();
  double c0 = thread_seconds();
  const bool ok = codec.Encode(data.data(), data.size(), hint, &packed);
  // Both clocks are read before the decode buffer is allocated, so zero-filling it counts towards
  // neither direction.
  const double enc = seconds_since(t0), enc_cpu = thread_seconds() - c0;
  std::vector<uint8_t> back(data.size());
  t0 = Clock::now();
  c0 = thread_seconds();
  // A failed encode skips the decode and leaves dec_ok false, so the row reports a failed round
  // trip and its decode speed means nothing.
  const bool dec_ok = ok && codec.Decode(packed.data(), packed.size(), back.data(), back.size(), nullptr);
  const double dec = seconds_since(t0), dec_cpu = thread_seconds() - c0;
  const double mb = double(data.size()) / 1e6;
  // bpc is coded bits per input byte: 1,000,000 bytes packed into 250,000 give 2.000.
  std::printf("%-12s %-6s %10zu -> %9zu  %6.3f bpc  encode %5.2f MB/s (%5.2f per cpu s)  decode %5.2f MB/s (%5.2f)  %s\n",
              name.c_str(), text ? "text" : "binary", data.size(), packed.size(),
              8.0 * double(packed.size()) / double(data.size()), mb / enc, mb / enc_cpu, mb / dec, mb / dec_cpu,
              dec_ok && back == data ? "round trip ok" : "ROUND TRIP FAILED");
}

// 32 MiB is coded in memory; one byte more is streamed, header first.
void stream_limits(const vorn::Codec& codec, const fs::path& folder) {
  std::vector<uint8_t> seed = read_folder(folder);
  if (seed.empty()) return;
  for (uint64_t n : {vorn::QelcmCodec::kInMemoryLimit, vorn::QelcmCodec::kInMemoryLimit + 1}) {
    std::vector<uint8_t> data;
    // The folder's bytes are repeated until exactly n are there, the last copy cut short: a 10 MiB
    // seed fills 32 MiB with three copies and 2 MiB of a fourth. An empty seed would loop forever,
    // hence the early return above.
    data.reserve(n);
    while (data.size() < n) data.insert(data.end(), seed.begin(), seed.begin() + std::min(seed.size(), n - data.size()));
    for (bool text : {true, false}) {
      vorn::BlockHint hint;
      hint.text = text;
      // Source and sinks are made anew for each hint, because the read position and the collected
      // bytes are not reset.
      VectorSource source(data);
      VectorSink packed;
      auto t0 = Clock::now();
      const bool ok = codec.EncodeStream(&source, n, hint, &packed);
      const double enc = seconds_since(t0);
      VectorSource coded(packed.bytes);
      VectorSink raw;
      t0 = Clock::now();
      const bool dec_ok = ok && codec.DecodeStream(&coded, packed.bytes.size(), &raw, n, nullptr);
      const double dec = seconds_since(t0);
      std::printf("stream %9llu bytes %-6s -> %9zu  first write %8zu bytes  encode %5.1f s  decode %5.1f s  %s\n",
                  (unsigned long long)n, text ? "text" : "binary", packed.bytes.size(), packed.first_write, enc, dec,
                  dec_ok && raw.bytes == data ? "round trip ok" : "ROUND TRIP FAILED");
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  vorn::SetProcessSwitches(vorn::ReadSwitches());
  std::string name = "qelcm-bal";
  std::vector<fs::path> folders;
  bool limits = true;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // An argument with this prefix is taken as the codec, the last one winning; anything else but
    // -nolimits is a folder.
    if (a.rfind("qelcm-", 0) == 0) {
      name = a;
    } else if (a == "-nolimits") {
      limits = false;
    } else {
      folders.push_back(a);
    }
  }
  if (folders.empty())
    for (const char* c : {"text", "code", "exe-elf", "structured"}) folders.push_back(fs::path("/work/corpus") / c);
  std::unique_ptr<vorn::Codec> codec = vorn::MakeCodec(name);
  if (!codec) {
    std::fprintf(stderr, "unknown codec %s\n", name.c_str());
    return 1;
  }
  std::printf("%s, one thread\n", name.c_str());
  for (const fs::path& f : folders) measure(*codec, f);
  // Printed before stream_limits, whose buffers of over 32 MiB would otherwise raise the figure.
  std::printf("peak resident memory %.0f MiB\n", peak_mib());
  // The default list above guarantees at least one folder, so front() is valid.
  if (limits) stream_limits(*codec, folders.front());
  return 0;
}
