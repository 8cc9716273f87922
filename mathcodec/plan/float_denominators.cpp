// The chainable floats' per-row denominator, latent "den": the candidate that makes the most
// values whole ticks row by row, with a price on every change; a denominator that never changes
// becomes the base multiplier of the ticks instead.
#include <algorithm>

#include "mathcodec/plan/class_plan_phases.h"
#include "mathcodec/plan/quantum_ticks.h"
#include "mathcodec/plan/viterbi.h"

namespace m2::dtx {

namespace {

// Bits charged to a row for each slot its candidate leaves inexact. One isolated miss (24) is
// cheaper than switching away and back (2 x 16 = 32), while two misses in a row (48) justify the
// switch.
constexpr double kMiss = 24;
constexpr double kChange = 16;
// Small enough to decide only between near-equal costs, where the lower index wins.
constexpr double kTie = 1e-6;

// Multiplies as unsigned, so an oversized product wraps modulo 2^64 instead of being undefined.
long long wmul(long long a, long long b) { return static_cast<long long>(static_cast<uint64_t>(a) * static_cast<uint64_t>(b)); }

}  // namespace

void plan_float_denominators(ClassPlanState& st) {
  if (!st.chain) return;
  mcvec<long long> cands;
  if (st.level_adopted) {
    cands = st.level_mults;
  } else {
    std::map<int64_t, uint64_t> counts;
    maximal_under_divisibility(st.window_mult, mcvec<long long>(st.window_mult.size(), 1), 1, {1}, cands, counts);
  }
  // Ascending order makes the tie price below favour the smaller denominator.
  std::sort(cands.begin(), cands.end());
  if (cands.empty()) return;
  const size_t n = st.n, K = cands.size();
  mcvec<double> cost(n * K, 0);
  mcvec<long long> mult(n), ticks;
  mcvec<char> exact;
  for (size_t d = 0; d < K; ++d)
    for (int s : st.chainable) {
      // An adopted level is already a factor of the row's multiplier, so the candidate is tested
      // on top of it, matching the product plan_exact_ticks forms later.
      for (size_t i = 0; i < n; ++i) mult[i] = st.level_adopted ? wmul(st.level[i], cands[d]) : cands[d];
      const Fl& f = st.fl[s];
      exact_ticks_v(st.column(s), mult, f.width, f.digits, 0, ticks, exact);
      for (size_t i = 0; i < n; ++i) cost[i * K + d] = (exact[i] ? 0 : kMiss) + cost[i * K + d];
    }
  for (size_t i = 0; i < n; ++i)
    for (size_t d = 0; d < K; ++d) cost[i * K + d] = static_cast<double>(d) * kTie + cost[i * K + d];
  mcvec<double> moves(K * K, kChange);
  for (size_t d = 0; d < K; ++d) moves[d * K + d] = 0;
  mcvec<int> path;
  viterbi(cost, n, K, moves, path);
  st.den.resize(n);
  for (size_t i = 0; i < n; ++i) st.den[i] = cands[static_cast<size_t>(path[i])];
  // A constant path needs no latent. den_adopted is not set on this way out, so the factor enters
  // the row multipliers once, through base_mult.
  if (std::all_of(st.den.begin(), st.den.end(), [&](long long v) { return v == st.den[0]; })) {
    st.base_mult = st.den[0];
    st.den.clear();
    return;
  }
  LatP lat;
  lat.id = kLatDenominator;
  lat.values.assign(st.den.begin(), st.den.end());
  lat.name = "den";
  st.plan.lats.push_back(std::move(lat));
  st.latent_column(kLatDenominator).assign(st.den.begin(), st.den.end());
  st.den_adopted = true;
}

}  // namespace m2::dtx
