#include "core/bsc/bsc.h"

#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "core/bsc/bwt.h"
#include "core/crc32c.h"
#include "core/huge_alloc.h"
#include "core/bsc/lzp.h"
#include "core/bsc/models.h"
#include "core/bsc/qlfc.h"
#include "core/bsc/split.h"

namespace vorn::bsc {
namespace {

// Header layout (little-endian):
//   0 magic "vbs" + format version      16 size after LZP (the transformed size)
//   4 block size, header included       20 coder, flags, LZP hash bits, LZP minimum length
//   8 raw size                          24 CRC-32C of bytes 0..23
//  12 CRC-32C of the raw data
//
// A coded payload then holds: the LZP escape byte (with LZP), the number of parts, each
// part's length (when there are several), the segment start rows of each part, and the
// entropy-coded transforms of the parts one after another.
constexpr uint8_t kMagic[4] = {'v', 'b', 's', 2};
constexpr uint8_t kFlagLzp = 1;
constexpr uint8_t kFlagStored = 2;
constexpr int kMinLzpBits = 10, kMaxLzpBits = 28;
constexpr int kMinLzpLen = 16, kMaxLzpLen = 255;
// Blocks shorter than this are always stored.
constexpr int kMinCoded = 16;

struct Header {
  uint32_t packed, raw, crc, transformed;
  uint8_t coder, flags, lzpBits, lzpMinLen;
};

uint32_t Get32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

void Put32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

void WriteHeader(uint8_t* out, const Header& h) {
  std::memcpy(out, kMagic, 4);
  Put32(out + 4, h.packed);
  Put32(out + 8, h.raw);
  Put32(out + 12, h.crc);
  Put32(out + 16, h.transformed);
  out[20] = h.coder;
  out[21] = h.flags;
  out[22] = h.lzpBits;
  out[23] = h.lzpMinLen;
  Put32(out + 24, Crc32c(out, 24));
}

bool ValidCoder(int coder) {
  return coder == kCoderStatic || coder == kCoderAdaptive || coder == kCoderFast;
}

int ReadHeader(const uint8_t* in, int size, Header* h) {
  if (!in || size < kHeaderSize) return kErrBadSize;
  if (std::memcmp(in, kMagic, 4) != 0 || Get32(in + 24) != Crc32c(in, 24)) return kErrDataCorrupt;
  h->packed = Get32(in + 4);
  h->raw = Get32(in + 8);
  h->crc = Get32(in + 12);
  h->transformed = Get32(in + 16);
  h->coder = in[20];
  h->flags = in[21];
  h->lzpBits = in[22];
  h->lzpMinLen = in[23];
  if (h->packed < kHeaderSize || h->packed > 0x7fffffffu || h->raw < 1 || h->raw > uint32_t{kMaxBlock})
    return kErrDataCorrupt;
  if (!ValidCoder(h->coder) || (h->flags & ~(kFlagLzp | kFlagStored)) != 0) return kErrDataCorrupt;
  if (h->flags & kFlagStored) {
    if (h->flags != kFlagStored || h->packed != h->raw + kHeaderSize || h->transformed != 0) return kErrDataCorrupt;
  } else if (h->raw < kMinCoded) {
    return kErrDataCorrupt;  // short blocks are always stored
  } else if (h->flags & kFlagLzp) {
    if (h->transformed < 1 || h->transformed >= h->raw || h->lzpBits < kMinLzpBits || h->lzpBits > kMaxLzpBits ||
        h->lzpMinLen < kMinLzpLen)
      return kErrDataCorrupt;
  } else if (h->transformed != h->raw) {
    return kErrDataCorrupt;
  }
  return 0;
}

// The LZP table never needs to be larger than the block.
LzpParams EffectiveLzp(int bits, int minLen, int n) {
  int limit = kMinLzpBits;
  while (limit < kMaxLzpBits && (int64_t{1} << (limit + 1)) <= n) ++limit;
  return LzpParams{bits < limit ? bits : limit, minLen};
}

int Store(const uint8_t* in, uint8_t* out, int n, int coder, uint32_t crc) {
  std::memmove(out + kHeaderSize, in, static_cast<size_t>(n));
  WriteHeader(out, Header{uint32_t(n) + kHeaderSize, uint32_t(n), crc, 0, uint8_t(coder), kFlagStored, 0, 0});
  return n + kHeaderSize;
}

template <class T>
struct FreeDeleter {
  void operator()(T* p) const { std::free(p); }
};
template <class T>
using Buffer = std::unique_ptr<T[], FreeDeleter<T>>;
// Scratch of a block's size: marked for huge pages, which the kernel hands out again far more
// cheaply than small ones once the process has given them back.
template <class T>
Buffer<T> Allocate(size_t count) {
  return Buffer<T>(static_cast<T*>(HugeMalloc(count * sizeof(T) + 1)));
}

int CompressCoded(const uint8_t* in, uint8_t* out, int n, int lzpBits, int lzpMinLen, int coder, uint32_t crc) {
  // LZP output, when it pays, replaces the input of the transform.
  Buffer<uint8_t> reduced;
  const uint8_t* text = in;
  int m = n;
  uint8_t escape = 0;
  LzpParams lzp{};
  if (lzpBits != 0) {
    reduced = Allocate<uint8_t>(size_t(n));
    if (!reduced) return kErrNoMemory;
    lzp = EffectiveLzp(lzpBits, lzpMinLen, n);
    escape = LzpPickEscape(in, n);
    const int coded = LzpEncode(in, n, reduced.get(), lzp, escape);
    if (coded == -2) return kErrNoMemory;
    if (coded > 0) {
      text = reduced.get();
      m = coded;
    } else {
      reduced.reset();
    }
  }

  // Each part is sorted in the same work area, behind the transforms of the parts before
  // it (a part's suffix array never reaches past the end of the area), and its transform
  // is moved down to follow them.
  const std::vector<int> parts = SplitParts(text, m);
  Buffer<int32_t> work = Allocate<int32_t>(size_t(m));
  if (!work) return kErrNoMemory;
  uint8_t* transformed = reinterpret_cast<uint8_t*>(work.get());
  std::vector<uint32_t> rows;
  int from = 0;
  for (const int len : parts) {
    int32_t* area = work.get() + (from + 3) / 4;
    uint32_t partRows[32];
    if (!BwtForward(text + from, len, area, partRows)) return kErrNoMemory;
    std::memmove(transformed + from, area, size_t(len));
    rows.insert(rows.end(), partRows, partRows + BwtSegments(len));
    from += len;
  }
  reduced.reset();

  const bool useLzp = text != in;
  int64_t pos = kHeaderSize;
  const int64_t limit = int64_t{n} + kHeaderSize;
  if (kHeaderSize + 2 + 4 * int64_t(parts.size() + rows.size()) >= limit) return Store(in, out, n, coder, crc);
  if (useLzp) out[pos++] = escape;
  out[pos++] = static_cast<uint8_t>(parts.size());
  if (parts.size() > 1) {
    for (const int len : parts) {
      Put32(out + pos, uint32_t(len));
      pos += 4;
    }
  }
  for (const uint32_t row : rows) {
    Put32(out + pos, row);
    pos += 4;
  }
  const int64_t coded = QlfcEncode(coder, transformed, m, out + pos, limit - 1 - pos);
  if (coded < 0) return Store(in, out, n, coder, crc);
  const int total = static_cast<int>(pos + coded);
  WriteHeader(out, Header{uint32_t(total), uint32_t(n), crc, uint32_t(m), uint8_t(coder),
                          uint8_t(useLzp ? kFlagLzp : 0), uint8_t(useLzp ? lzpBits : 0),
                          uint8_t(useLzp ? lzpMinLen : 0)});
  return total;
}

int DecompressCoded(const uint8_t* in, const Header& h, uint8_t* out) {
  const int n = static_cast<int>(h.raw), m = static_cast<int>(h.transformed);
  const bool useLzp = (h.flags & kFlagLzp) != 0;
  int64_t pos = kHeaderSize;
  if (pos + (useLzp ? 1 : 0) + 1 > h.packed) return kErrDataCorrupt;
  const uint8_t escape = useLzp ? in[pos++] : 0;
  const int count = in[pos++];
  if (count < 1 || count > kMaxParts || pos + 4 * (count > 1 ? count : 0) > h.packed) return kErrDataCorrupt;
  int parts[kMaxParts];
  if (count == 1) {
    parts[0] = m;
  } else {
    int64_t sum = 0;
    for (int j = 0; j < count; ++j, pos += 4) {
      const uint32_t len = Get32(in + pos);
      if (len < 1 || len > uint32_t(m)) return kErrDataCorrupt;
      parts[j] = static_cast<int>(len);
      sum += len;
    }
    if (sum != m) return kErrDataCorrupt;
  }
  int longest = 0;
  std::vector<uint32_t> rows;
  for (int j = 0; j < count; ++j) {
    const int segments = BwtSegments(parts[j]);
    if (pos + 4 * segments > h.packed) return kErrDataCorrupt;
    for (int s = 0; s < segments; ++s, pos += 4) rows.push_back(Get32(in + pos));
    if (parts[j] > longest) longest = parts[j];
  }

  // The transform is decoded into the tail of out and inverted there, part by part; LZP
  // then expands it to the front.
  uint8_t* last = out + (n - m);
  if (!QlfcDecode(h.coder, in + pos, h.packed - pos, last, m)) return kErrDataCorrupt;
  {
    Buffer<uint32_t> psi = Allocate<uint32_t>(size_t(longest) + 1);
    if (!psi) return kErrNoMemory;
    const uint32_t* partRows = rows.data();
    for (int j = 0, from = 0; j < count; from += parts[j], partRows += BwtSegments(parts[j]), ++j)
      if (!BwtInverse(last + from, parts[j], partRows, psi.get(), last + from)) return kErrDataCorrupt;
  }
  if (useLzp && !LzpDecodeInPlace(out, n, m, EffectiveLzp(h.lzpBits, h.lzpMinLen, n), escape))
    return kErrDataCorrupt;
  return 0;
}

}  // namespace

void Init() { ModelTables(); }

int Compress(const uint8_t* in, uint8_t* out, int n, int lzpHashSize, int lzpMinLen, int coder) {
  if (!in || !out || n < 1 || n > kMaxBlock || !ValidCoder(coder)) return kErrBadParameter;
  if (lzpHashSize != 0 && (lzpHashSize < kMinLzpBits || lzpHashSize > kMaxLzpBits || lzpMinLen < kMinLzpLen ||
                           lzpMinLen > kMaxLzpLen))
    return kErrBadParameter;
  Init();
  const uint32_t crc = Crc32c(in, size_t(n));
  if (n < kMinCoded) return Store(in, out, n, coder, crc);
  try {
    return CompressCoded(in, out, n, lzpHashSize, lzpMinLen, coder, crc);
  } catch (const std::bad_alloc&) {
    return kErrNoMemory;
  }
}

int BlockInfo(const uint8_t* block, int size, int* packedSize, int* rawSize) {
  Header h;
  const int rc = ReadHeader(block, size, &h);
  if (rc != 0) return rc;
  if (packedSize) *packedSize = static_cast<int>(h.packed);
  if (rawSize) *rawSize = static_cast<int>(h.raw);
  return 0;
}

int Decompress(const uint8_t* in, int inSize, uint8_t* out, int outSize) {
  Header h;
  const int rc = ReadHeader(in, inSize, &h);
  if (rc != 0) return rc;
  if (!out || h.packed > static_cast<uint32_t>(inSize) || h.raw > static_cast<uint32_t>(outSize)) return kErrBadSize;
  Init();
  if (h.flags & kFlagStored) {
    std::memcpy(out, in + kHeaderSize, h.raw);
  } else {
    try {
      const int drc = DecompressCoded(in, h, out);
      if (drc != 0) return drc;
    } catch (const std::bad_alloc&) {
      return kErrNoMemory;
    }
  }
  return Crc32c(out, h.raw) == h.crc ? 0 : kErrChecksum;
}

}  // namespace vorn::bsc
