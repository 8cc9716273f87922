// The lzma codec (id 9): one dictionary-size property byte, then raw LZMA2 data.
#include <lzma.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <new>

#include "core/codec.h"
#include "core/huge_alloc.h"
#include "core/kept_pages.h"
#include "core/sampled_matches.h"

namespace vorn {
namespace {

constexpr uint64_t kMiB = 1ull << 20;

// The memory of one encode or decode: the match finder's tables and the dictionary (2 MiB and
// more) on the thread's kept huge pages, which its next block takes again instead of fresh pages
// from the kernel; the coder's small state from the heap. liblzma clears the hash heads itself
// (through this allocator too) and reads no tree link or dictionary byte it has not written, so
// what the last block left in the pages changes no coded byte.
class LzmaMemory {
 public:
  LzmaMemory() : allocator_{Alloc, Free, this} {}
  ~LzmaMemory() {
    for (int i = 0; i < count_; ++i) KeepPages(live_[i]);
  }
  LzmaMemory(const LzmaMemory&) = delete;
  LzmaMemory& operator=(const LzmaMemory&) = delete;

  const lzma_allocator* allocator() const { return &allocator_; }

 private:
  static constexpr uint64_t kLarge = 2ull << 20;
  static constexpr int kMaxLive = 8;  // liblzma holds three large tables at most

  static void* Alloc(void* opaque, size_t count, size_t size) {
    if (size != 0 && count > SIZE_MAX / size) return nullptr;
    auto* self = static_cast<LzmaMemory*>(opaque);
    const uint64_t bytes = count * size;
    if (bytes >= kLarge && self->count_ < kMaxLive) {
      const Pages pages = TakePages(bytes);
      if (pages.data != nullptr) {
        self->live_[self->count_++] = pages;
        return pages.data;
      }
    }
    return HugeMalloc(bytes);
  }

  static void Free(void* opaque, void* p) {
    auto* self = static_cast<LzmaMemory*>(opaque);
    for (int i = 0; i < self->count_; ++i) {
      if (self->live_[i].data == p) {
        KeepPages(self->live_[i]);
        self->live_[i] = self->live_[--self->count_];
        return;
      }
    }
    std::free(p);
  }

  lzma_allocator allocator_;
  Pages live_[kMaxLive];
  int count_ = 0;
};

// The smallest power of two from 256 KiB to 128 MiB that holds the block.
uint32_t DictionaryFor(uint64_t n) {
  uint64_t d = 256 * 1024;
  while (d < 128 * kMiB && d < n) d <<= 1;
  return static_cast<uint32_t>(d);
}

// Dictionary size of property byte p (at most 40).
uint64_t DictionaryOfProperty(uint8_t p) {
  if (p == 40) return 0xFFFFFFFFull;
  return static_cast<uint64_t>(2 + (p & 1)) << (p / 2 + 11);
}

// The dictionary a decoder of a block of `raw_size` bytes needs: what the property byte claims,
// but never more than the block, since no match reaches further back than its start (at least
// the decoder's smallest, 4 KiB).
uint64_t DecodeDictionary(uint8_t p, uint64_t raw_size) {
  return std::min(DictionaryOfProperty(p), std::max<uint64_t>(raw_size, 4096));
}

class LzmaCodec : public Codec {
 public:
  LzmaCodec(std::string name, uint32_t preset) : name_(std::move(name)), preset_(preset) {}
  uint8_t Id() const override { return kCodecLzma; }
  std::string Name() const override { return name_; }

