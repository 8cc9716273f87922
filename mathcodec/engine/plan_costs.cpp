/*
 * Builds frequency tables and prices them in bits. normalize scales raw counts to a power-of-two
 * total, quant_freq coarsens the result so that the table may be cheaper to write, and table_cost
 * and ent_bits_t price the table and the symbols coded under it. best_bucket_plan runs these in
 * that order over a bucket histogram and keeps the cheapest table. The logarithm tables are built
 * once on first use and then only read.
 */
#include "mathcodec/engine/plan_costs.h"

#include <algorithm>
#include <memory>

#include "mathcodec/engine/dmath.h"

namespace mc {

namespace {

// log2((q + 1) / q) and log2(q / (q - 1)) for the frequencies normalize meets most.
constexpr uint64_t kRatioMemo = 8193;
struct RatioLogs {
  double up[kRatioMemo + 1];
  double down[kRatioMemo + 1];
};
const RatioLogs& ratio_logs() {
  static const std::unique_ptr<RatioLogs> t = [] {
    auto r = std::make_unique<RatioLogs>();
    for (uint64_t q = 1; q <= kRatioMemo; ++q) {
      r->up[q] = dmath::log2(static_cast<double>(q + 1) / static_cast<double>(q));
      r->down[q] = q >= 2 ? dmath::log2(static_cast<double>(q) / static_cast<double>(q - 1)) : 0.0;
    }
    return r;
  }();
  return *t;
}
double log_up(uint64_t q) {
  return q <= kRatioMemo ? ratio_logs().up[q]
                         : dmath::log2(static_cast<double>(q + 1) / static_cast<double>(q));
}
// Needs q >= 2, as a frequency of 1 cannot be lowered; normalize filters its candidates
// accordingly.
double log_down(uint64_t q) {
  return q <= kRatioMemo ? ratio_logs().down[q]
                         : dmath::log2(static_cast<double>(q) / static_cast<double>(q - 1));
}

// log2 of each frequency a table can hold.
const double* freq_logs() {
  static const std::unique_ptr<double[]> t = [] {
    std::unique_ptr<double[]> r(new double[65537]);
    for (uint64_t q = 0; q <= 65536; ++q) r[q] = q ? dmath::log2(static_cast<double>(q)) : 0.0;
    return r;
  }();
  return t.get();
}

}  // namespace

// Rounds each scaled count, then repairs the sum one unit per symbol at a time where that helps
// most or hurts least. Counts 1, 1, 1 with log 2 round to 1, 1, 1; one unit is missing, all scores
// tie, and the lowest index wins, giving 2, 1, 1. With log 1 three symbols cannot share a total of
// 2, so it fails.
void normalize(const unsigned long long* c, uint64_t n, int log, mcvec<unsigned int>& out) {
  const uint64_t total = 1ull << log;
  uint64_t T = 0;
  for (uint64_t i = 0; i < n; ++i) T += c[i];
  out.assign(n, 0);
  unsigned* q = out.data();
  uint64_t S = 0;
  for (uint64_t i = 0; i < n; ++i) {
    if (!c[i]) continue;
    // The shifted count plus half the total must fit in 64 bits.
    uint64_t v = (c[i] << log) + T / 2;
    uint64_t qi = v < T ? 1 : v / T;
    q[i] = static_cast<unsigned>(qi);
    S += qi;
  }
  long long e = static_cast<long long>(total) - static_cast<long long>(S);
  if (e == 0) return;
  std::vector<std::pair<double, uint64_t>> cand;
  while (e != 0) {
    if (n == 0) fail("alphabet too large for the table");
    cand.clear();
    if (e > 0) {
      // The bits saved are negated so that the largest saving sorts first; the other branch ranks
      // by bits lost, smallest first.
      for (uint64_t i = 0; i < n; ++i)
        if (q[i] >= 1) cand.emplace_back(-(log_up(q[i]) * static_cast<double>(c[i])), i);
    } else {
      for (uint64_t i = 0; i < n; ++i)
        if (q[i] >= 2) cand.emplace_back(log_down(q[i]) * static_cast<double>(c[i]), i);
    }
    if (cand.empty()) fail("alphabet too large for the table");
    uint64_t mag = e > 0 ? static_cast<uint64_t>(e) : static_cast<uint64_t>(-e);
    uint64_t m = std::min<uint64_t>(mag, cand.size());
    // Each change alters a symbol's next score, so small alphabets apply a quarter of the changes
    // and then rescore: m = 12 changes 3 symbols. Since m / 4 is at least 2 here, every round
    // makes progress.
    uint64_t step = (n <= 4096 && m >= 9) ? m / 4 : m;
    // The step smallest (score, index) pairs; each index changes once, so their order is moot.
    if (step < cand.size()) std::nth_element(cand.begin(), cand.begin() + static_cast<ptrdiff_t>(step - 1), cand.end());
    for (uint64_t j = 0; j < step; ++j) {
      uint64_t i = cand[j].second;
      if (e > 0) {
        ++q[i];
        --e;
      } else {
        --q[i];
        ++e;
      }
    }
  }
}

}  // namespace mc

