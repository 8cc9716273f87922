// The bsc codec (id 1): one block of our block-sorting coder, its 28-byte header included.
#include <algorithm>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <new>

#include "core/bsc/bsc.h"
#include "core/codec.h"
#include "core/huge_alloc.h"
#include "core/sampled_entropy.h"

namespace vorn {
namespace {

constexpr uint64_t kMiB = 1ull << 20;
constexpr int kHeaderSize = 28;
constexpr uint64_t kLargestInput = (1ull << 31) - 29;

void InitOnce() {
  static std::once_flag once;
  std::call_once(once, [] { bsc::Init(); });
}

class BscCodec : public Codec {
 public:
  BscCodec(std::string name, int coder) : name_(std::move(name)), coder_(coder) {}
  uint8_t Id() const override { return kCodecBsc; }
  std::string Name() const override { return name_; }

  bool Encode(const uint8_t* data, size_t n, const BlockHint&, std::vector<uint8_t>* out) const override {
    if (n == 0 || n > kLargestInput) return false;
    InitOnce();
    // The coder needs room for the whole block stored, which it seldom takes: it codes into
    // scratch marked for huge pages, and only the bytes it wrote join out.
    const std::unique_ptr<uint8_t, decltype(&std::free)> scratch(static_cast<uint8_t*>(HugeMalloc(n + kHeaderSize)),
                                                                 &std::free);
    if (!scratch) throw std::bad_alloc();
    const int r = bsc::Compress(data, scratch.get(), static_cast<int>(n), 15, 72, coder_);
    if (r < 0) return false;
    out->insert(out->end(), scratch.get(), scratch.get() + r);
    return true;
  }

  bool Decode(const uint8_t* packed, size_t packed_size, uint8_t* dst, size_t raw_size, Progress*) const override {
    if (raw_size >= (1ull << 31) || packed_size < kHeaderSize || packed_size >= (1ull << 31)) return false;
    InitOnce();
    int block_packed = 0, block_raw = 0;
    if (bsc::BlockInfo(packed, static_cast<int>(packed_size), &block_packed, &block_raw) != 0) return false;
    if (static_cast<size_t>(block_packed) != packed_size || static_cast<size_t>(block_raw) != raw_size) return false;
    const int result = bsc::Decompress(packed, static_cast<int>(packed_size), dst, static_cast<int>(raw_size));
    // Memory that ran out is not damage: the caller says what was short.
    if (result == bsc::kErrNoMemory) throw std::bad_alloc();
    return result == 0;
  }

  uint64_t MaxBlock() const override { return 256 * kMiB; }
  uint64_t EncodeMemory(uint64_t n) const override { return 5 * n + 16 * kMiB; }
  // Measured on mixed real data: the adaptive coders are the slower ones, and data that barely
  // compresses codes at half the speed of text.
  double Speed(bool text) const override {
    switch (coder_) {
      case 1: return text ? 9.0 : 4.0;   // bsc-e1
      case 2: return text ? 7.0 : 3.0;   // bsc-e2
      default: return text ? 11.0 : 6.0;  // bsc-e0
    }
  }
  // The entropy stage dominates decoding and goes at about the same speed per coded byte,
  // so a block that packed badly takes several times longer than one of the same size that
  // packed well.
  double DecodeSeconds(uint64_t raw_size, uint64_t packed_size, bool) const override {
    return static_cast<double>(packed_size) / 3e6 + static_cast<double>(raw_size) / 50e6;
  }
  // Encoding slows down with the bits it codes too: measured on real data, a block whose bytes
  // spread over 7.8 bits or more (order 0) takes four times as long as one of 5 bits or less.
  double EncodeSeconds(const uint8_t* data, size_t n, bool) const override {
    const double spread = std::min(1.0, std::max(0.0, (SampledEntropy(data, n) - 5.0) / 2.8));
    return static_cast<double>(n) / 1e6 / Speed(true) * (1.0 + 3.0 * spread);
  }

 private:
  std::string name_;
  int coder_;
};

}  // namespace

std::unique_ptr<Codec> MakeBscCodec(const std::string& name) {
  if (name == "bsc-e0") return std::make_unique<BscCodec>(name, 3);
  if (name == "bsc-e1") return std::make_unique<BscCodec>(name, 1);
  if (name == "bsc-e2") return std::make_unique<BscCodec>(name, 2);
  return nullptr;
}

}  // namespace vorn