  bool Encode(const uint8_t* data, size_t n, const BlockHint&, std::vector<uint8_t>* out) const override {
    if (n == 0) return false;
    lzma_options_lzma options;
    if (lzma_lzma_preset(&options, preset_)) return false;
    options.dict_size = DictionaryFor(n);
    lzma_filter filters[2] = {{LZMA_FILTER_LZMA2, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
    uint8_t property = 0;
    if (lzma_properties_encode(&filters[0], &property) != LZMA_OK) return false;
    size_t before = out->size();
    out->resize(before + 1 + lzma_stream_buffer_bound(n));
    (*out)[before] = property;
    size_t pos = before + 1;
    LzmaMemory memory;
    bool ok = lzma_raw_buffer_encode(filters, memory.allocator(), data, n, out->data(), &pos, out->size()) == LZMA_OK;
    out->resize(ok ? pos : before);
    return ok;
  }

  bool Decode(const uint8_t* packed, size_t packed_size, uint8_t* dst, size_t raw_size, Progress*) const override {
    if (packed_size < 2 || packed[0] > 39) return false;
    uint64_t dict = DecodeDictionary(packed[0], raw_size);
    if (dict > 0x60000000ull) return false;
    lzma_options_lzma options;
    if (lzma_lzma_preset(&options, 6)) return false;
    options.dict_size = static_cast<uint32_t>(dict);
    lzma_filter filters[2] = {{LZMA_FILTER_LZMA2, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
    size_t in_pos = 1, out_pos = 0;
    LzmaMemory memory;
    lzma_ret r =
        lzma_raw_buffer_decode(filters, memory.allocator(), packed, &in_pos, packed_size, dst, &out_pos, raw_size);
    // Memory that ran out is not damage: the caller says what was short.
    if (r == LZMA_MEM_ERROR) throw std::bad_alloc();
    return r == LZMA_OK && in_pos == packed_size && out_pos == raw_size;
  }

  uint64_t EncodeMemory(uint64_t n) const override {
    uint64_t dict = DictionaryFor(n);
    lzma_options_lzma options;
    if (lzma_lzma_preset(&options, preset_)) return 16 * dict + 64 * kMiB;
    options.dict_size = static_cast<uint32_t>(dict);
    lzma_filter filters[2] = {{LZMA_FILTER_LZMA2, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
    uint64_t usage = lzma_raw_encoder_memusage(filters);
    if (usage == UINT64_MAX) return 16 * dict + 64 * kMiB;
    return usage + 8 * kMiB;
  }

  uint64_t DecodeMemory(const uint8_t* packed, size_t packed_size, uint64_t raw_size) const override {
    if (packed_size == 0 || packed[0] > 40) return kMiB;
    return DecodeDictionary(packed[0], raw_size) + 8 * kMiB;
  }

  double Speed(bool) const override { return preset_ <= 3 ? 20.0 : 7.0; }
  // Decoding goes about ten times as fast as encoding, and a little slower the more it decodes:
  // measured on real data, 15 ms per MB of output and 12 ms per MB of input.
  double DecodeSeconds(uint64_t raw_size, uint64_t packed_size, bool) const override {
    return static_cast<double>(raw_size) * 0.015e-6 + static_cast<double>(packed_size) * 0.012e-6;
  }
  // The binary-tree match finder of the higher presets spends its time on the bytes it finds no
  // long match for: measured on real data, a byte of a short match costs a little more than a
  // literal, and one of a long match next to nothing.
  double EncodeSeconds(const uint8_t* data, size_t n, bool text) const override {
    if (preset_ <= 3) return Codec::EncodeSeconds(data, n, text);
    const MatchShares shares = SampledMatches(data, n);
    return static_cast<double>(n) / 1e6 / Speed(text) * (0.03 + 1.2 * shares.literals + 1.6 * shares.short_matches);
  }

 private:
  std::string name_;
  uint32_t preset_;
};

}  // namespace

std::unique_ptr<Codec> MakeLzmaCodec(const std::string& name) {
  if (name.size() != 6 || name.compare(0, 5, "lzma-") != 0 || name[5] < '0' || name[5] > '9') return nullptr;
  return std::make_unique<LzmaCodec>(name, static_cast<uint32_t>(name[5] - '0'));
}

}  // namespace vorn
