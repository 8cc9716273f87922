/*
 * Finds grids of 16-bit samples in raw bytes and chooses how to model them by estimated bit cost.
 * image_candidates compares both byte orders for smoothness, then takes the distance at which
 * samples differ least as the row length. image2_plan buckets the residuals of five predictors on
 * three sampled slices and groups the activity range into contexts by dynamic programming.
 * image_predictor is a plainer search with a single histogram per predictor.
 */
#include "mathcodec/discover/image_plan.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "mathcodec/engine/engine_base.h"
#include "mathcodec/engine/dmath.h"
#include "mathcodec/regions/image_predict.h"

namespace m2 {
namespace {

constexpr uint64_t kWindow = 4096;   // samples of a statistics window
// The farthest read is 4 * 4095 + 8191 = 24571 samples past a window start, so this margin keeps
// lagged reads inside the segment. Raising kWindow or kMaxLag means raising it too.
constexpr uint64_t kMargin = 24578;  // samples kept free behind the last window
constexpr uint64_t kMaxLag = 8191;

uint32_t sample(const unsigned char* d, uint64_t s, int big) {
  return big ? (d[2 * s] << 8 | d[2 * s + 1]) : (d[2 * s + 1] << 8 | d[2 * s]);
}

uint64_t absdiff(uint32_t a, uint32_t b) { return a > b ? a - b : b - a; }

// Residual bucket: zigzag below 16 as itself, then 16 + bit length (21 to 80).
unsigned bucket_of(int64_t r) {
  // Zigzag maps 0, -1, 1, -2 to 0, 1, 2, 3. A residual of -9 gives 17, whose bit length 5 puts it
  // in bucket 21.
  const uint64_t z = (static_cast<uint64_t>(r) << 1) ^ static_cast<uint64_t>(r >> 63);
  return z < 16 ? static_cast<unsigned>(z) : 16u + static_cast<unsigned>(std::bit_width(z));
}

int64_t predict(int p, int64_t w, int64_t n, int64_t nw) {
  switch (p) {
    case 0:
      return w;
    case 1:
      return n;
    case 2:
      return (w + n) >> 1;
    case 3:
      return w + n - nw;
    default: {
      const int64_t hi = std::max(w, n), lo = std::min(w, n);
      return nw >= hi ? lo : nw <= lo ? hi : w + n - nw;
    }
  }
}

// Rows per sampled slice: `budget` samples' worth, at least 2, at most a third of the rows.
uint64_t slice_rows(uint64_t budget, uint64_t width, uint64_t rows) {
  // With a budget of 60000 and a width of 1000, k is 60, but a grid of 100 rows cuts it to 33.
  uint64_t k = budget / width;
  if (k < 3) k = 2;
  if (rows < 3 * k + 3) k = rows / 3;
  return k;
}

}  // namespace

void image_candidates(const unsigned char* data, uint64_t length, mcvec<std::pair<int, uint64_t>>& out) {
  if (length < 0x60000) return;
  const uint64_t samples = length / 2, b = samples - kMargin;
  uint64_t start[8];
  for (uint64_t k = 0; k < 8; ++k) start[k] = (2 * k + 1) * b / 16;
  double rough[2], step[2];
  for (int big = 0; big < 2; ++big) {
    uint64_t h = 0, q = 0, t = 0;
    for (uint64_t o : start)
      for (uint64_t i = 0; i < kWindow; ++i) {
        const uint64_t x = sample(data, o + i, big);
        h += x;
        q += x * x;
        t += absdiff(sample(data, o + i + 1, big), static_cast<uint32_t>(x));
      }
    const double mean = static_cast<double>(h) / 32768;
    const double variance = static_cast<double>(q) / 32768 - mean * mean;
    step[big] = static_cast<double>(t) / 32768;
    // The mean step relative to the standard deviation is low when neighbours are alike. Constant
    // data has no variance and gets 9.0, which the 0.3 limit rejects.
    rough[big] = variance > 0 ? step[big] / std::sqrt(variance) : 9.0;
  }
  for (int big = 0; big < 2; ++big) {
    if (rough[big] > 0.3 || rough[big] > 2 * rough[1 - big]) continue;
    mcvec<uint64_t> pos;
    for (uint64_t o : start) {
      uint64_t kept = 0;
      for (uint64_t i = 0; i < kWindow && kept < 512; ++i) {
        const uint64_t p = o + 4 * i;
        // Positions equal to their right neighbour are passed over, since in a flat area many lags
        // match and tell nothing about the row length.
        if (sample(data, p, big) != sample(data, p + 1, big)) {
          pos.push_back(p);
          ++kept;
        }
      }
    }
    const uint64_t u = pos.size();
    if (u < 256) continue;
    auto lag_sum = [&](uint64_t lag, uint64_t count) {
      uint64_t sum = 0;
      for (uint64_t q = 0; q < count; ++q) {
        const uint64_t p = pos.data()[q * u / count];
        sum += absdiff(sample(data, p + lag, big), sample(data, p, big));
      }
      return sum;
    };
    // Two passes keep the search cheap: 8190 lags are ranked on 160 positions, then the best 12
    // again on up to 2048. Equal sums favour the shorter lag.
    mcvec<std::pair<uint64_t, uint64_t>> coarse;  // (sum over 160 positions, lag)
    for (uint64_t lag = 2; lag <= kMaxLag; ++lag) coarse.push_back({lag_sum(lag, 160), lag});
    std::partial_sort(coarse.begin(), coarse.begin() + 12, coarse.end());
    const uint64_t a = std::min<uint64_t>(u, 2048);
    uint64_t best_sum = ~0ull, best_lag = 0;
    for (int i = 0; i < 12; ++i) {
      const uint64_t s = lag_sum(coarse.data()[i].second, a);
      if (s < best_sum) {
        best_sum = s;
        best_lag = coarse.data()[i].second;
      }
    }
    if (static_cast<double>(best_sum) / static_cast<double>(a) < 2 * step[big]) out.push_back({big, best_lag});
  }
}

bool image2_plan(const unsigned char* data, uint64_t length, int big_endian, uint64_t width, I2Plan& plan) {
  const uint64_t samples = length / 2, w = width;
  if (w == 0) return false;
  const uint64_t rows = samples / w;
  const uint64_t k = slice_rows(g_i2_sample, w, rows);
  if (w < 8 || k < 4) return false;
  // Observations: the activity and each predictor's residual bucket of every slice sample with
  // two whole rows above it inside the slice.
  const uint64_t d = rows - k;
  mcvec<uint16_t> activity;
  mcvec<unsigned char> buckets;  // five per observation
  mcvec<uint32_t> hist(65536);
  mcvec<int64_t> s = mcvec<int64_t>::uninit(k * w);
  for (uint64_t j = 1; j <= 3; ++j) {
    // The division by 4 comes before the multiplication by w, so that the slice begins at a row
    // start.
    const uint64_t first = j * d / 4 * w;
    for (uint64_t i = 0; i < k * w; ++i) s.data()[i] = sample(data, first + i, big_endian);
    // Starting at 2 * w + 2 keeps p[x - 2 * w - 1] in the slice, and a w of at least 8 keeps p[x -
    // w + 2] before x, so the activity depends on earlier samples alone.
    for (uint64_t x = 2 * w + 2; x < k * w; ++x) {
      const int64_t* p = s.data();
      const int64_t n = p[x - w], nw = p[x - w - 1], ne = p[x - w + 1];
      auto ad = [](int64_t a, int64_t b) { return a > b ? a - b : b - a; };
      const int64_t act = ad(ne, n) + ad(n, nw) + ad(p[x - 2 * w], n) + ad(p[x - w - 2], nw) +
                          ad(p[x - w + 2], ne) + ad(p[x - 2 * w - 1], nw) + ad(p[x - 2 * w + 1], ne);
      // Seven differences can add up to 458745, so the sum is capped to fit the 65536 histogram
      // entries.
      const uint16_t a = static_cast<uint16_t>(std::min<int64_t>(act, 65535));
      activity.push_back(a);
      ++hist.data()[a];
      for (int q = 0; q < 5; ++q) buckets.push_back(static_cast<unsigned char>(bucket_of(p[x] - predict(q, p[x - 1], n, nw))));
    }
  }
  const uint64_t total = activity.size();
  if (total < 1000) return false;
  // Activity quantiles: up to 31 strictly increasing cuts; the level of an activity is the number
  // of cuts below it.
  mcvec<long long> cuts;
  {
    uint64_t c = 0, j = 1;
    for (uint64_t a = 0; a <= 65534 && j <= 31; ++a) {
      c += hist.data()[a];
      while (j <= 31 && c >= total * j / 32) {
        // An activity that spans several quantiles is pushed once: with 1000 zeros among 3200
        // observations, j passes 1 to 10 at a = 0 but leaves one cut.
        if (cuts.empty() || cuts.back() != static_cast<long long>(a)) cuts.push_back(static_cast<long long>(a));
        ++j;
      }
    }
  }
  if (cuts.empty()) return false;
  const size_t m = cuts.size();
  mcvec<unsigned char> level(65536);
  for (uint64_t a = 0, l = 0; a < 65536; ++a) {
    while (l < m && cuts.data()[l] < static_cast<long long>(a)) ++l;
    level.data()[a] = static_cast<unsigned char>(l);
  }
  const double scale = static_cast<double>(samples) / static_cast<double>(total);
  const double table = g_i2_tb;
  double best_total = 1e300;
  bool found = false;
  // Row r sums the levels below r, so subtracting two rows gives the counts of a level range.
  // Columns 0 to 80 count buckets; column 81 adds the raw bits below the leading one, 4 for bucket
  // 21.
  mcvec<double> rowsum((m + 2) * 82);
  for (int p = 0; p < 5; ++p) {
    std::fill(rowsum.begin(), rowsum.end(), 0.0);
    for (uint64_t o = 0; o < total; ++o) {
      const unsigned b = buckets.data()[5 * o + static_cast<uint64_t>(p)];
      double* row = rowsum.data() + (level.data()[activity.data()[o]] + 1) * 82;
      row[b] += 1;
      if (b >= 17) row[81] += b - 17;
    }
    for (size_t r = 1; r < m + 2; ++r)
      for (int e = 0; e < 82; ++e) rowsum.data()[r * 82 + e] += rowsum.data()[(r - 1) * 82 + e];
    // Estimated bits for coding levels i to j - 1 with one histogram. Entropy, raw bits and the
    // 0.72 per further used bucket are scaled up to the whole segment, while the table charge is
    // paid once per group and so holds back needless splits.
    auto cost = [&](size_t i, size_t j) {
      const double* lo = rowsum.data() + i * 82;
      const double* hi = rowsum.data() + j * 82;
      double t = 0;
      int used = 0;
      for (int b = 0; b < 81; ++b) {
        const double c = hi[b] - lo[b];
        if (c > 0) {
          t += c;
          ++used;
        }
      }
      if (t == 0) return 0.0;
      double h = 0;
      for (int b = 0; b < 81; ++b) {
        const double c = hi[b] - lo[b];
        if (c > 0) h -= c * dmath::log2(c / t);
      }
      const double e = hi[81] - lo[81];
      return static_cast<double>(used) * table + (((static_cast<double>(used - 1) * 0.72 + h) + e) * scale);
    };
    // best[j] is the least cost of dividing levels 0 to j - 1 into consecutive groups, and prev[j]
    // is where the last of them starts.
    mcvec<double> best(m + 2, 1e300);
    mcvec<size_t> prev(m + 2, 0);
    best.data()[0] = 0;
    for (size_t j = 1; j <= m + 1; ++j)
      for (size_t i = 0; i < j; ++i) {
        const double c = best.data()[i] + cost(i, j);
        if (c < best.data()[j]) {
          best.data()[j] = c;
          prev.data()[j] = i;
        }
      }
    if (best.data()[m + 1] < best_total) {
      best_total = best.data()[m + 1];
      found = true;
      plan.predictor = p;
      plan.edges.clear();
      // A group starting at level i lies above cuts[i - 1], so the chain 4, 2, 0 yields just
      // cuts[1]. The walk runs from the end, hence the sort.
      for (size_t i = prev.data()[m + 1]; i > 0; i = prev.data()[i]) plan.edges.push_back(cuts.data()[i - 1]);
      std::sort(plan.edges.begin(), plan.edges.end());
    }
  }
  // By now the plan may have been written to, so its contents count only after a return of true.
  if (!found || plan.edges.empty()) return false;
  plan.flags = 0;
  if (plan.edges.data()[0] == 0) {
    uint64_t c0 = 0, z0 = 0;
    for (uint64_t o = 0; o < total; ++o)
      if (activity.data()[o] == 0) {
        ++c0;
        z0 += buckets.data()[5 * o + static_cast<uint64_t>(plan.predictor)] == 0;
      }
    // Run mode needs a lowest context of activity exactly 0 with at least a twentieth of the
    // observations and nearly all residuals zero: of 6400, at least 6300.
    if (c0 >= total / 20 && z0 >= c0 - c0 / 64) plan.flags = 2;
  }
  return true;
}

int image_predictor(const unsigned char* data, uint64_t length, int big_endian, uint64_t width) {
  const uint64_t w = width;
  if (w == 0) return 0;
  const uint64_t rows = length / 2 / w;
  const uint64_t k = slice_rows(60000, w, rows);
  if (k < 2) return 0;
  const uint64_t d = rows - k;
  const uint64_t at[3] = {d / 4, d / 2, 3 * d / 4};
  mcvec<long long> in = mcvec<long long>::uninit(k * w), out = mcvec<long long>::uninit(k * w);
  double best = 1e300;
  int chosen = 0;
  for (int p = 0; p < 5; ++p) {
    uint64_t hist[81] = {};
    double raw = 0;
    uint64_t n = 0;
    for (uint64_t first : at) {
      for (uint64_t i = 0; i < k * w; ++i) in.data()[i] = sample(data, first * w + i, big_endian);
      img_fwd(p, in.data(), out.data(), k * w, w);
      // The first row and the sample after it are not scored, as they lack neighbours inside the
      // slice.
      for (uint64_t i = w + 1; i < k * w; ++i) {
        const unsigned b = bucket_of(out.data()[i]);
        ++hist[b];
        if (b >= 17) raw += b - 17;
        ++n;
      }
    }
    double bits = 0;
    for (uint64_t c : hist)
      if (c) bits -= static_cast<double>(c) * dmath::log2(static_cast<double>(c) / static_cast<double>(n));
    bits += raw;
    if (bits < best) {
      best = bits;
      chosen = p;
    }
  }
  return chosen;
}

}  // namespace m2
