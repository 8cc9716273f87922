// Binary data of fixed-width records, found by the distance at which the data repeats itself
// most: each byte position of a record is coded as its own column or, where the column changes by
// small steps, as a one-byte slot with a delta stage.
#include "mathcodec/discover/binary_records.h"

#include <array>

#include "mathcodec/discover/region_program.h"
#include "mathcodec/plan/dmath.h"

namespace m2 {
namespace {

constexpr uint64_t kSample = 1 << 16;  // bytes examined to find the width
constexpr uint64_t kRows = 4096;       // records examined to choose a column's coding

// Order-0 cost of a histogram, in bits.
double cost_bits(const uint32_t* counts, size_t bins, uint64_t total) {
  double bits = 0;
  for (size_t i = 0; i < bins; ++i)
    if (counts[i]) bits -= counts[i] * dmath::log2(static_cast<double>(counts[i]) / static_cast<double>(total));
  return bits;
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

}  // namespace

// Only the first 16 KiB are looked at, so that the search costs at most a few comparisons per
// byte of the block.
bool binary_records(const unsigned char* data, uint64_t n, Prog* prog) {
  prog->clear();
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
  if (n > rows * best_width) {
    Region tail;
    tail.length = n - rows * best_width;
    tail.kind = 0;
    tail.params = mk_raw();
    prog->push_back(std::move(tail));
  }
  return true;
}

}  // namespace m2
