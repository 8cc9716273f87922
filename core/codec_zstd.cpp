// The zstd codec (id 8): one zstd frame per block, content size in the header, no checksum.
#define ZSTD_STATIC_LINKING_ONLY  // ZSTD_createCCtx_advanced
#include <zstd.h>

#include <cstdlib>
#include <memory>

#include "core/codec.h"
#include "core/huge_alloc.h"

namespace vorn {
namespace {

// The smallest window exponent from 18 to 27 whose window holds the whole block.
int WindowLog(uint64_t n) {
  // 100 bytes give 18, 2^18 + 1 bytes give 19, and blocks above 128 MiB stay at 27, the largest
  // window Decode accepts.
  int w = 18;
  while (w < 27 && (1ull << w) < n) ++w;
  return w;
}

// The match finders' tables on huge pages.
void* ZstdAlloc(void*, size_t size) { return HugeMalloc(size); }
// Pairs with ZstdAlloc: the memory HugeMalloc returns has to be of a kind that free() takes back.
void ZstdFree(void*, void* p) { std::free(p); }
constexpr ZSTD_customMem kHugeMemory = {ZstdAlloc, ZstdFree, nullptr};

class ZstdCodec : public Codec {
 public:
  ZstdCodec(std::string name, int level) : name_(std::move(name)), level_(level) {}
  uint8_t Id() const override { return kCodecZstd; }
  std::string Name() const override { return name_; }

  bool Encode(const uint8_t* data, size_t n, const BlockHint&, std::vector<uint8_t>* out) const override {
    // An empty block is refused, and nothing is appended.
    if (n == 0) return false;
    // Coded into room that is never cleared, so that only the coded bytes are touched and copied.
    const size_t bound = ZSTD_compressBound(n);
    const std::unique_ptr<uint8_t[]> coded = std::make_unique_for_overwrite<uint8_t[]>(bound);
    ZSTD_CCtx* cctx = ZSTD_createCCtx_advanced(kHugeMemory);
    if (!cctx) return false;
    // The chain stops at the first parameter zstd rejects. The content size must be in the header,
    // because Decode refuses a frame without it.
    bool ok = !ZSTD_isError(ZSTD_CCtx_setParameter(cctx, ZSTD_c_compressionLevel, level_)) &&
              !ZSTD_isError(ZSTD_CCtx_setParameter(cctx, ZSTD_c_windowLog, WindowLog(n))) &&
              !ZSTD_isError(ZSTD_CCtx_setParameter(cctx, ZSTD_c_enableLongDistanceMatching, 1)) &&
              !ZSTD_isError(ZSTD_CCtx_setParameter(cctx, ZSTD_c_contentSizeFlag, 1)) &&
              !ZSTD_isError(ZSTD_CCtx_setParameter(cctx, ZSTD_c_checksumFlag, 0));
    // A buffer of ZSTD_compressBound bytes is large enough for the worst case, so incompressible
    // data does not fail for want of room.
    const size_t r = ok ? ZSTD_compress2(cctx, coded.get(), bound, data, n) : 0;
    // Freed ahead of the error check, so both outcomes release the context.
    ZSTD_freeCCtx(cctx);
    if (!ok || ZSTD_isError(r)) return false;
    // Appended behind what the caller already has there; on a failure `out` is left as it was.
    out->insert(out->end(), coded.get(), coded.get() + r);
    return true;
  }

  bool Decode(const uint8_t* packed, size_t packed_size, uint8_t* dst, size_t raw_size, Progress*) const override {
    unsigned long long size = ZSTD_getFrameContentSize(packed, packed_size);
    // Compared before any context is made, so a block with the wrong raw size costs no decoding.
    if (size == ZSTD_CONTENTSIZE_UNKNOWN || size == ZSTD_CONTENTSIZE_ERROR || size != raw_size) return false;
    ZSTD_DCtx* dctx = ZSTD_createDCtx();
    if (!dctx) return false;
    // Matches the upper end of WindowLog; a frame that asks for a larger window fails.
    bool ok = !ZSTD_isError(ZSTD_DCtx_setParameter(dctx, ZSTD_d_windowLogMax, 27));
    if (ok) {
      size_t r = ZSTD_decompressDCtx(dctx, dst, raw_size, packed, packed_size);
      // The header's size is only a claim. The count of bytes really written must agree too.
      ok = !ZSTD_isError(r) && r == raw_size;
    }
    ZSTD_freeDCtx(dctx);
    return ok;
  }

  // Twice the window plus a flat 96 MiB: 96.5 MiB for a 100-byte block, 352 MiB for a 200 MiB one.
  uint64_t EncodeMemory(uint64_t n) const override { return 2 * (1ull << WindowLog(n)) + (96ull << 20); }
  // Flat, since a one-shot decode writes straight into `dst` and needs no window buffer of its
  // own.
  uint64_t DecodeMemory(const uint8_t*, size_t, uint64_t) const override { return 16ull << 20; }
  double Speed(bool) const override { return 60.0; }

 private:
  std::string name_;
  int level_;
};

}  // namespace

// Takes one or two digits after the dash and a level from 1 to 19. "zstd-19" runs through 1 to 19;
// "zstd-9a" fails at the letter, "zstd-100" by its length and "zstd-20" by the range.
std::unique_ptr<Codec> MakeZstdCodec(const std::string& name) {
  if (name.size() < 6 || name.size() > 7 || name.compare(0, 5, "zstd-") != 0) return nullptr;
  int level = 0;
  for (size_t i = 5; i < name.size(); ++i) {
    if (name[i] < '0' || name[i] > '9') return nullptr;
    level = level * 10 + (name[i] - '0');
  }
  if (level < 1 || level > 19) return nullptr;
  return std::make_unique<ZstdCodec>(name, level);
}

}  // namespace vorn