namespace tv {

bool quant_freq(const mcvec<unsigned int>& in, int k, int log, mcvec<unsigned int>& out) {
  const uint64_t n = in.size();
  const unsigned* f = in.data();
  uint64_t d = 0;
  // The first of equal maxima is kept, which makes the choice repeatable.
  for (uint64_t i = 1; i < n; ++i)
    if (f[i] > f[d]) d = i;
  out = in;
  unsigned* q = out.data();
  uint64_t S = 0;
  for (uint64_t i = 0; i < n; ++i) {
    if (i == d || f[i] == 0) continue;
    int b = 63 - std::countl_zero(static_cast<uint64_t>(f[i]));
    if (b > k) {
      int s = b - k;
      // Rounds to a multiple of 2^s: 45 with k = 2 has b = 5 and s = 3, and becomes 48.
      uint64_t v = (static_cast<uint64_t>(f[i]) + (1ull << (s - 1))) & ~((1ull << s) - 1);
      q[i] = static_cast<unsigned>(v);
    }
    S += q[i];
  }
  if (S >= (1ull << log)) return false;
  // The check above leaves at least 1 for this entry.
  if (n) q[d] = static_cast<unsigned>((1ull << log) - S);
  return true;
}

double table_cost(const mcvec<unsigned int>& q, unsigned add) {
  return static_cast<double>(table_shape(q.data(), q.size(), add).bits);
}

double ent_bits_t(const unsigned long long* c, const mcvec<unsigned int>& q, int log) {
  const double* lg = freq_logs();
  const unsigned* f = q.data();
  const double L = static_cast<double>(log);
  double sum = 0;
  for (uint64_t i = 0; i < q.size(); ++i) {
    if (!c[i]) continue;
    // A frequency of 1024 under log 12 costs 2 bits per occurrence.
    double g = f[i] <= 65536 ? lg[f[i]] : dmath::log2(static_cast<double>(f[i]));
    sum += (L - g) * static_cast<double>(c[i]);
  }
  return sum;
}

// Codes below 16 get a bucket each; larger ones share one per power of two, with the bits below
// the top bit counted as extra. Code 20 has top = 4, so it lands in bucket 21 with 4 extra bits.
// The highest bucket is 17 + 63 = 80.
void BucketHist::add(long long v, uint64_t times) {
  uint64_t z = zigzag(v);
  if (z < 16) {
    h[z] += times;
  } else {
    unsigned top = 63 - static_cast<unsigned>(std::countl_zero(z));
    h[17 + top] += times;
    extra += static_cast<uint64_t>(top) * times;
  }
}

double best_bucket_plan(const unsigned long long* h, uint64_t extra, uint64_t count, long long min, long long max,
                        SPlan& plan) {
  int lo = 0;
  while (lo < 80 && !h[lo]) ++lo;
  int hi = 80;
  while (hi > lo && !h[hi]) --hi;
  plan = SPlan();
  plan.mode = 3;
  plan.count = count;
  plan.log = 12;
  plan.lo = lo;
  plan.hi = hi;
  plan.base = min;
  plan.top = max;
  mcvec<unsigned int> F;
  const unsigned long long* hl = h + lo;
  normalize(hl, static_cast<uint64_t>(hi - lo + 1), 12, F);
  // H and X are the same for every k; they belong to the returned cost, not to the comparison.
  const double H = static_cast<double>(3 + num_bits(count) + 7 + 7);
  const double X = static_cast<double>(extra);
  double best = 1e300;
  mcvec<unsigned int> chosen, Q;
  // At k = 15 no 12-bit frequency is rounded, so quant_freq succeeds at least there and a table is
  // always chosen. On equal cost the smaller k stays.
  for (int k : {2, 3, 4, 6, 15}) {
    if (!quant_freq(F, k, 12, Q)) continue;
    double c = ((table_cost(Q, 0) + H) + X) + ent_bits_t(hl, Q, 12);
    if (c < best) {
      best = c;
      chosen = Q;
    }
  }
  plan.freqs = std::move(chosen);
  return best;
}

}  // namespace tv
