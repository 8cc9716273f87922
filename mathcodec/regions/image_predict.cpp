/*
 * Turns image samples into prediction residuals and back. Both directions split the array at the
 * same index: a head where neighbours can be missing goes through predict_at, and the rest reads
 * its three neighbours directly. The inverse works in place and in ascending order, so every
 * prediction sees samples that are already rebuilt. Sums wrap modulo 2^64 on both sides, which
 * keeps the round trip exact even when a residual overflows.
 */
#include "mathcodec/regions/image_predict.h"

#include <algorithm>

namespace mc {

namespace {

using u64 = uint64_t;

// Computed in unsigned because signed overflow is undefined behaviour.
inline long long wrap_add(long long a, long long b) {
  return static_cast<long long>(static_cast<u64>(a) + static_cast<u64>(b));
}
inline long long wrap_sub(long long a, long long b) {
  return static_cast<long long>(static_cast<u64>(a) - static_cast<u64>(b));
}

inline long long predict(int predictor, long long left, long long up, long long upleft) {
  switch (predictor) {
    case 0:
      return left;
    case 1:
      return up;
    case 2:
      // The shift rounds down: left -3 and up 0 give -2, where a division by 2 would give -1.
      return wrap_add(left, up) >> 1;
    case 3:
      return wrap_sub(wrap_add(left, up), upleft);
    default: {
      const long long lo = std::min(left, up), hi = std::max(left, up);
      // With left 10 and up 20, an upleft of 25 predicts 10, one of 5 predicts 20, and one of 12
      // predicts 18.
      if (upleft >= hi) return lo;
      if (upleft <= lo) return hi;
      return wrap_sub(wrap_add(left, up), upleft);
    }
  }
}

// The prediction of sample i from the samples x (which may be the array being rebuilt).
inline long long predict_at(int predictor, const long long* x, u64 i, u64 width) {
  const long long left = i >= 1 ? x[i - 1] : 0;
  const long long up = i >= width ? x[i - width] : 0;
  const long long upleft = i > width ? x[i - width - 1] : 0;
  return predict(predictor, left, up, upleft);
}

// The bulk of the forward pass, where every neighbour exists; the loop body has no branches
// for predictors 0 to 3, so the compiler vectorises it.
template <int P>
void fwd_bulk(const long long* in, long long* out, u64 from, u64 n, u64 width) {
  for (u64 i = from; i < n; ++i) out[i] = wrap_sub(in[i], predict(P, in[i - 1], in[i - width], in[i - width - 1]));
}

}  // namespace

// `out` must not overlap `in`, as later predictions still read the original samples.
void img_fwd(int predictor, const long long* in, long long* out, uint64_t n, uint64_t width) {
  const int p = predictor >= 0 && predictor <= 3 ? predictor : 4;
  // Sample `width` has an up neighbour but no upleft, hence the + 1.
  const u64 edge = width >= n ? n : width + 1;
  for (u64 i = 0; i < edge; ++i) out[i] = wrap_sub(in[i], predict_at(p, in, i, width));
  switch (p) {
    case 0:
      return fwd_bulk<0>(in, out, edge, n, width);
    case 1:
      return fwd_bulk<1>(in, out, edge, n, width);
    case 2:
      return fwd_bulk<2>(in, out, edge, n, width);
    case 3:
      return fwd_bulk<3>(in, out, edge, n, width);
    default:
      return fwd_bulk<4>(in, out, edge, n, width);
  }
}

void img_inv(int predictor, long long* r, uint64_t n, uint64_t width) {
  const int p = predictor >= 0 && predictor <= 3 ? predictor : 4;
  const u64 edge = width >= n ? n : width + 1;
  for (u64 i = 0; i < edge; ++i) r[i] = wrap_add(r[i], predict_at(p, r, i, width));
  for (u64 i = edge; i < n; ++i) r[i] = wrap_add(r[i], predict(p, r[i - 1], r[i - width], r[i - width - 1]));
}

}  // namespace mc
