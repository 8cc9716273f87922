// The region program of a segment, as far as raw, record and image regions can express it:
// an uncompressed bitmap's pixels become an image region, a run of equally long text lines or a
// stretch of binary data with a fixed record width becomes a record region, and everything else
// stays raw. Each byte position of a record is coded as its own column or, where the column
// changes by small steps, as a one-byte slot with a delta stage.
#include <array>
#include <atomic>
#include <cmath>
#include <cstring>

#include "mathcodec/engine/image_predict.h"
#include "mathcodec/engine/mathcodec.h"
#include "mathcodec/engine/region_kind0.h"

namespace m2 {
namespace {

std::atomic<DiscoverFn> g_override{nullptr};

constexpr uint64_t kSample = 1 << 16;  // bytes examined to find a structure
constexpr uint64_t kRows = 4096;       // records examined to choose a column's coding

// Order-0 cost of a histogram, in bits.
double cost_bits(const uint32_t* counts, size_t bins, uint64_t total) {
  double bits = 0;
  for (size_t i = 0; i < bins; ++i)
    if (counts[i]) bits -= counts[i] * std::log2(static_cast<double>(counts[i]) / static_cast<double>(total));
  return bits;
}

Region raw_region(uint64_t length) {
  Region r;
  r.length = length;
  r.kind = 0;
  r.params = make_f0(Frame());
  return r;
}

void push(Prog& prog, Region r) {
  if (r.length > 0) prog.push_back(std::move(r));
}

// A record region of `rows` records of `width` bytes at data, with its per-column coding.
Region record_region(const unsigned char* data, uint64_t width, uint64_t rows) {
  Frame f;
  f.tag = 1;
  f.width = width;
  const uint64_t look = std::min(rows, kRows);
  for (uint64_t p = 0; p < width; ++p) {
    std::array<uint32_t, 256> plain{};
    std::array<uint32_t, 512> steps{};
    for (uint64_t r = 0; r < look; ++r) {
      const unsigned char b = data[r * width + p];
      ++plain[b];
      ++steps[(256 + b - (r ? data[(r - 1) * width + p] : 0)) & 511];
    }
    if (cost_bits(steps.data(), steps.size(), look) + 64 < cost_bits(plain.data(), plain.size(), look)) {
      Slot s;
      s.offset = p;
      s.size = 1;
      Stage delta;
      delta.kind = kStageDelta;
      s.stages.push_back(delta);
      f.slots.push_back(std::move(s));
    }
  }
  Region r;
  r.length = width * rows;
  r.kind = 1;
  r.params = make_f0(f);
  return r;
}

uint32_t le32(const unsigned char* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }

// An uncompressed bitmap: its headers raw, its pixel rows an image region.
bool bitmap(const unsigned char* data, uint64_t n, Prog* prog) {
  if (n < 54 || data[0] != 'B' || data[1] != 'M') return false;
  const uint64_t offset = le32(data + 10);
  const int64_t width = static_cast<int32_t>(le32(data + 18));
  const uint32_t bpp = data[28] | data[29] << 8;
  const uint32_t compression = le32(data + 30);
  if ((compression != 0 && compression != 3) || (bpp != 8 && bpp != 24 && bpp != 32) || width <= 0 ||
      offset < 54 || offset >= n)
    return false;
  const uint64_t stride = (static_cast<uint64_t>(width) * bpp + 31) / 32 * 4;
  const uint64_t pixels = n - offset;
  if (pixels < 2 * stride) return false;
  Frame f;
  f.tag = 2;
  f.width = stride;
  f.sample_size = 1;
  // The predictor that leaves the smallest residuals on a sample of rows.
  const uint64_t look = std::min<uint64_t>(pixels, std::max<uint64_t>(kSample, 8 * stride));
  std::vector<long long> in(look), out(look);
  for (uint64_t i = 0; i < look; ++i) in[i] = data[offset + i];
  double best = 0;
  for (int p = 0; p <= 4; ++p) {
    img_fwd(p, in.data(), out.data(), look, stride);
    std::array<uint32_t, 512> counts{};
    for (uint64_t i = 0; i < look; ++i) ++counts[static_cast<uint64_t>(out[i] + 256) & 511];
    const double bits = cost_bits(counts.data(), counts.size(), look);
    if (p == 0 || bits < best) {
      best = bits;
      f.predictor = p;
    }
  }
  push(*prog, raw_region(offset));
  Region r;
  r.length = pixels;
  r.kind = 2;
  r.params = make_f0(f);
  prog->push_back(std::move(r));
  return true;
}

// Lines of one length from some line on: a record per line.
bool text_records(const unsigned char* data, uint64_t n, Prog* prog) {
  const uint64_t look = std::min(n, kSample);
  std::vector<uint32_t> lengths(4097, 0);
  uint64_t start = 0, lines = 0;
  for (uint64_t i = 0; i < look; ++i) {
    if (data[i] != '\n') continue;
    const uint64_t len = i + 1 - start;
    if (len <= 4096) ++lengths[len];
    ++lines;
    start = i + 1;
  }
  if (lines < 8) return false;
  uint64_t width = 0;
  for (uint64_t l = 2; l <= 4096; ++l)
    if (lengths[l] > lengths[width]) width = l;
  if (width == 0 || lengths[width] * 2 < lines) return false;
  // The first line of that length, then as many such lines in a row as follow it.
  uint64_t at = 0;
  for (start = 0; start < n;) {
    const void* lf = std::memchr(data + start, '\n', static_cast<size_t>(n - start));
    if (!lf) return false;
    const uint64_t end = static_cast<uint64_t>(static_cast<const unsigned char*>(lf) - data) + 1;
    if (end - start == width) break;
    start = end;
  }
  at = start;
  uint64_t rows = 0;
  while (at + width <= n && data[at + width - 1] == '\n') {
    at += width;
    ++rows;
  }
  if (rows < 8) return false;
  push(*prog, raw_region(start));
  prog->push_back(record_region(data + start, width, rows));
  push(*prog, raw_region(n - at));
  return true;
}

// Binary data that repeats itself at one distance more than at any other: records of that width.
// Only segments of 64 KiB or more are looked at, on their first 16 KiB, so that the search costs
// at most a few comparisons per byte of the block.
bool binary_records(const unsigned char* data, uint64_t n, Prog* prog) {
  if (n < kSample) return false;
  const uint64_t look = kSample / 4;
  uint64_t best_width = 0, best = 0, adjacent = 0;
  for (uint64_t w = 1; w <= 256 && w < look / 8; ++w) {
    uint64_t same = 0;
    for (uint64_t i = w; i < look; ++i) same += data[i] == data[i - w];
    if (w == 1) adjacent = same;
    if (w > 1 && same > best) {
      best = same;
      best_width = w;
    }
  }
  // A multiple of the true width matches as often; of equal scores the smaller width wins.
  if (best_width == 0 || best * 4 < look || best * 10 < adjacent * 13) return false;
  const uint64_t rows = n / best_width;
  prog->push_back(record_region(data, best_width, rows));
  push(*prog, raw_region(n - rows * best_width));
  return true;
}

}  // namespace

void set_discover(DiscoverFn fn) { g_override.store(fn); }

Prog discover(const unsigned char* data, uint64_t n) {
  tv::g_fixup = false;
  if (DiscoverFn fn = g_override.load()) return fn(data, n);
  Prog prog;
  if (bitmap(data, n, &prog) || text_records(data, n, &prog) || binary_records(data, n, &prog)) return prog;
  prog.clear();
  push(prog, raw_region(n));
  return prog;
}

}  // namespace m2
