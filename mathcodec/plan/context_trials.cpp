/*
 * Tests whether splitting a column's residuals by the value of another column lowers their cost.
 * try_ctx applies the chain once, then prices one split per key on a copy of the residuals and
 * keeps at most one. try_ctx_screened cuts a longer key list down first: ctx_groups assigns each
 * row a group, ctx_gain estimates the saving from bucket histograms, and the two best keys go on
 * to try_ctx. Groupings are cached per thread, so the same key column is not counted again for
 * each residual column tested against it.
 */
#include "mathcodec/plan/context_trials.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "mathcodec/plan/cost_model.h"
#include "mathcodec/engine/dmath.h"

namespace m2::dtx {

MC_TLS CtxCache* g_ctxg_p = nullptr;

namespace {

constexpr size_t kMaxDistinct = 4000;
constexpr size_t kTopValues = 32;
constexpr uint64_t kFlatSpan = 65536;
constexpr size_t kBuckets = 96;
constexpr size_t kMinScreenRows = 16;
constexpr size_t kScreenSurvivors = 2;

// The thread's flat counters for key columns of a narrow range, all zero between uses.
struct FlatCounts {
  mcvec<uint32_t> c = mcvec<uint32_t>(kFlatSpan);
};
MC_TLS FlatCounts* dc_p = nullptr;

using ValueCounts = mcvec<std::pair<long long, uint32_t>>;

// The distinct values of the column with their counts, in increasing value order; none when there
// are more than 4000 of them.
std::optional<ValueCounts> count_values(const mcvec<long long>& c) {
  ValueCounts out;
  // minmax_element would return the end of an empty column, which must not be dereferenced.
  if (c.empty()) return out;
  const auto [lo, hi] = std::minmax_element(c.begin(), c.end());
  const long long mn = *lo;
  // The span is taken in unsigned arithmetic because the difference of two far apart signed values
  // could overflow.
  if (static_cast<uint64_t>(*hi) - static_cast<uint64_t>(mn) < kFlatSpan) {
    mcvec<uint32_t>& dc = mc_tls_obj(dc_p).c;
    for (long long v : c) ++dc[static_cast<uint64_t>(v) - static_cast<uint64_t>(mn)];
    // The scan covers the whole span even when there are too many values, since it also sets the
    // counters back to zero for the next column.
    for (uint64_t i = 0; i < kFlatSpan; ++i) {
      if (dc[i] == 0) continue;
      out.emplace_back(static_cast<long long>(static_cast<uint64_t>(mn) + i), dc[i]);
      dc[i] = 0;
    }
  } else {
    Counter& ctr = counter();
    ctr.reset(c.size());
    for (long long v : c) {
      ctr.add(v);
      if (ctr.used.size() > kMaxDistinct) return std::nullopt;
    }
    for (uint64_t slot : ctr.used) out.emplace_back(ctr.keys[slot], ctr.counts[slot]);
    // The slots in use do not come in value order; by_frequency relies on that order to break
    // ties.
    std::sort(out.begin(), out.end());
  }
  if (out.size() > kMaxDistinct) return std::nullopt;
  return out;
}

// The values most frequent first, equal counts in increasing value order.
ValueCounts by_frequency(ValueCounts v) {
  // The sort must be stable: the input is in value order, and equal counts have to keep it so that
  // the choice of top values is fixed.
  std::stable_sort(v.begin(), v.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  return v;
}

bool qualifies(const ValueCounts& v) { return v.size() >= 2 && v.size() <= kMaxDistinct; }

// Folds the sign into the lowest bit (0, -1, 1, -2 become 0, 1, 2, 3), gives results below 16 a
// bucket each and larger ones a bucket per bit length. For 8 the folded value is 16, with 59
// leading zeros, so bucket 21; the highest possible bucket is 80, inside the 96 counted.
size_t bucket_of(long long x) {
  const uint64_t z = (static_cast<uint64_t>(x) << 1) ^ static_cast<uint64_t>(x >> 63);
  return z < 16 ? z : static_cast<size_t>(80 - __builtin_clzll(z));
}

struct HistCost {
  double bits = 0;
  int used = 0;
};
// Sums -h * log2(h / N) over the buckets in use, the ideal code length of the whole histogram:
// counts 1 and 3 give 2 + 1.25, about 3.25 bits. Empty buckets are skipped, which also avoids a
// division by zero for an empty histogram.
HistCost hist_cost(const uint32_t* h) {
  double N = 0;
  for (size_t i = 0; i < kBuckets; ++i) N = N + h[i];
  HistCost r;
  for (size_t i = 0; i < kBuckets; ++i) {
    if (h[i] == 0) continue;
    r.bits = r.bits - h[i] * dmath::log2(h[i] / N);
    ++r.used;
  }
  return r;
}

std::array<int32_t, 5> words_of(const tv::Key& k) { return {k.kind, k.w1, k.w2, k.w3, k.w4}; }

}  // namespace

CtxCache& ctx_cache() { return mc_tls_obj(g_ctxg_p); }

mcvec<tv::TStage> try_ctx(Sand& sand, const mcvec<tv::TStage>& stages, const mcvec<long long>& column,
                          const mcvec<tv::Key>& keys) {
  mcvec<long long> w = column;
  double side = 0;
  // apply_stage changes w in place and returns a cost of its own, which counts on both sides of
  // the comparison below.
  for (const tv::TStage& s : stages) side = side + apply_stage(sand, s, w);
  mcvec<tv::TStage> out = stages;
  // A split needs the residual and its key column to be the same length.
  if (w.size() != column.size()) return out;
  const double base = scost(w.data(), w.size(), false) + side;
  double best = base;
  // The margin stays fixed at 1 % of the unsplit cost and applies to each replacement. With a base
  // of 1000 a first split must cost less than 990; if it costs 980, a later key must get below 970
  // to displace it.
  const double margin = 0.01 * base;
  std::optional<tv::TStage> chosen;
  for (const tv::Key& key : keys) {
    const mcvec<long long>& c = sand.fwd.dec.rI(key);
    if (c.size() != column.size()) continue;
    const std::optional<ValueCounts> counts = count_values(c);
    if (!counts || !qualifies(*counts)) continue;
    const ValueCounts top = by_frequency(*counts);
    tv::TStage split;
    split.tag = 7;
    split.keys.push_back(key);
    for (size_t j = 0; j < top.size() && j < kTopValues; ++j) split.vals.push_back(top[j].first);
    std::sort(split.vals.begin(), split.vals.end());
    // Each key starts from a fresh copy, because applying the split overwrites the residuals.
    mcvec<long long> trial = w;
    const double t = (apply_stage(sand, split, trial) + side) + scost(trial.data(), trial.size(), false);
    if (t < best - margin) {
      best = t;
      chosen = std::move(split);
    }
  }
  if (chosen) out.push_back(std::move(*chosen));
  return out;
}

// Needs a valid grouping with one entry per residual. For 100 rows in two equal groups, each with
// a single bucket of its own, the joint histogram costs 100 bits and each group 0 + 6 + 32, so the
// gain is 24; with 50 rows it would be -26 and the key would be dropped.
double ctx_gain(const mcvec<long long>& residuals, const CtxGroups& g) {
  mcvec<uint32_t> all(kBuckets);
  mcvec<uint32_t> cnt(static_cast<size_t>(kTopValues + 2) * kBuckets);
  for (size_t r = 0; r < residuals.size(); ++r) {
    const size_t b = bucket_of(residuals[r]);
    ++all[b];
    ++cnt[static_cast<size_t>(g.groups[r]) * kBuckets + b];
  }
  double gain = hist_cost(all.data()).bits;
  for (int64_t j = 0; j < g.ngroups; ++j) {
    const uint32_t* h = cnt.data() + static_cast<size_t>(j) * kBuckets;
    if (std::all_of(h, h + kBuckets, [](uint32_t x) { return x == 0; })) continue;
    const HistCost hc = hist_cost(h);
    gain = gain - ((hc.bits + 6.0 * hc.used) + 32);
  }
  return gain;
}

mcvec<tv::TStage> try_ctx_screened(Sand& sand, const mcvec<tv::TStage>& stages, const mcvec<long long>& column,
                                   const mcvec<tv::Key>& keys) {
  mcvec<long long> w = column;
  // The stages' own costs are ignored here: they are the same for every key and cannot change the
  // ranking.
  for (const tv::TStage& s : stages) apply_stage(sand, s, w);
  const size_t n = w.size();
  if (n < kMinScreenRows || n != column.size()) return stages;
  // One or two keys cannot be narrowed further, so they go straight to the real pricing without
  // having to show a positive estimated gain.
  if (keys.size() <= kScreenSurvivors) return try_ctx(sand, stages, column, keys);
  mcvec<std::pair<double, size_t>> kept;
  for (size_t i = 0; i < keys.size(); ++i) {
    const CtxGroups& g = ctx_groups(sand, keys[i], n);
    if (!g.valid) continue;
    const double gain = ctx_gain(w, g);
    if (gain > 0) kept.emplace_back(gain, i);
  }
  if (kept.empty()) return stages;
  // Equal gains fall back to the position in the key list, which keeps the result independent of
  // how the sort treats ties.
  std::sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) { return a.first > b.first || (a.first == b.first && a.second < b.second); });
  mcvec<tv::Key> best;
  for (size_t j = 0; j < kept.size() && j < kScreenSurvivors; ++j) best.push_back(keys[kept[j].second]);
  return try_ctx(sand, stages, column, best);
}

