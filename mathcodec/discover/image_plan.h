// Grids of 16-bit samples found from the data alone: the byte order and row length that make
// samples one row apart alike, the image2 plan of such a grid (predictor, activity edges, run
// mode) chosen by estimated cost on sampled rows, and, without one, the best predictor of a plain
// image region.
#pragma once

#include <cstdint>
#include <utility>

#include "mathcodec/regions/image2.h"

namespace m2 {

struct I2Plan {
  int predictor = 0;
  int flags = 0;  // 2: run mode
  mcvec<long long> edges;
};

// Appends the (byte order, width in samples) candidates of a segment: none below 0x60000 bytes,
// at most one per byte order, little-endian (0) first.
void image_candidates(const unsigned char* data, uint64_t length, mcvec<std::pair<int, uint64_t>>& out);

// The image2 plan of a candidate; false when the sampled rows are too few or one bucket is best.
bool image2_plan(const unsigned char* data, uint64_t length, int big_endian, uint64_t width, I2Plan& plan);

// The predictor (0 to 4) of a plain image region whose residuals cost least on sampled rows.
int image_predictor(const unsigned char* data, uint64_t length, int big_endian, uint64_t width);

}  // namespace m2
