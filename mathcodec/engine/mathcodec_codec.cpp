/*
 * Adapts the mathcodec entry points to the archive's Codec interface. MakeMathcodecCodec parses
 * the name, turns its letter into encoder options and builds a MathcodecCodec, whose methods pass
 * blocks on to mathcodec::Encode and mathcodec::Decode. Its own fields are set at construction and
 * not changed afterwards. The memory estimates add the cost of the external blocks to that of the
 * engine itself.
 */
#include "mathcodec/engine/mathcodec_codec.h"

#include <chrono>
#include <cstdio>

#include "core/switches.h"
#include "mathcodec/engine/mathcodec.h"

namespace vorn {
namespace {

class MathcodecCodec : public Codec {
 public:
  MathcodecCodec(std::string name, const mathcodec::EncodeOptions& options, bool debug)
      : name_(std::move(name)), options_(options), debug_(debug) {}

  uint8_t Id() const override { return kCodecMathcodec; }
  std::string Name() const override { return name_; }

  bool Encode(const uint8_t* data, size_t n, const BlockHint& hint, std::vector<uint8_t>* out) const override {
    // An empty block is refused before any debug line is printed.
    if (n == 0) return false;
    if (!debug_) return mathcodec::Encode(data, n, options_, out, nullptr, &hint.cuts);
    std::fprintf(stderr, "mathcodec start: %s %zu, %zu cuts\n", name_.c_str(), n, hint.cuts.size());
    std::fflush(stderr);
    // The output may already hold earlier data, so the block's packed size is the growth from
    // here.
    const size_t before = out->size();
    mathcodec::EncodeReport report;
    const auto start = std::chrono::steady_clock::now();
    const bool ok = mathcodec::Encode(data, n, options_, out, &report, &hint.cuts);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    std::fprintf(stderr,
                 "mathcodec block: %s %zu -> %zu, %s, streams %zu, bsc %zu (%llu B), qelcm %zu (%llu B), %.0f ms, "
                 "%zu cuts%s%s\n",
                 name_.c_str(), n, ok ? out->size() - before : size_t{0}, ok ? report.kinds.c_str() : "refused",
                 static_cast<size_t>(report.streams), static_cast<size_t>(report.bsc_streams),
                 static_cast<unsigned long long>(report.bsc_raw_bytes), static_cast<size_t>(report.qelcm_streams),
                 static_cast<unsigned long long>(report.qelcm_raw_bytes), ms, hint.cuts.size(),
                 report.error.empty() ? "" : ", error: ", report.error.c_str());
    std::fflush(stderr);
    return ok;
  }

  bool Decode(const uint8_t* packed, size_t packed_size, uint8_t* dst, size_t raw_size,
              Progress* progress) const override {
    return mathcodec::Decode(packed, packed_size, dst, raw_size, progress ? progress->cancel : nullptr);
  }

  // 0x4000000 bytes is 64 MiB.
  uint64_t MaxBlock() const override { return 0x4000000; }

  uint64_t EncodeMemory(uint64_t n) const override {
    uint64_t memory = mathcodec::EncodeMemory(n);
    // The qelcm external block is coded from a raw block held beside the streams.
    if (options_.max_mode && MaxCodec()) memory += MaxCodec()->EncodeMemory(n) + n;
    // The option is tested first, so the helper codec is created only when its route is on. With
    // the letter i the total is the engine's estimate, plus that of qelcm-bal, plus n for the raw
    // block.
    if (options_.try_qelcm && BalCodec()) memory += BalCodec()->EncodeMemory(n) + n;
    return memory;
  }

  // With no packed bytes at hand, ReadExternal is given a count of zero instead of a length that
  // has no data behind it.
  uint64_t DecodeMemory(const uint8_t* packed, size_t packed_size, uint64_t n) const override {
    return mathcodec::DecodeMemory(n) + mathcodec::ReadExternal(packed, packed ? packed_size : 0, n).second;
  }

  // The block size plays no part: only max_mode asks for more than one thread.
  int ThreadsFor(uint64_t, int threads_per_core) const override { return options_.max_mode ? threads_per_core : 1; }
  double Speed(bool) const override { return 40.0; }

 private:
  // The process-wide qelcm codecs whose memory the external blocks add (null in a build
  // without them).
  static const Codec* MaxCodec() {
    // Built on the first call and kept for the life of the process; initialisation of a
    // function-local static is thread-safe.
    static const std::unique_ptr<Codec> c = MakeCodec("qelcm-max");
    return c.get();
  }
  static const Codec* BalCodec() {
    static const std::unique_ptr<Codec> c = MakeCodec("qelcm-bal");
    return c.get();
  }

  std::string name_;
  mathcodec::EncodeOptions options_;
  bool debug_;
};

}  // namespace

bool ParseMathcodecName(const std::string& name, char* options) {
  if (name == "mathcodec") {
    *options = 0;
    return true;
  }
  // Ten characters of prefix and one letter make 11, so "mathcodec-" alone and "mathcodec-bi" are
  // both refused. On refusal *options is left as it was.
  if (name.size() != 11 || name.compare(0, 10, "mathcodec-") != 0) return false;
  char c = name[10];
  if (c != 'b' && c != 'i' && c != 'x') return false;
  *options = c;
  return true;
}

std::unique_ptr<Codec> MakeMathcodecCodec(const std::string& name) {
  char letter = 0;
  if (!ParseMathcodecName(name, &letter)) return nullptr;
  mathcodec::EncodeOptions options;
  // With math_no_streams set, the name is still accepted and kept, but all routes stay off.
  // Otherwise b turns on bsc, i adds qelcm to it, x adds max_mode to it, and the plain name turns
  // on none.
  if (!ProcessSwitches().math_no_streams) {
    options.try_bsc = letter == 'b' || letter == 'i' || letter == 'x';
    options.try_qelcm = letter == 'i';
    options.max_mode = letter == 'x';
  }
  return std::make_unique<MathcodecCodec>(name, options, ProcessSwitches().math_debug);
}

}  // namespace vorn