CtxGroups& ctx_groups(Sand& sand, const tv::Key& key, size_t n) {
  CtxGroups& e = ctx_cache()[words_of(key)];
  // A hit is judged by the row count alone, not by the values, so the cache must be emptied before
  // a key comes to mean another column of the same length.
  if (e.valid && e.groups.size() == n) return e;
  // Resetting the entry first means that each early return below leaves it not valid; valid is set
  // only after every row has its group.
  e = CtxGroups();
  const mcvec<long long>& c = sand.fwd.dec.rI(key);
  if (c.size() != n) return e;
  const std::optional<ValueCounts> counts = count_values(c);
  if (!counts || !qualifies(*counts)) return e;
  const ValueCounts top = by_frequency(*counts);
  const size_t m = std::min(top.size(), kTopValues);
  // With 5 distinct values there are 5 groups and no rest group; with 40 there are 33, where group
  // 32 takes the 8 rarer values.
  e.ngroups = top.size() <= kTopValues ? static_cast<int64_t>(top.size()) : static_cast<int64_t>(kTopValues + 1);
  mcvec<std::pair<long long, uint8_t>> lookup;
  for (size_t j = 0; j < m; ++j) lookup.emplace_back(top[j].first, static_cast<uint8_t>(j));
  std::sort(lookup.begin(), lookup.end());
  e.groups.resize_uninit(n);
  for (size_t r = 0; r < n; ++r) {
    // Pairing the value with 0, the smallest group number, makes the search land on the entry of
    // that value whatever its group is.
    const auto it = std::lower_bound(lookup.begin(), lookup.end(), std::make_pair(c[r], uint8_t{0}));
    e.groups[r] = it != lookup.end() && it->first == c[r] ? it->second : static_cast<uint8_t>(m);
  }
  e.valid = true;
  return e;
}

}  // namespace m2::dtx
