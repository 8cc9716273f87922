/*
 * Scores each distance from 1 to 512 by how often two bytes that far apart are equal at 4096
 * probes, then picks up to three distances as widths.
 */
#include "mathcodec/discover/record_widths.h"

#include <algorithm>

namespace m2 {

mcvec<unsigned long> width_candidates(const uint8_t* data, size_t length) {
  constexpr size_t kLags = 512, kProbes = 4096, kWindow = 0x60000;
  mcvec<unsigned long> out;
  if (length < 2048) return out;
  // Holding back 512 bytes keeps p[lag] inside the data at the last probe.
  const uint64_t span = std::min<uint64_t>(length, kWindow) - kLags;
  mcvec<uint32_t> same(kLags + 1);
  for (uint64_t u = 0; u < kProbes; ++u) {
    const uint8_t* p = data + u * span / kProbes;
    for (size_t lag = 1; lag <= kLags; ++lag) same[lag] += p[lag] == p[0];
  }
  mcvec<double> score(kLags + 1);
  double best = 0;
  for (size_t lag = 1; lag <= kLags; ++lag) {
    score[lag] = static_cast<double>(same[lag]) / static_cast<double>(kProbes);
    if (lag >= 2) best = std::max(best, score[lag]);
  }
  if (best < 0.12) return out;
  mcvec<double> sorted(score.begin() + 2, score.end());
  std::sort(sorted.begin(), sorted.end());
  const double median = sorted[255];

  // Multiples of a width match about as well, so the smallest lag within 3 % of the best wins:
  // with 0.50 at 48 and 0.49 at 24, 24 is taken.
  size_t first = 2;
  while (score[first] < 0.97 * best) ++first;
  out.push_back(first);
  mcvec<unsigned long> order;
  for (size_t lag = 2; lag <= kLags; ++lag) order.push_back(lag);
  std::stable_sort(order.begin(), order.end(), [&](unsigned long a, unsigned long b) { return score[a] > score[b]; });
  for (unsigned long lag : order) {
    if (out.size() >= 3) break;
    bool related = false;
    for (unsigned long w : out) related = related || w % lag == 0 || lag % w == 0;
    if (!related && score[lag] > 1.5 * median) out.push_back(lag);
  }
  return out;
}

}  // namespace m2
