// Prediction of image samples from their left, up and up-left neighbours (a neighbour that does
// not exist counts as 0; rows wrap, so a row's first sample has the previous row's last as its
// left neighbour).
//   0 left   1 up   2 floor((left + up) / 2)   3 left + up - upleft   4 median edge rule
#pragma once

#include <cstdint>

namespace mc {

// out[i] = in[i] - prediction(i) over the samples of `in`; predictors above 3 act as 4.
void img_fwd(int predictor, const long long* in, long long* out, uint64_t n, uint64_t width);
// Rebuilds the samples in place from their residuals.
void img_inv(int predictor, long long* r, uint64_t n, uint64_t width);

}  // namespace mc
