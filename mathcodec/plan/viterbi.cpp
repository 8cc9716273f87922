/*
 * Finds the cheapest path by dynamic programming: D holds the least cost of reaching a state at a
 * row, and P the state of the row before that it came from. The rows are filled forwards, the
 * cheapest state of the last row is picked, and P is followed back to row 0.
 */
#include "mathcodec/plan/viterbi.h"

namespace m2::dtx {

namespace {

constexpr double kNone = 1e300;

}  // namespace

void viterbi(const mcvec<double>& cost, size_t rows, size_t states, const mcvec<double>& transition,
             mcvec<int>& path) {
  path.clear();
  if (rows == 0 && states == 0) return;
  // Dividing cost.size() by states avoids the overflow that rows * states could have.
  if (rows == 0 || states == 0 || states > cost.size() || rows > cost.size() / states) mcvec<double>::out_of_range();
  const size_t K = states;
  mcvec<double> D(rows * K);
  mcvec<int> P(rows * K);
  for (size_t k = 0; k < K; ++k) D[k] = cost[k];
  for (size_t t = 1; t < rows; ++t) {
    for (size_t k = 0; k < K; ++k) {
      double best = kNone;
      int from = 0;
      for (size_t l = 0; l < K; ++l) {
        const double sum = D[(t - 1) * K + l] + transition[l * K + k];
        if (sum < best) {
          best = sum;
          from = static_cast<int>(l);
        }
      }
      P[t * K + k] = from;
      D[t * K + k] = best + cost[t * K + k];
    }
  }
  double best = kNone;
  int last = 0;
  for (size_t k = 0; k < K; ++k)
    if (D[(rows - 1) * K + k] < best) {
      best = D[(rows - 1) * K + k];
      last = static_cast<int>(k);
    }
  path.assign(rows, 0);
  path[rows - 1] = last;
  for (size_t t = rows - 1; t > 0; --t) path[t - 1] = P[t * K + static_cast<size_t>(path[t])];
}

}  // namespace m2::dtx
