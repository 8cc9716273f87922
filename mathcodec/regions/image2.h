// Region kind 3, image2: a grid of 8- or 16-bit samples, `width` to a row, each predicted from
// samples already coded. The residuals are sorted into buckets by the activity of the two rows
// above the sample (how much they vary around it), one stream per bucket, so that calm and busy
// parts of an image keep apart statistics; bucket 0 may be coded as runs of zeros. The bytes
// after the last whole sample form a tail stream.
//
// Neighbours by flat offset x in rows of width w: W x-1, N x-w, NW x-w-1, NE x-w+1, NWW x-w-2,
// NEE x-w+2, NN x-2w, NNW x-2w-1, NNE x-2w+1; positions before the first sample read as 0, and
// rows wrap (a row's first sample has the previous row's last as W).
// Predictors: 0 W, 1 N, 2 floor((W + N) / 2), 3 W + N - NW, 4 median edge rule.
#pragma once

#include <cstdint>
#include <memory>

#include "mathcodec/engine/region.h"

namespace m2 {

struct FI2 : FP {
  uint64_t width = 0;
  int32_t sample_bytes = 2;
  int32_t is_signed = 0;   // 1: two's-complement samples
  int32_t big_endian = 0;  // non-zero: 2-byte samples most significant byte first
  int32_t predictor = 0;
  int32_t flags = 0;       // bit 0: biases in the body; bit 1: run mode for bucket 0
  mcvec<long long> edges;  // strictly increasing activity edges; bucket count = edges + 1
  mcvec<long long> biases; // empty, or one per bucket
};

// Activity to bucket: an activity up to the first edge is bucket 0, one in (edge[k-1], edge[k]]
// bucket k, and everything above the last edge the last edge's bucket: map[min(activity, top)].
struct I2Lut {
  mcvec<unsigned char> map;
  long long top = 0;
  explicit I2Lut(const mcvec<long long>& edges);
};

// The bucket of every position in [first, last) into out[0..last - first); s points at position
// 0 of samples with 2 * width + 2 readable entries in front of it. Only samples before
// last - width + 2 are read, so the buckets of up to width - 2 positions are known before any of
// them. The activity of a position sums |NW - N|, |N - NE|, |N - NN|, |NW - NWW|, |NE - NEE|,
// |NW - NNW| and |NE - NNE| in wrapping 32-bit arithmetic; a negative one (samples beyond 16
// bits) fails "index out of range".
void i2_buckets(const int32_t* s, uint64_t first, uint64_t last, uint64_t width, const I2Lut& lut,
                unsigned char* out);

struct KindImage2 : Kind {
  using Kind::Kind;
  // Fails "truncated", "bad image2 frame" (also for a width beyond the region's length),
  // "bad image2 bucket count", "bad image2 edge" and "image2 run mode needs a zero-activity
  // bucket".
  std::shared_ptr<FP> read(Rd& rd, uint64_t length) const override;
  void write(const FP& params, mcvec<unsigned char>& out) const override;
  void forward(const FP& params, const unsigned char* data, uint64_t n,
               mcvec<mcvec<long long>>& streams) const override;
  void inverse(const FP& params, tv::Src& src, unsigned char* out, uint64_t n) const override;
};

extern const KindImage2 K_IMAGE2;

}  // namespace m2
